import { cornerCurve } from "./corner";
import { ROOM_CELLS, cellKey } from "./layout";
import { dist, type Point } from "./lifeTargets";

/*
 * How a Dot walks: routes through cell centres with their corners rounded,
 * turning toward the way it goes, the stride of its feet, and the keys that
 * walk it by hand, which keep it off walls and blocked cells.
 */

export interface RoomRoute {
  pts: Point[];
  len: number[];
  total: number;
}

export const WALK_SPEED = 1.4;
const STRIDE = 0.9;
const KEY_MARGIN = 0.3;
const TAU = 2 * Math.PI;

export const KEY_DIRECTIONS: Readonly<Record<string, Point>> = {
  arrowup: { x: -1, y: 0 },
  w: { x: -1, y: 0 },
  arrowdown: { x: 1, y: 0 },
  s: { x: 1, y: 0 },
  arrowright: { x: 0, y: 1 },
  d: { x: 0, y: 1 },
  arrowleft: { x: 0, y: -1 },
  a: { x: 0, y: -1 },
};

export const EPS = 1e-6;

export function roundCorners(pts: Point[]): Point[] {
  if (pts.length < 3) return pts;
  const kept: Point[] = [pts[0]];
  const keep = (p: Point) => {
    if (dist(p, kept[kept.length - 1]) >= EPS) kept.push(p);
  };
  for (let i = 1; i < pts.length - 1; i += 1) {
    const [prev, at, next] = [pts[i - 1], pts[i], pts[i + 1]];
    const inX = at.x - prev.x;
    const inY = at.y - prev.y;
    const outX = next.x - at.x;
    const outY = next.y - at.y;
    const inLen = Math.hypot(inX, inY);
    const outLen = Math.hypot(outX, outY);
    if (inLen <= EPS || outLen <= EPS || Math.abs(inX * outY - inY * outX) <= EPS) {
      keep(at);
      continue;
    }
    const r = Math.min(0.3, inLen / 2, outLen / 2);
    const p0 = { x: at.x - (inX / inLen) * r, y: at.y - (inY / inLen) * r };
    const p2 = { x: at.x + (outX / outLen) * r, y: at.y + (outY / outLen) * r };
    for (const p of cornerCurve(p0, at, p2)) keep(p);
  }
  keep(pts[pts.length - 1]);
  return kept;
}

export function routeOf(pts: Point[]): RoomRoute {
  const len = [0];
  for (let i = 1; i < pts.length; i += 1) len.push(len[i - 1] + dist(pts[i - 1], pts[i]));
  return { pts, len, total: len[len.length - 1] };
}

/** a turned toward b, by the shorter way round, at a rate that settles in about a tenth of a second. */
export function turnToward(a: number, b: number, dt: number): number {
  let d = (((b - a) % TAU) + TAU) % TAU;
  if (d > Math.PI) d -= TAU;
  return a + d * Math.min(1, 10 * dt);
}

export const stride = (dt: number) => (WALK_SPEED * dt * TAU) / STRIDE;

export function collides(p: Point, blocked: ReadonlySet<string>): boolean {
  const edge = ROOM_CELLS - KEY_MARGIN;
  if (p.x < KEY_MARGIN || p.y < KEY_MARGIN || p.x > edge || p.y > edge) return true;
  for (let x = Math.floor(p.x - KEY_MARGIN); x <= Math.floor(p.x + KEY_MARGIN); x += 1) {
    for (let y = Math.floor(p.y - KEY_MARGIN); y <= Math.floor(p.y + KEY_MARGIN); y += 1) {
      if (!blocked.has(cellKey(x, y))) continue;
      const nx = Math.min(Math.max(p.x, x), x + 1);
      const ny = Math.min(Math.max(p.y, y), y + 1);
      if (Math.hypot(p.x - nx, p.y - ny) < KEY_MARGIN) return true;
    }
  }
  return false;
}
