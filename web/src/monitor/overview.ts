import { visibleWidgets } from "./grouping";
import { COUNT_ORDER, textOf, valueOf } from "./records";
import type { Item, Level, PanelConfig, Snapshot, WidgetOut } from "./types";

export type LevelCounts = Record<Level, number>;

const zero = (): LevelCounts => ({ normal: 0, warn: 0, danger: 0, unknown: 0 });

/** The donut's counts: one per checked item, one unknown per widget that could not be read. */
export function levelCounts(config: PanelConfig, snapshot: Snapshot | null): LevelCounts {
  const counts = zero();
  for (const w of visibleWidgets(config, snapshot)) {
    if (w.state !== "ok") {
      counts.unknown += 1;
      continue;
    }
    const items = w.id === "memory" ? w.items.filter((i) => i.id === "system") : w.id === "audit" ? w.items.filter((i) => i.id === "summary") : w.items;
    for (const item of items) counts[item.state === "ok" ? item.level : "unknown"] += 1;
  }
  return counts;
}

/** The toolbar's counts: visible widgets by their own level. */
export function widgetCounts(config: PanelConfig, snapshot: Snapshot | null): LevelCounts {
  const counts = zero();
  for (const w of visibleWidgets(config, snapshot)) counts[w.level] += 1;
  return counts;
}

export function total(counts: LevelCounts): number {
  return COUNT_ORDER.reduce((sum, level) => sum + counts[level], 0);
}

/** The first of danger, warn and normal found among the levels, else unknown. */
function firstPresent(levels: Level[]): Level {
  for (const level of ["danger", "warn", "normal"] as const) if (levels.includes(level)) return level;
  return "unknown";
}

export type KeyFigure =
  | { kind: "health"; up: number; total: number; level: Level; avgMs: number | null }
  | { kind: "tls"; days: number; label: string; level: Level }
  | { kind: "containers"; running: number; total: number; level: Level }
  | { kind: "cost"; usd: number; since: string | null; level: Level };

export function keyFigures(config: PanelConfig, snapshot: Snapshot | null): KeyFigure[] {
  const shown = new Map<string, WidgetOut>();
  for (const w of visibleWidgets(config, snapshot)) if (w.state === "ok") shown.set(w.id, w);
  const out: KeyFigure[] = [];
  const ok = (items: Item[]) => items.filter((i) => i.state === "ok");

  const health = shown.get("health");
  if (health && health.items.length > 0) {
    const good = ok(health.items);
    const up = good.filter((i) => {
      const status = valueOf(i, "status");
      return status !== null && status >= 200 && status <= 399;
    }).length;
    const ms = good.map((i) => valueOf(i, "ms")).filter((v): v is number => v !== null);
    out.push({ kind: "health", up, total: health.items.length, level: firstPresent(health.items.map((i) => i.level)), avgMs: ms.length ? ms.reduce((a, b) => a + b, 0) / ms.length : null });
  }
  const tls = shown.get("tls");
  if (tls) {
    let best: Item | null = null;
    for (const item of tls.items) {
      const days = valueOf(item, "daysLeft");
      if (days !== null && (best === null || days < valueOf(best, "daysLeft")!)) best = item;
    }
    if (best) out.push({ kind: "tls", days: valueOf(best, "daysLeft")!, label: best.label, level: best.level });
  }
  const containers = shown.get("containers");
  if (containers && containers.items.length > 0) {
    const good = ok(containers.items);
    out.push({ kind: "containers", running: good.filter((i) => textOf(i, "state") === "running").length, total: good.length, level: firstPresent(containers.items.map((i) => i.level)) });
  }
  const cost = shown.get("cost");
  const first = cost?.items[0];
  const usd = valueOf(first, "monthUsd");
  if (first && usd !== null) out.push({ kind: "cost", usd, since: textOf(first, "since"), level: first.level });
  return out;
}

/** What the header chip shows; null when there is nothing to show. */
export function chipSummary(snapshot: Snapshot | null): { level: Level; danger: number; warn: number; total: number } | null {
  if (!snapshot || !snapshot.configured || !snapshot.enabled) return null;
  const widgets = snapshot.widgets.filter((w) => w.state !== "empty");
  if (widgets.length === 0) return null;
  const levels = widgets.map((w) => w.level);
  return {
    level: firstPresent(levels),
    danger: levels.filter((l) => l === "danger").length,
    warn: levels.filter((l) => l === "warn").length,
    total: widgets.length,
  };
}

