// Builders of snapshot records for the monitor's tests.
import type { Fact, Item, Level, Snapshot, WidgetOut } from "./types";

export function fact(key: string, value: number | null, level: Level = "normal", extra: Partial<Fact> = {}): Fact {
  return { key, value, text: null, unit: "", level, series: [], ...extra };
}

export function textFact(key: string, text: string, level: Level = "normal"): Fact {
  return { key, value: null, text, unit: "", level, series: [] };
}

export function item(id: string, label: string, level: Level = "normal", facts: Fact[] = [], state = "ok", code: string | null = null): Item {
  return { id, label, level, state, code, facts };
}

export function widget(id: string, items: Item[], extra: Partial<WidgetOut> = {}): WidgetOut {
  const level = extra.level ?? (items.some((i) => i.level === "danger") ? "danger" : items.some((i) => i.level === "warn") ? "warn" : items.length ? "normal" : "unknown");
  return { id, level, state: items.length ? "ok" : "empty", code: null, collectedAt: 1_700_000_000, items, ...extra };
}

export function snapshot(widgets: WidgetOut[], extra: Partial<Snapshot> = {}): Snapshot {
  return { generatedAt: 1_700_000_000, configured: true, enabled: true, widgets, ...extra };
}
