import type { DotShape } from "../identity";
import { cornerCurve, type PlanePoint as Pt } from "./corner";

/*
 * The six body shapes in units of the body's height: each outline with its
 * eye line, eye spacing and centre, and how far the outline reaches from the
 * centre in any direction, for pressing a sphere into it.
 */

export interface ShapeInfo {
  outline: Pt[];
  eye: number;
  spacing: number;
  centre: number;
}

function arc(cx: number, cy: number, r: number, from: number, to: number, n = 24): Pt[] {
  const pts: Pt[] = [];
  for (let i = 0; i <= n; i += 1) {
    const a = from + ((to - from) * i) / n;
    pts.push({ x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) });
  }
  return pts;
}

/** Replaces each corner of a closed polygon by a quadratic curve of radius about `r`. */
export function roundPolygon(pts: readonly Pt[], r: number): Pt[] {
  const out: Pt[] = [];
  const n = pts.length;
  for (let i = 0; i < n; i += 1) {
    const prev = pts[(i + n - 1) % n];
    const at = pts[i];
    const next = pts[(i + 1) % n];
    const ax = prev.x - at.x;
    const ay = prev.y - at.y;
    const bx = next.x - at.x;
    const by = next.y - at.y;
    const la = Math.hypot(ax, ay);
    const lb = Math.hypot(bx, by);
    const angle = Math.acos(Math.max(-1, Math.min(1, (ax * bx + ay * by) / (la * lb))));
    const cut = Math.min(r / Math.tan(angle / 2), la / 2, lb / 2);
    const p0 = { x: at.x + (ax / la) * cut, y: at.y + (ay / la) * cut };
    const p2 = { x: at.x + (bx / lb) * cut, y: at.y + (by / lb) * cut };
    out.push(...cornerCurve(p0, at, p2));
  }
  return out;
}

function starPoints(): Pt[] {
  const pts: Pt[] = [];
  for (let i = 0; i < 10; i += 1) {
    const r = i % 2 === 0 ? 0.56 : 0.27;
    const a = Math.PI / 2 + (i * Math.PI) / 5;
    pts.push({ x: r * Math.cos(a), y: 0.5 + r * Math.sin(a) });
  }
  return pts;
}

export const SHAPES: Record<DotShape, ShapeInfo> = {
  circle: { outline: arc(0, 0.5, 0.51, 0, Math.PI * 2, 72), eye: 0.56, spacing: 0.27, centre: 0.5 },
  square: {
    outline: roundPolygon([{ x: -0.52, y: 0 }, { x: 0.52, y: 0 }, { x: 0.52, y: 1 }, { x: -0.52, y: 1 }], 0.24),
    eye: 0.56,
    spacing: 0.28,
    centre: 0.5,
  },
  tri: { outline: roundPolygon([{ x: -0.58, y: 0 }, { x: 0.58, y: 0 }, { x: 0, y: 1.02 }], 0.2), eye: 0.44, spacing: 0.29, centre: 0.38 },
  capsule: { outline: [...arc(0, 0.71, 0.29, 0, Math.PI), ...arc(0, 0.29, 0.29, Math.PI, Math.PI * 2)], eye: 0.6, spacing: 0.21, centre: 0.5 },
  ghost: {
    outline: [
      ...arc(0, 0.6, 0.42, 0, Math.PI),
      { x: -0.5, y: 0.3 },
      { x: -0.57, y: 0.12 },
      ...[-0.38, -0.13, 0.13, 0.38].flatMap((x) => arc(x, 0.1, 0.1, Math.PI, Math.PI * 2, 8)),
      { x: 0.57, y: 0.12 },
      { x: 0.5, y: 0.3 },
    ],
    eye: 0.58,
    spacing: 0.3,
    centre: 0.5,
  },
  star: { outline: roundPolygon(starPoints(), 0.1), eye: 0.54, spacing: 0.26, centre: 0.5 },
};


/** Distance from (0, c) to the outline along 361 directions. */
function reachTable(info: ShapeInfo): Float64Array {
  const table = new Float64Array(361);
  const pts = info.outline;
  for (let i = 0; i < 361; i += 1) {
    const a = (i / 360) * Math.PI * 2;
    const dx = Math.cos(a);
    const dy = Math.sin(a);
    let best = 0;
    for (let j = 0; j < pts.length; j += 1) {
      const p = pts[j];
      const q = pts[(j + 1) % pts.length];
      const ex = q.x - p.x;
      const ey = q.y - p.y;
      const den = dx * ey - dy * ex;
      if (Math.abs(den) < 1e-12) continue;
      const px = p.x;
      const py = p.y - info.centre;
      const t = (px * ey - py * ex) / den;
      const s = (px * dy - py * dx) / den;
      if (t > 0 && s >= 0 && s <= 1) best = Math.max(best, t);
    }
    table[i] = best;
  }
  return table;
}

const reachCache = new Map<DotShape, Float64Array>();
export function reachOf(shape: DotShape, theta: number): number {
  let table = reachCache.get(shape);
  if (!table) {
    table = reachTable(SHAPES[shape]);
    reachCache.set(shape, table);
  }
  const f = ((((theta / (Math.PI * 2)) % 1) + 1) % 1) * 360;
  const i = Math.floor(f);
  const t = f - i;
  return table[i] * (1 - t) + table[Math.min(360, i + 1)] * t;
}
