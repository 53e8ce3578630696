"use client";

import { Fragment, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { Skeleton } from "@/ui/Skeleton";
import { runGuarded } from "@/ui/unsavedGuard";
import {
  ADMIN_KEY_COMMANDS,
  LEVEL_COLORS,
  SPEND_PROVIDERS,
  changePercent,
  formatUsd,
  levelOf,
  providerDisplayState,
  setKeyActive,
  spendProviderLabel,
} from "./apiCostUi";
import { CreditSection } from "./CreditSection";
import { BudgetBar, ProviderCell } from "./ProviderCell";
import { ServiceDetail, type PendingSwitch } from "./ServiceDetail";
import { KeySwitchConfirm } from "./CostKeyRow";
import { UnassignedScopes } from "./UnassignedScopes";
import type { ServiceView, SpendChange, SpendSettings, SpendView as View } from "./types";

interface Props {
  view: View | null;
  settings: SpendSettings | null;
  error: unknown;
  busy: boolean;
  onRetry: () => void;
  change: SpendChange;
}

/** The cost tab: credit switches, summary tiles, the service table and its details. */
export function SpendView({ view, settings, error, busy, onRetry, change }: Props) {
  const { t, tf } = useI18n();
  const [expanded, setExpanded] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<PendingSwitch | null>(null);

  if (!view) {
    return error !== null ? (
      <ErrorNotice message={t("apicost_error")} error={error} onRetry={onRetry} retrying={busy} testId="apicost-error" />
    ) : (
      <Skeleton lines={4} testId="apicost-skeleton" />
    );
  }

  const provider = (id: string) => view.providers.find((p) => p.id === id);
  const missingAdmin = ["anthropic", "openai"].filter((id) => provider(id)?.state === "notConnected");
  const notConnected = SPEND_PROVIDERS.filter((p) => provider(p.id)?.state === "notConnected");
  const toggle = (slug: string) => void runGuarded(() => setExpanded((open) => (open === slug ? null : slug)), "settings");

  return (
    <div className="zk-apicost-view" data-testid="apicost-view">
      <PanelErrorBoundary panelId="api-credit" scope="settings">
        <CreditSection />
      </PanelErrorBoundary>

      {error !== null ? (
        <ErrorNotice message={t("apicost_error")} error={error} onRetry={onRetry} retrying={busy} testId="apicost-error" />
      ) : null}

      {missingAdmin.length > 0 ? (
        <p className="zk-warn" role="note" data-testid="apicost-admin-missing">
          {tf("apicost_admin_missing", { providers: missingAdmin.map(spendProviderLabel).join("·") })}
        </p>
      ) : null}

      <SummaryTiles view={view} />

      {view.services.length === 0 ? (
        <p className="zk-muted" data-testid="apicost-empty">
          {t("apicost_empty")}
        </p>
      ) : (
        <table className="zk-apicost-table" data-testid="apicost-services">
          <thead>
            <tr>
              <th>{t("apicost_col_service")}</th>
              {SPEND_PROVIDERS.map((p) => (
                <th key={p.id}>{p.label}</th>
              ))}
              <th>{t("apicost_col_total")}</th>
            </tr>
          </thead>
          <tbody>
            {view.services.map((row) => (
              <Fragment key={row.slug}>
                <tr data-testid={`apicost-service-${row.slug}`}>
                  <td>
                    <button type="button" className="zk-link" aria-expanded={expanded === row.slug} onClick={() => toggle(row.slug)}>
                      {row.slug}
                    </button>
                  </td>
                  <td>
                    <ProviderCell provider={provider("anthropic")} cell={row.anthropic} service={row} />
                  </td>
                  <td>
                    <ProviderCell provider={provider("openai")} cell={row.openai} service={row} />
                  </td>
                  <td className="zk-muted">
                    {providerDisplayState(provider("gemini")) === "delayed" ? t("apicost_delayed") : t("apicost_not_connected")}
                  </td>
                  <td>
                    <TotalCell row={row} />
                  </td>
                </tr>
                {expanded === row.slug ? (
                  <tr className="zk-apicost-detail-row">
                    <td colSpan={5}>
                      <ServiceDetail
                        row={row}
                        settings={settings}
                        change={change}
                        onSwitchOn={(keyId) => void change(() => setKeyActive(keyId, true), false)}
                        onAskOff={setConfirming}
                      />
                    </td>
                  </tr>
                ) : null}
              </Fragment>
            ))}
          </tbody>
        </table>
      )}

      {view.unassigned.length > 0 ? <UnassignedScopes entries={view.unassigned} settings={settings} change={change} /> : null}

      {notConnected.length > 0 ? (
        <section className="zk-apicost-connect" data-testid="apicost-connect">
          <h4>{t("apicost_connect_title")}</h4>
          {notConnected.map((p) => (
            <div key={p.id} data-testid={`apicost-connect-${p.id}`}>
              <strong>{p.label}</strong> <span>{t(`apicost_connect_${p.id}`)}</span>
              {p.id === "anthropic" || p.id === "openai" ? <code className="zk-selectable">{ADMIN_KEY_COMMANDS[p.id]}</code> : null}
            </div>
          ))}
        </section>
      ) : null}

      {confirming ? (
        <KeySwitchConfirm
          pending={confirming}
          onConfirm={() => change(() => setKeyActive(confirming.key.id, false), true)}
          onClose={() => setConfirming(null)}
        />
      ) : null}
    </div>
  );
}

function SummaryTiles({ view }: { view: View }) {
  const { t, tf } = useI18n();
  const s = view.summary;
  const change = changePercent(s.monthUsd, s.lastMonthSameDayUsd);
  const tiles: [string, string, number | null][] = [
    ["yesterday", "apicost_yesterday", s.yesterdayUsd],
    ["today", "apicost_today", s.todayUsd],
    ["last-month", "apicost_last_month", s.lastMonthSameDayUsd],
  ];
  return (
    <div className="zk-apicost-tiles" data-testid="apicost-tiles">
      <div className="zk-apicost-tile zk-apicost-tile-main" data-testid="apicost-tile-month">
        <span className="zk-muted">{t("apicost_month_total")}</span>
        <strong>{formatUsd(s.monthUsd)}</strong>
        {change !== null ? (
          <span style={{ color: change > 0 ? "var(--warning)" : "var(--success)" }} data-testid="apicost-vs-last">
            {tf("apicost_vs_last", { pct: change > 0 ? `+${change}` : String(change) })}
          </span>
        ) : null}
      </div>
      {tiles.map(([id, label, amount]) => (
        <div key={id} className="zk-apicost-tile" data-testid={`apicost-tile-${id}`}>
          <span className="zk-muted">{t(label)}</span>
          <strong>{formatUsd(amount)}</strong>
        </div>
      ))}
    </div>
  );
}

function TotalCell({ row }: { row: ServiceView }) {
  const { t, tf } = useI18n();
  const level = levelOf(row.budgetPct);
  const budget = row.budgetUsd;
  const hasBudget = typeof budget === "number" && budget > 0 && typeof row.budgetPct === "number";
  return (
    <div className="zk-apicost-total" data-level={level}>
      <span style={{ color: level === "ok" ? undefined : LEVEL_COLORS[level] }} data-testid={`apicost-total-${row.slug}`}>
        {formatUsd(row.monthUsd)}
      </span>
      <BudgetBar amount={row.monthUsd} budget={budget} />
      <span className="zk-muted" data-testid={`apicost-budget-${row.slug}`}>
        {hasBudget
          ? tf("apicost_budget_of", { budget: formatUsd(budget), pct: Math.floor(row.budgetPct as number) })
          : t("apicost_no_budget")}
      </span>
    </div>
  );
}
