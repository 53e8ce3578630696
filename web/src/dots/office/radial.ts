import { near, type Rect } from "./geometry";
import type { Size } from "./stage";

/*
 * The radial menu opened on a member: which items it has and where the ring
 * goes so that it covers no tags, bubbles, members or controls.
 */

export type RadialItem = "chat" | "card" | "room" | "come" | "home";

export interface RadialFacts {
  hasRoom: boolean;
  atHome: boolean;
  state: string;
  reduced: boolean;
  yard: boolean;
}

/** The items, in order: chat, status, room (with a room), come (at home, free, moving allowed, indoors), home (away, moving allowed, indoors). */
export function radialItems(f: RadialFacts): RadialItem[] {
  const items: RadialItem[] = ["chat", "card"];
  if (f.hasRoom) items.push("room");
  const moves = !f.reduced && !f.yard;
  if (moves && f.atHome && f.state !== "ask" && f.state !== "error" && f.state !== "queue") items.push("come");
  if (moves && !f.atHome) items.push("home");
  return items;
}

export const ITEM = 44;

export function ringRadius(n: number): number {
  return n <= 1 ? 70 : Math.max(70, 50 / (2 * Math.sin(Math.PI / n)));
}

export interface RadialLayout {
  centre: { x: number; y: number };
  radius: number;
  /** Item centres, relative to the root area. */
  items: { x: number; y: number }[];
}

const deg = Math.PI / 180;

/** Clamps the centre into the root area, or the middle when the ring does not fit. */
function clampCentre(p: { x: number; y: number }, r: number, area: Size): { x: number; y: number } {
  const axis = (v: number, lo: number, hi: number, mid: number) => (lo > hi ? mid : Math.min(hi, Math.max(lo, v)));
  return { x: axis(p.x, r + 48, area.w - r - 48, area.w / 2), y: axis(p.y, r + 28, area.h - r - 56, area.h / 2) };
}

function ring(centre: { x: number; y: number }, r: number, n: number, start: number, sweep: number): { x: number; y: number }[] {
  const step = sweep >= 360 ? 360 / n : n > 1 ? sweep / (n - 1) : 0;
  return Array.from({ length: n }, (_, i) => ({
    x: centre.x + r * Math.cos((start + i * step) * deg),
    y: centre.y + r * Math.sin((start + i * step) * deg),
  }));
}

/** Where the menu's centre and items go. */
export function radialLayout(n: number, member: { x: number; y: number }, area: Size, obstacles: readonly Rect[]): RadialLayout {
  const radius = ringRadius(n);
  const centres = [{ x: member.x, y: member.y }];
  for (const d of [18, 36, 54, 72]) {
    for (let k = 0; k < 8; k += 1) centres.push({ x: member.x + d * Math.cos(k * 45 * deg), y: member.y + d * Math.sin(k * 45 * deg) });
  }
  const fits = (r: Rect) => r.x >= 6 && r.y >= 6 && r.x + r.w <= area.w - 6 && r.y + r.h <= area.h - 6 && !obstacles.some((o) => near(r, o, 5));
  for (const c of centres) {
    for (const sweep of [360, 270, 180]) {
      for (const r of [radius, radius + 16]) {
        for (let k = 0; k < 12; k += 1) {
          const items = ring(c, r, n, -90 + k * 30, sweep);
          const boxes: Rect[] = items.map((p) => ({ x: p.x - 32, y: p.y - 22, w: 64, h: 66 }));
          if (!fits({ x: c.x - 26, y: c.y - 26, w: 52, h: 52 }) || !boxes.every(fits)) continue;
          if (boxes.some((a, i) => boxes.some((b, j) => j > i && near(a, b, 5)))) continue;
          return { centre: c, radius: r, items };
        }
      }
    }
  }
  const centre = clampCentre(member, radius, area);
  return { centre, radius, items: ring(centre, radius, n, -90, 360) };
}
