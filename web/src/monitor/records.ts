import type { Fact, Item, Level, Snapshot, WidgetOut } from "./types";

const LEVELS: readonly Level[] = ["normal", "warn", "danger", "unknown"];

/** Items of a list, service cards and server sections: the worst first, unknown before normal. */
export const DISPLAY_ORDER: readonly Level[] = ["danger", "warn", "unknown", "normal"];
/** Counts, the donut and the toolbar. */
export const COUNT_ORDER: readonly Level[] = ["danger", "warn", "normal", "unknown"];

const SEVERITY: Record<Level, number> = { unknown: 0, normal: 1, warn: 2, danger: 3 };

/** The most severe level of a list; unknown for an empty list, and unknown yields to normal. */
export function worstLevel(levels: Iterable<Level>): Level {
  let out: Level = "unknown";
  for (const level of levels) if (SEVERITY[level] > SEVERITY[out]) out = level;
  return out;
}

export function displayRank(level: Level): number {
  return DISPLAY_ORDER.indexOf(level);
}

/** Items in display order, equal levels keeping their order. */
export function sortItems(items: readonly Item[]): Item[] {
  return items.map((item, i) => ({ item, i })).sort((a, b) => displayRank(a.item.level) - displayRank(b.item.level) || a.i - b.i).map((e) => e.item);
}

export function factOf(item: Item | undefined, key: string): Fact | undefined {
  return item?.facts.find((f) => f.key === key);
}

export function valueOf(item: Item | undefined, key: string): number | null {
  const v = factOf(item, key)?.value;
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export function textOf(item: Item | undefined, key: string): string | null {
  const v = factOf(item, key)?.text;
  return typeof v === "string" ? v : null;
}

type Loose = Record<string, unknown>;
const obj = (v: unknown): Loose => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Loose) : {});
const level = (v: unknown): Level => (LEVELS.includes(v as Level) ? (v as Level) : "unknown");
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function fact(v: unknown): Fact {
  const f = obj(v);
  return {
    key: str(f.key),
    value: num(f.value),
    text: typeof f.text === "string" ? f.text : null,
    unit: str(f.unit),
    level: level(f.level),
    series: list(f.series).map(num),
  };
}

function item(v: unknown): Item {
  const i = obj(v);
  return { id: str(i.id), label: str(i.label), level: level(i.level), state: str(i.state, "unknown"), code: typeof i.code === "string" ? i.code : null, facts: list(i.facts).map(fact) };
}

function widget(v: unknown): WidgetOut {
  const w = obj(v);
  return { id: str(w.id), level: level(w.level), state: str(w.state, "unknown"), code: typeof w.code === "string" ? w.code : null, collectedAt: num(w.collectedAt) ?? 0, items: list(w.items).map(item) };
}

/** A snapshot as the panel draws it; null when the reply is not one. */
export function normaliseSnapshot(value: unknown): Snapshot | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const s = value as Loose;
  return { generatedAt: num(s.generatedAt) ?? 0, configured: s.configured === true, enabled: s.enabled === true, widgets: list(s.widgets).map(widget) };
}
