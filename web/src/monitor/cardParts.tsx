"use client";

import type { ReactNode } from "react";
import { useI18n } from "@/i18n/useI18n";
import { meterFill, SPARK_H, SPARK_W, sparklinePoints } from "./charts";
import { codeKey, formatNumber, levelKey } from "./format";
import { sortItems } from "./records";
import type { Fact, Item, Level } from "./types";

export function LevelBadge({ level }: { level: Level }) {
  const { t } = useI18n();
  return (
    <span className={`zk-mon-badge zk-mon-${level}`} data-level={level}>
      <span className="zk-mon-dot" aria-hidden="true" />
      {t(levelKey(level))}
    </span>
  );
}

export function Chip({ level, children, title }: { level: Level; children: ReactNode; title?: string }) {
  return (
    <span className={`zk-mon-chip zk-mon-${level}`} title={title}>
      {children}
    </span>
  );
}

export function Meter({ percent }: { percent: number }) {
  return (
    <span className="zk-mon-meter" role="meter" aria-valuenow={Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

export function Sparkline({ series }: { series: ReadonlyArray<number | null> }) {
  const points = sparklinePoints(series);
  if (points === null) return null;
  return (
    <svg className="zk-mon-spark" width={SPARK_W} height={SPARK_H} viewBox={`0 0 ${SPARK_W} ${SPARK_H}`} aria-hidden="true">
      <polyline points={points} fill="none" stroke="currentColor" strokeWidth={1.2} />
    </svg>
  );
}

/** One measurement: its label, value and unit, and a meter or sparkline. */
export function MetricCell({ label, fact, unit, decimals = 0 }: { label: string; fact: Fact | undefined; unit: string; decimals?: number }) {
  const value = fact?.value ?? null;
  const series = fact?.series ?? [];
  return (
    <span className="zk-mon-cell">
      <span className="zk-muted">{label}</span>
      <span className={`zk-mon-value zk-mon-${fact?.level ?? "unknown"}`}>
        {formatNumber(value, decimals)}
        {value !== null ? <small> {unit}</small> : null}
      </span>
      {series.length >= 2 ? <Sparkline series={series} /> : unit === "%" && value !== null ? <Meter percent={meterFill(value)} /> : null}
    </span>
  );
}

export function Bar({ percent, level }: { percent: number; level: Level }) {
  return (
    <span className={`zk-mon-bar zk-mon-${level}`}>
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

export function ProblemRow({ item }: { item: Item }) {
  const { t } = useI18n();
  return (
    <li className="zk-mon-row zk-mon-problem" data-testid="monitor-problem">
      <strong>{item.label}</strong>
      <span className="zk-muted">{t(codeKey(item.code))}</span>
      <LevelBadge level={item.level} />
    </li>
  );
}

/** The rows of a list widget: problems drawn as such, the rest by `row`. */
export function ItemList({ items, row }: { items: Item[]; row: (item: Item) => ReactNode }) {
  return (
    <ul className="zk-mon-list">
      {sortItems(items).map((item) =>
        item.state !== "ok" ? (
          <ProblemRow key={item.id} item={item} />
        ) : (
          <li key={item.id} className="zk-mon-row" data-item={item.id}>
            <strong>{item.label}</strong>
            {row(item)}
          </li>
        ),
      )}
    </ul>
  );
}
