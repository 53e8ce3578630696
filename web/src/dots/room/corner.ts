/** A point of the room's plane (outlines and walking paths alike). */
export type PlanePoint = { x: number; y: number };

/**
 * Seven points of the quadratic curve that rounds the corner `at`, from `p0`
 * on the way in to `p2` on the way out (both ends included).
 */
export function cornerCurve(p0: PlanePoint, at: PlanePoint, p2: PlanePoint): PlanePoint[] {
  const out: PlanePoint[] = [];
  for (let k = 0; k <= 6; k += 1) {
    const t = k / 6;
    const u = 1 - t;
    out.push({ x: u * u * p0.x + 2 * u * t * at.x + t * t * p2.x, y: u * u * p0.y + 2 * u * t * at.y + t * t * p2.y });
  }
  return out;
}
