import { dotsStorage, readEntry } from "./store";

/*
 * The office's clock, sun and light. The office lives at one fixed place and
 * zone (UTC+9, 37.5665° N, 126.978° E) whatever the computer's zone, so the
 * same moment gives the same light everywhere.
 */

const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;
const OFFSET_MS = 9 * HOUR_MS;
const LATITUDE = 37.5665;
const RAD = Math.PI / 180;

export interface OfficeClock {
  year: number;
  month: number;
  day: number;
  /** Day of the year, 1 on 1 January. */
  ordinal: number;
  /** Minutes since the office's midnight, with the fraction of the minute. */
  minutes: number;
  /** The UTC moment of that day's 00:00 at UTC+9. */
  midnight: number;
  /** 0 (Sunday) to 6 (Saturday), at UTC+9. */
  weekday: number;
}

export function officeClock(moment: number): OfficeClock {
  const shifted = moment + OFFSET_MS;
  const sinceMidnight = ((shifted % DAY_MS) + DAY_MS) % DAY_MS;
  const date = new Date(shifted);
  const year = date.getUTCFullYear();
  const ordinal = Math.floor((Date.UTC(year, date.getUTCMonth(), date.getUTCDate()) - Date.UTC(year, 0, 1)) / DAY_MS) + 1;
  return {
    year,
    month: date.getUTCMonth() + 1,
    day: date.getUTCDate(),
    ordinal,
    minutes: sinceMidnight / 60_000,
    midnight: moment - sinceMidnight,
    weekday: date.getUTCDay(),
  };
}

const two = (n: number) => String(n).padStart(2, "0");

/** "HH:MM" of a moment on the office clock. */
export function officeTime(moment: number): string {
  const minutes = Math.floor(officeClock(moment).minutes);
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

export type LightMode = "auto" | "day" | "night";
export type WeatherKind = "clear" | "rain" | "snow";

export const LIGHT_KEY = "zeb-office-light";
const LIGHT_MODES: readonly LightMode[] = ["auto", "day", "night"];

export function readLightMode(): LightMode {
  const stored = readEntry(LIGHT_KEY);
  return stored === "day" || stored === "night" ? stored : "auto";
}

/** The mode after `mode` (auto, day, night, auto…), stored for the next visit. */
export function cycleLightMode(mode: LightMode): LightMode {
  const next = LIGHT_MODES[(LIGHT_MODES.indexOf(mode) + 1) % LIGHT_MODES.length];
  try {
    dotsStorage()?.setItem(LIGHT_KEY, next);
  } catch {
    // The mode still changes for this page.
  }
  return next;
}

/** The moment whose sun a mode shows: the moment itself, or 12:30 / 00:30 of its office day. */
export function shownMoment(moment: number, mode: LightMode): number {
  if (mode === "auto") return moment;
  return officeClock(moment).midnight + (mode === "day" ? 750 : 30) * 60_000;
}

export function sunPosition(moment: number): { elev: number; azim: number } {
  const clock = officeClock(moment);
  const leap = (clock.year % 4 === 0 && clock.year % 100 !== 0) || clock.year % 400 === 0;
  const g = ((2 * Math.PI) / (leap ? 366 : 365)) * (clock.ordinal - 1 + (clock.minutes / 60 - 12) / 24);
  const eot = 229.18 * (0.000075 + 0.001868 * Math.cos(g) - 0.032077 * Math.sin(g) - 0.014615 * Math.cos(2 * g) - 0.040849 * Math.sin(2 * g));
  const d =
    0.006918 - 0.399912 * Math.cos(g) + 0.070257 * Math.sin(g) - 0.006758 * Math.cos(2 * g) + 0.000907 * Math.sin(2 * g) - 0.002697 * Math.cos(3 * g) + 0.00148 * Math.sin(3 * g);
  const h = ((clock.minutes + eot + 507.912 - 540) / 4 - 180) * RAD;
  const f = LATITUDE * RAD;
  const elev = Math.asin(Math.min(1, Math.max(-1, Math.sin(f) * Math.sin(d) + Math.cos(f) * Math.cos(d) * Math.cos(h)))) / RAD;
  const azim = ((Math.atan2(Math.sin(h), Math.cos(h) * Math.sin(f) - Math.tan(d) * Math.cos(f)) / RAD + 180 + 360) % 360 + 360) % 360;
  return { elev, azim };
}

export interface Daylight {
  nightMix: number;
  sky: { top: string; bottom: string; glow: string };
  interior: { tint: string; alpha: number; brightness: number; warmth: number };
  sun: { elev: number; azim: number; shaftAlpha: number; shaftAngle: number; shaftLength: number; shadowDx: number; shadowDy: number; shadowLen: number };
  lampMix: number;
  monitorBoost: number;
}

const clamp = (x: number, low: number, high: number) => Math.min(high, Math.max(low, x));

/** Smoothstep of x between a and b. */
export function smooth(a: number, b: number, x: number): number {
  const t = clamp((x - a) / (b - a), 0, 1);
  return t * t * (3 - 2 * t);
}

/** Two #rrggbb colours mixed by t (0..1), each channel rounded. */
export function mixColor(a: string, b: string, t: number): string {
  const k = clamp(t, 0, 1);
  const channel = (hex: string, at: number) => parseInt(hex.slice(1 + at, 3 + at), 16);
  let out = "#";
  for (const at of [0, 2, 4]) out += Math.round(channel(a, at) + (channel(b, at) - channel(a, at)) * k).toString(16).padStart(2, "0");
  return out;
}

interface SkyStop {
  at: number;
  top: string;
  bottom: [morning: string, evening: string];
  glow: [morning: string, evening: string];
}

const SKY: readonly SkyStop[] = [
  { at: -12, top: "#101d42", bottom: ["#283d66", "#283d66"], glow: ["#53648c", "#53648c"] },
  { at: -4, top: "#435385", bottom: ["#d9a6be", "#d97983"], glow: ["#f3bdce", "#f39b6e"] },
  { at: 8, top: "#80add0", bottom: ["#ffd999", "#f1ad75"], glow: ["#ffe5a7", "#ffb45e"] },
  { at: 25, top: "#71b7e2", bottom: ["#d1e8f4", "#d1e8f4"], glow: ["#fff1cc", "#fff1cc"] },
];

export function officeDaylight(moment: number, mode: LightMode, weather: WeatherKind): Daylight {
  const { elev: e, azim: z } = sunPosition(shownMoment(moment, mode));
  const morning = z < 180;
  const overcast = weather !== "clear";
  const nightMix = 1 - smooth(-8, 8, e);

  const segment = e < -4 ? 0 : e < 8 ? 1 : 2;
  const [low, high] = [SKY[segment], SKY[segment + 1]];
  const t = smooth(low.at, high.at, e);
  const side = morning ? 0 : 1;
  let top = mixColor(low.top, high.top, t);
  let bottom = mixColor(low.bottom[side], high.bottom[side], t);
  let glow = mixColor(low.glow[side], high.glow[side], t);
  if (overcast) {
    top = mixColor(top, "#778393", 0.45);
    bottom = mixColor(bottom, "#a0a6af", 0.4);
    glow = mixColor(glow, "#aeb4bc", 0.5);
  }

  const w = smooth(-12, -4, e) * (1 - smooth(8, 25, e));
  let tint = mixColor(mixColor("#fff6de", "#23335a", nightMix), morning ? "#f4b881" : "#eeb080", 0.6 * w);
  if (overcast) tint = mixColor(tint, "#9298a0", 0.25);

  const k = smooth(0, 15, e);
  const shadowLen = 0.3 + 1.3 * (1 - smooth(0, 60, e)) * k;
  const zr = z * RAD;
  return {
    nightMix,
    sky: { top, bottom, glow },
    interior: {
      tint,
      alpha: 0.06 + 0.2 * nightMix + 0.08 * w,
      brightness: clamp(1.05 - 0.5 * nightMix - (overcast ? 0.08 : 0), 0.55, 1.05),
      warmth: w * (morning ? 0.8 : 1),
    },
    sun: {
      elev: e,
      azim: z,
      shaftAlpha: k * (overcast ? 0.15 : 1),
      shaftAngle: -48 * Math.sin(zr),
      shaftLength: clamp(160 / Math.tan(Math.max(8, e) * RAD), 80, 440),
      shadowDx: -Math.sin(zr) * shadowLen * 0.45 * k,
      shadowDy: (0.1 + 0.22 * Math.abs(Math.cos(zr))) * k,
      shadowLen,
    },
    lampMix: smooth(0.15, 0.9, nightMix),
    monitorBoost: 0.25 + 0.75 * nightMix,
  };
}

/** Window panes of floors 1 to 3 as x ranges in canvas px (top 26, height 138); the yard has none. */
export const WINDOW_PANES: readonly (readonly [number, number])[] = [
  [260, 405], [435, 550], [570, 675], [695, 822], [842, 976], [992, 1127], [1147, 1227], [1292, 1400],
];
export const PANE_TOP = 26;
export const PANE_HEIGHT = 138;

const isColor = (value: unknown): value is string => typeof value === "string" && /^#[0-9a-f]{6}$/i.test(value);

/** Values blended by t: numbers linearly, colours mixed, records field by field, anything else the new value. */
export function blendValues<T>(from: T, to: T, t: number): T {
  if (typeof from === "number" && typeof to === "number") return (from + (to - from) * t) as T;
  if (isColor(from) && isColor(to)) return mixColor(from, to, t) as T;
  if (typeof from === "object" && from !== null && typeof to === "object" && to !== null && !Array.isArray(to)) {
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(to)) out[key] = blendValues((from as Record<string, unknown>)[key], value, t);
    return out as T;
  }
  return to;
}
