"use client";

import { useI18n } from "@/i18n/useI18n";
import { LevelBadge } from "./cardParts";
import { DONUT_CIRCUMFERENCE, DONUT_RADIUS, DONUT_SIZE, donutArcs } from "./charts";
import { formatNumber, levelKey } from "./format";
import type { ServiceGroup } from "./grouping";
import { keyFigures, type LevelCounts, total as totalOf } from "./overview";
import { COUNT_ORDER } from "./records";
import type { PanelConfig, Snapshot } from "./types";

function Donut({ counts }: { counts: LevelCounts }) {
  const { t, tf } = useI18n();
  const total = totalOf(counts);
  if (total === 0) return null;
  const problems = counts.danger + counts.warn;
  const detail = COUNT_ORDER.filter((l) => counts[l] > 0)
    .map((l) => `${t(levelKey(l))} ${counts[l]}`)
    .join(", ");
  const c = DONUT_SIZE / 2;
  return (
    <div className="zk-mon-donut" role="img" aria-label={tf("monitor_ov_label", { total, detail })} data-testid="monitor-donut">
      <svg width={DONUT_SIZE} height={DONUT_SIZE} viewBox={`0 0 ${DONUT_SIZE} ${DONUT_SIZE}`} aria-hidden="true">
        <g transform={`rotate(-90 ${c} ${c})`}>
          {donutArcs(counts).map((arc) => (
            <circle
              key={arc.level}
              className={`zk-mon-arc zk-mon-${arc.level}`}
              cx={c}
              cy={c}
              r={DONUT_RADIUS}
              fill="none"
              strokeWidth={10}
              strokeDasharray={`${arc.length.toFixed(2)} ${(DONUT_CIRCUMFERENCE - arc.length).toFixed(2)}`}
              strokeDashoffset={(-arc.start).toFixed(2)}
            />
          ))}
        </g>
        <text x={c} y={c - 2} textAnchor="middle" className="zk-mon-donut-n">
          {problems > 0 ? problems : "✓"}
        </text>
        <text x={c} y={c + 14} textAnchor="middle" className="zk-mon-donut-sub">
          {problems > 0 ? t("monitor_ov_problems") : t("monitor_ov_all_ok")}
        </text>
      </svg>
      <ul className="zk-mon-legend">
        {COUNT_ORDER.map((l) => (
          <li key={l}>
            <LevelBadge level={l} /> {counts[l]}
          </li>
        ))}
        <li className="zk-muted">{tf("monitor_ov_items", { n: total })}</li>
      </ul>
    </div>
  );
}

/** The overview: the donut of levels, the key figures and one tile per service. */
export function Overview({ config, snapshot, counts, groups, onTile }: { config: PanelConfig; snapshot: Snapshot; counts: LevelCounts; groups: ServiceGroup[]; onTile: (key: string) => void }) {
  const { t, tf } = useI18n();
  const figures = keyFigures(config, snapshot);
  return (
    <section className="zk-mon-overview" data-testid="monitor-overview">
      <Donut counts={counts} />
      <div className="zk-mon-figures">
        {figures.map((f) => {
          switch (f.kind) {
            case "health":
              return (
                <div key={f.kind} className="zk-mon-figure" data-testid="monitor-figure-health">
                  <span className="zk-muted">{t("monitor_kf_health")}</span>
                  <strong className={`zk-mon-${f.level}`}>
                    {f.up}/{f.total}
                  </strong>
                  {f.avgMs !== null ? <span className="zk-muted">{tf("monitor_kf_avg", { ms: formatNumber(f.avgMs) })}</span> : null}
                </div>
              );
            case "tls":
              return (
                <div key={f.kind} className="zk-mon-figure" data-testid="monitor-figure-tls">
                  <span className="zk-muted">{t("monitor_kf_tls")}</span>
                  <strong className={`zk-mon-${f.level}`}>{tf("monitor_kf_days", { n: formatNumber(f.days) })}</strong>
                  <span className="zk-muted">{f.label}</span>
                </div>
              );
            case "containers":
              return (
                <div key={f.kind} className="zk-mon-figure" data-testid="monitor-figure-containers">
                  <span className="zk-muted">{t("monitor_kf_containers")}</span>
                  <strong className={`zk-mon-${f.level}`}>
                    {f.running}/{f.total}
                  </strong>
                  <span className="zk-muted">{t("monitor_kf_running")}</span>
                </div>
              );
            case "cost":
              return (
                <div key={f.kind} className="zk-mon-figure" data-testid="monitor-figure-cost">
                  <span className="zk-muted">{t("monitor_kf_cost")}</span>
                  <strong className={`zk-mon-${f.level}`}>${formatNumber(f.usd)}</strong>
                  {f.since ? <span className="zk-muted">{tf("monitor_since", { date: f.since })}</span> : null}
                </div>
              );
          }
        })}
      </div>
      {groups.length > 0 ? (
        <div className="zk-mon-tiles">
          {groups.map((g) => (
            <button key={g.key} type="button" className="zk-mon-tile" data-testid={`monitor-tile-${g.key}`} onClick={() => onTile(g.key)}>
              <strong>{g.name ?? t("monitor_shared")}</strong>
              <LevelBadge level={g.level} />
              <span className="zk-muted">{tf("monitor_tile_items", { n: g.count })}</span>
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
