"use client";

import { useI18n } from "@/i18n/useI18n";
import { LEVEL_COLORS, formatClock, formatUsd, levelOf, providerDisplayState, sparklinePoints } from "./apiCostUi";
import type { Cell, ProviderView, ServiceView, SpendLevel } from "./types";

/** A 4-pixel bar of an amount against a budget; nothing without a budget above 0. */
export function BudgetBar({ amount, budget }: { amount: number | null; budget: number | null }) {
  if (typeof budget !== "number" || !(budget > 0)) return null;
  const pct = ((typeof amount === "number" && Number.isFinite(amount) ? amount : 0) / budget) * 100;
  const level = levelOf(pct);
  return (
    <span className="zk-apicost-bar" data-testid="budget-bar" data-level={level}>
      <span style={{ width: `${Math.max(0, Math.min(100, pct))}%`, background: LEVEL_COLORS[level] }} />
    </span>
  );
}

function Sparkline({ values, level }: { values: (number | null)[]; level: SpendLevel }) {
  const color = level === "ok" ? "var(--text-muted)" : LEVEL_COLORS[level];
  return (
    <svg width={56} height={16} viewBox="0 0 56 16" aria-hidden="true" className="zk-apicost-spark">
      <polyline points={sparklinePoints(values, 56, 16)} fill="none" stroke={color} strokeWidth={1.4} />
    </svg>
  );
}

/** One provider's part of a service: its month, budget bar, last seven days and the provider's state. */
export function ProviderCell({ provider, cell, service }: { provider?: ProviderView; cell: Cell | null; service: ServiceView }) {
  const { t, tf } = useI18n();
  const shown = providerDisplayState(provider);
  if (shown === "notConnected") return <span className="zk-muted">{t("apicost_not_connected")}</span>;
  if (!cell) return <span className="zk-muted">—</span>;
  const level = levelOf(service.budgetPct);
  return (
    <div className="zk-apicost-cell">
      <span>{formatUsd(cell.monthUsd)}</span>
      <BudgetBar amount={cell.monthUsd} budget={service.budgetUsd} />
      <Sparkline values={cell.trend7} level={level} />
      {shown === "failed" ? (
        <span className="zk-warn">{tf("apicost_failed", { time: formatClock(provider?.lastSuccess) })}</span>
      ) : shown === "delayed" ? (
        <span className="zk-muted">{t("apicost_delayed")}</span>
      ) : null}
    </div>
  );
}
