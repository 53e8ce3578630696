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

/** Side of a procedural surface tile in pixels. */
export const TEXTURE_SIZE = 128;

export type SurfacePattern = "wall" | "floor";

type Rgb = [number, number, number];

export function hexRgb(hex: string): Rgb {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const mix = (a: Rgb, b: Rgb, t: number): Rgb => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
const scale = (a: Rgb, f: number): Rgb => [a[0] * f, a[1] * f, a[2] * f];
const clamp01 = (t: number) => Math.min(1, Math.max(0, t));
const mod = (n: number, m: number) => ((n % m) + m) % m;

interface Colours {
  a: Rgb;
  b: Rgb;
  c: Rgb;
}

/** Long soft streaks along x: the grain of boards and planks. */
const woodGrain = (x: number, y: number, seed: number) => 1 + (valueNoise(x / 32, y / 2, 4, seed) - 0.5) * 0.1;

function wallPixel(pattern: string, x: number, y: number, k: Colours): Rgb {
  const g = grain(x, y, WALL_GRAIN.seed, WALL_GRAIN.amount);
  switch (pattern) {
    case "stripe": {
      const band = Math.floor(x / 32) % 2 === 0 ? k.b : k.a;
      const other = band === k.b ? k.a : k.b;
      const edge = Math.min(mod(x, 32), 32 - mod(x, 32));
      return scale(edge < 2 ? mix(other, band, 0.5 + 0.25 * edge) : band, g);
    }
    case "dot": {
      const ox = Math.floor(y / 32) % 2 === 1 ? 16 : 0;
      const cy = mod(y, 32) - 16;
      if (Math.hypot(mod(x + ox, 32) - 16, cy) < 5) return scale(k.b, g);
      if (Math.hypot(mod(x + ox + 16, 32) - 16, cy) < 2) return scale(k.c, g);
      return scale(k.a, g);
    }
    case "brick": {
      const course = Math.floor(y / 16);
      const along = x + (course % 2) * 16;
      if (mod(y, 16) < 2 || mod(along, 32) < 2) return scale(k.c, g);
      const tone = 0.9 + 0.18 * hash2(mod(Math.floor(along / 32), 4), course, 5);
      return scale(k.a, g * tone);
    }
    case "panel": {
      if (mod(x, 64) < 2) return scale(k.c, g);
      const board = Math.floor(x / 64);
      return scale(mix(k.a, k.b, 0.35 * hash2(board, 0, 6)), g * woodGrain(x, y, board + 1));
    }
    case "stars": {
      const cx = Math.floor(x / 32);
      const cy = Math.floor(y / 32);
      const base = scale(k.a, g);
      if (hash2(cx, cy, 11) <= 0.25) return base;
      const sx = cx * 32 + 8 + 16 * hash2(cx, cy, 12);
      const sy = cy * 32 + 8 + 16 * hash2(cx, cy, 13);
      const dx = Math.abs(x - sx);
      const dy = Math.abs(y - sy);
      // A small four-pointed glint: bright core, thin rays.
      const glow = Math.max(clamp01(1 - Math.hypot(dx, dy) / 2.5), clamp01(1 - (dx * dy) / 2 - Math.max(dx, dy) / 5));
      return mix(base, k.b, glow);
    }
    case "check": {
      const cell = (Math.floor(x / 32) + Math.floor(y / 32)) % 2 === 0 ? k.a : k.b;
      if (mod(x, 32) === 0 || mod(y, 32) === 0) return scale(mix(k.a, k.c, 0.5), g);
      return scale(cell, g);
    }
    case "damask": {
      const dx = mod(x, 64) - 32;
      const dy = mod(y, 64) - 32;
      const r = Math.hypot(dx, dy);
      if (r < 4) return scale(k.c, g);
      if (Math.abs(dx) / 20 + Math.abs(dy) / 28 < 1) return scale(k.b, g);
      if (Math.abs(r - 26) < 1) return scale(mix(k.a, k.b, 0.5), g);
      return scale(k.a, g);
    }
    default:
      return scale(mix(k.a, k.b, 0.12 * valueNoise(x / 16, y / 16, 8, 1)), g);
  }
}

function floorPixel(pattern: string, x: number, y: number, k: Colours): Rgb {
  const g = grain(x, y, 5, 0.05);
  switch (pattern) {
    case "tile": {
      if (mod(x, 64) < 2 || mod(y, 64) < 2) return scale(k.c, g);
      const tone = 0.96 + 0.08 * hash2(Math.floor(x / 64), Math.floor(y / 64), 21);
      return scale(mix(k.a, k.b, 0.2 * valueNoise(x / 8, y / 8, 16, 22)), g * tone);
    }
    case "carpet": {
      const weave = mod(x + y, 4) < 2 ? 1.03 : 0.97;
      return scale(mix(k.a, k.b, hash2(x, y, 13)), weave * g);
    }
    case "herringbone": {
      const column = Math.floor(x / 16);
      const inColumn = mod(x, 16);
      const s = column % 2 === 0 ? y + inColumn : y + 16 - inColumn;
      const slat = Math.floor(s / 16);
      if (inColumn < 1 || mod(s, 16) < 1) return scale(k.c, g);
      const tone = 0.92 + 0.14 * hash2(column, mod(slat, 9), 23);
      return scale(mix(k.a, k.b, 0.3 * hash2(column, mod(slat, 9), 24)), g * tone);
    }
    case "marble": {
      const v = Math.abs(Math.sin((0.6 * x + y + 30 * valueNoise(x / 16, y / 16, 8, 25)) * 0.06));
      const base = mix(k.a, k.b, 0.3 * valueNoise(x / 32, y / 32, 4, 26));
      return v < 0.08 ? mix(base, mix(k.b, k.c, 0.5), 1 - v / 0.08) : base;
    }
    case "grass": {
      if (hash2(x, y, 17) > 0.82) return scale(k.c, g);
      return scale(mix(k.a, k.b, valueNoise(x / 4, y / 4, 32, 18)), g);
    }
    default: {
      const row = Math.floor(y / 32);
      const along = mod(x + row * 37, 128);
      if (mod(y, 32) < 1.5 || along < 1.5) return scale(k.c, g);
      const tone = 0.9 + 0.18 * hash2(Math.floor((x + row * 37) / 128), mod(row, 4), 9);
      return scale(mix(k.a, k.b, 0.4 * valueNoise(x / 16, y / 4, 8, row)), g * tone * woodGrain(x, y, row + 30));
    }
  }
}

/** The RGBA pixels of a wallpaper or floor tile, row by row from the top. */
export function surfacePixels(kind: SurfacePattern, def: { pattern: string; a: string; b: string; c: string }): Uint8Array {
  const k: Colours = { a: hexRgb(def.a), b: hexRgb(def.b), c: hexRgb(def.c) };
  const out = new Uint8Array(TEXTURE_SIZE * TEXTURE_SIZE * 4);
  const pixel = kind === "wall" ? wallPixel : floorPixel;
  for (let y = 0; y < TEXTURE_SIZE; y += 1) {
    for (let x = 0; x < TEXTURE_SIZE; x += 1) {
      const [r, g, b] = pixel(def.pattern, x, y, k);
      const i = (y * TEXTURE_SIZE + x) * 4;
      out[i] = Math.round(Math.min(255, Math.max(0, r)));
      out[i + 1] = Math.round(Math.min(255, Math.max(0, g)));
      out[i + 2] = Math.round(Math.min(255, Math.max(0, b)));
      out[i + 3] = 255;
    }
  }
  return out;
}
