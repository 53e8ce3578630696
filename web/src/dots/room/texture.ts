/*
 * The repeatable noise behind the room's procedural wallpapers and floors:
 * the same pixel always gets the same value, and the noise wraps at its
 * period so a tile repeats without seams.
 */

/** A value in 0..1 for an integer point and seed. */
export function hash2(x: number, y: number, seed: number): number {
  let a = (Math.imul(0x165667b1, x) + Math.imul(0x27d4eb2f, y) + Math.imul(0x7fffffff, seed)) | 0;
  a = Math.imul(a ^ (a >>> 13), 0x4bf19f61);
  return ((a ^ (a >>> 16)) >>> 0) / 0xffffffff;
}

const smooth = (t: number): number => t * t * (3 - 2 * t);
const wrap = (n: number, period: number): number => ((n % period) + period) % period;

/** Value noise between the hashes of the integer corners, wrapping every `period`. */
export function valueNoise(x: number, y: number, period: number, seed = 0): number {
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  const tx = smooth(x - x0);
  const ty = smooth(y - y0);
  const xa = wrap(x0, period);
  const xb = wrap(x0 + 1, period);
  const ya = wrap(y0, period);
  const yb = wrap(y0 + 1, period);
  const top = hash2(xa, ya, seed) * (1 - tx) + hash2(xb, ya, seed) * tx;
  const bottom = hash2(xa, yb, seed) * (1 - tx) + hash2(xb, yb, seed) * tx;
  return top * (1 - ty) + bottom * ty;
}

/** A brightness factor near 1: broad patches with a finer grain over them. */
export function grain(x: number, y: number, seed: number, amount: number): number {
  return 1 + (valueNoise(x / 8, y / 8, 16, seed) - 0.5) * amount + (valueNoise(x / 3, y / 3, 43, seed + 7) - 0.5) * amount * 0.5;
}

/** The wallpapers' grain. */
export const WALL_GRAIN = { amount: 0.03, seed: 3 } as const;
