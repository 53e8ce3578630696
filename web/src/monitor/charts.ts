import { COUNT_ORDER } from "./records";
import type { Level } from "./types";

const one = (n: number) => (Math.round(n * 10) / 10).toFixed(1);

export const SPARK_W = 56;
export const SPARK_H = 16;

/** The polyline points of a sparkline; null below two points. */
export function sparklinePoints(series: ReadonlyArray<number | null>): string | null {
  const n = series.length;
  if (n < 2) return null;
  const values = series.map((v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0));
  const max = Math.max(...values);
  return values
    .map((v, i) => {
      const x = (i * SPARK_W) / (n - 1);
      const y = max > 0 ? SPARK_H - (v / max) * 14 - 1 : 15;
      return `${one(x)},${one(y)}`;
    })
    .join(" ");
}

/** A meter's fill in percent: the value kept within 0 to 100. */
export function meterFill(value: number): number {
  return Math.min(100, Math.max(0, value));
}

/** A bar that shows at least a sliver once it has a value. */
export function barFill(percent: number | null): number {
  if (percent === null || !Number.isFinite(percent)) return 0;
  return Math.max(meterFill(percent), 2);
}

export const DONUT_SIZE = 96;
export const DONUT_RADIUS = 38;
export const DONUT_CIRCUMFERENCE = 2 * Math.PI * DONUT_RADIUS;

export interface DonutArc {
  level: Level;
  /** Length of the drawn arc along the ring. */
  length: number;
  /** Where it starts, measured clockwise from the top. */
  start: number;
}

/** One arc per level with a count, in count order, each its share of the ring less a small gap. */
export function donutArcs(counts: Record<Level, number>): DonutArc[] {
  const total = COUNT_ORDER.reduce((sum, level) => sum + counts[level], 0);
  if (total <= 0) return [];
  const present = COUNT_ORDER.filter((level) => counts[level] > 0);
  const gap = present.length > 1 ? 0.012 * DONUT_CIRCUMFERENCE : 0;
  let at = 0;
  return present.map((level) => {
    const share = (counts[level] / total) * DONUT_CIRCUMFERENCE;
    const arc = { level, length: Math.max(0, share - gap), start: at + gap / 2 };
    at += share;
    return arc;
  });
}
