"use client";

import { useI18n } from "@/i18n/useI18n";
import { formatNumber } from "./format";
import { factOf, textOf, valueOf } from "./records";
import type { Item } from "./types";
import { Bar, Chip, MetricCell } from "./cardParts";

const CATEGORIES = ["claude", "mcp", "browser", "docker", "sim", "media", "other"] as const;
const MCP_KINDS = ["aside", "context7", "tavily", "zeb-mcp", "worker", "zeb-korvane", "hub", "other"];

function memBarPercent(rss: number | null, total: number | null): number {
  if (rss === null || total === null || rss <= 0 || total <= 0) return 0;
  return Math.min(100, Math.max(1, Math.round((rss / total) * 100)));
}

export function MemoryContent({ items }: { items: Item[] }) {
  const { t, tf } = useI18n();
  const system = items.find((i) => i.id === "system");
  const total = valueOf(system, "total");
  const pressure = valueOf(system, "pressure");
  const swapTotal = valueOf(system, "swapTotal");
  const cleanup = items.find((i) => i.id === "cleanup");
  const categories = CATEGORIES.map((c) => items.find((i) => i.id === `cat:${c}`)).filter((i): i is Item => i !== undefined);
  const mcp = items.filter((i) => i.id.startsWith("mcp:"));
  const bar = (item: Item, label: string, indent: boolean) => (
    <li key={item.id} className={indent ? "zk-mon-row zk-mon-indent" : "zk-mon-row"} data-item={item.id}>
      <span>{label}</span>
      <Bar percent={memBarPercent(valueOf(item, "rss"), total)} level={item.level} />
      <span className="zk-muted">{tf("monitor_mem_bar", { n: formatNumber(valueOf(item, "count")), gb: formatNumber(valueOf(item, "rss"), 1) })}</span>
    </li>
  );
  return (
    <div>
      {system ? (
        <div className="zk-mon-cells">
          <MetricCell label={t("monitor_mem_swap_used")} fact={factOf(system, "swapUsed")} unit="GB" decimals={1} />
          <span className="zk-mon-cell">
            <span className="zk-muted">{t("monitor_mem_pressure")}</span>
            <span className={`zk-mon-value zk-mon-${factOf(system, "pressure")?.level ?? "unknown"}`}>
              {pressure === 1 || pressure === 2 || pressure === 4 ? t(`monitor_mem_p_${pressure}`) : "—"}
            </span>
          </span>
          <MetricCell label={t("monitor_mem_free")} fact={factOf(system, "free")} unit="GB" decimals={1} />
          <MetricCell label={t("monitor_mem_compressed")} fact={factOf(system, "compressed")} unit="GB" decimals={1} />
          <p className="zk-muted" style={{ margin: 0 }}>
            {tf("monitor_mem_total", { gb: formatNumber(total, 1) })}
            {swapTotal !== null ? ` · ${t("monitor_mem_swap_used")} ${formatNumber(swapTotal, 1)}GB` : null}
          </p>
        </div>
      ) : null}
      {categories.length === 0 ? (
        <p className="zk-muted">{t("monitor_mem_no_procs")}</p>
      ) : (
        <ul className="zk-mon-list">
          {categories.flatMap((cat) => [
            bar(cat, t(`monitor_mem_c_${cat.id.slice(4)}`), false),
            ...(cat.id === "cat:mcp" ? mcp.map((m) => bar(m, t(`monitor_mem_m_${MCP_KINDS.includes(m.label) ? m.label.replace(/-/g, "_") : "other"}`), true)) : []),
          ])}
        </ul>
      )}
      {cleanup ? (
        <p className="zk-mon-line">
          {textOf(cleanup, "cleanup") === "on" ? <Chip level="normal">{t("monitor_cleanup_on")}</Chip> : <Chip level="unknown">{t("monitor_cleanup_off")}</Chip>}
          <span className="zk-muted">{tf("monitor_cleaned", { n: formatNumber(valueOf(cleanup, "cleaned24h")) })}</span>
        </p>
      ) : null}
    </div>
  );
}
