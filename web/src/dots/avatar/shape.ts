import { HEAD_OUTLINES } from "./outlines";
import { n } from "./canvas";

/* The body's outline in the 120-unit square: its top, bottom, width at a height and polygon. */

type Row = readonly [number, number, number];
const rowsOf = (shape: string): readonly Row[] => HEAD_OUTLINES[shape] ?? HEAD_OUTLINES.circle;

export function headTop(shape: string): number {
  return rowsOf(shape)[0][0] - 0.5;
}

export function headBottom(shape: string): number {
  const rows = rowsOf(shape);
  return rows[rows.length - 1][0] + 0.5;
}

/** The body's leftmost and rightmost point at height y, between rows linearly, clamped to the ends. */
export function outlineAt(shape: string, y: number): [number, number] {
  const rows = rowsOf(shape);
  if (y <= rows[0][0]) return [rows[0][1], rows[0][2]];
  const last = rows[rows.length - 1];
  if (y >= last[0]) return [last[1], last[2]];
  for (let i = 1; i < rows.length; i += 1) {
    const [y1, l1, r1_] = rows[i];
    if (y <= y1) {
      const [y0, l0, r0] = rows[i - 1];
      const t = (y - y0) / (y1 - y0);
      return [l0 + (l1 - l0) * t, r0 + (r1_ - r0) * t];
    }
  }
  return [last[1], last[2]];
}

const polygons = new Map<string, string>();

/** The body polygon: left points top to bottom, then right points bottom to top. */
export function bodyPolygon(shape: string): string {
  const known = polygons.get(shape);
  if (known !== undefined) return known;
  const rows = rowsOf(shape);
  const left = rows.map(([y, l]) => `${n(l)},${n(y)}`);
  const right = [...rows].reverse().map(([y, , r]) => `${n(r)},${n(y)}`);
  const points = [...left, ...right].join(" ");
  polygons.set(shape, points);
  return points;
}
