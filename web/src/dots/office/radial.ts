import { near, overlapArea, type Rect } from "./geometry";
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

/** The size of an item's label, drawn on one line under its button. */
export interface LabelSize {
  w: number;
  h: number;
}

/** A label of this size is assumed when none is given (a short word at 11 px). */
const DEFAULT_LABEL: LabelSize = { w: 64, h: 20 };
/** The label's top edge, below the item's centre: the 44 px button and a 2 px gap. */
const LABEL_TOP = ITEM / 2 + 2;
const CENTRE = 52;

export interface RadialLayout {
  centre: { x: number; y: number };
  radius: number;
  /** Item centres, relative to the root area. */
  items: { x: number; y: number }[];
  /** Each item's button with its label under it: what must stay clear of the rest. */
  boxes: Rect[];
}

const deg = Math.PI / 180;

/** The box an item takes: its round button and, centred under it, its label. */
export function itemBox(p: { x: number; y: number }, label: LabelSize = DEFAULT_LABEL): Rect {
  const w = Math.max(ITEM, label.w);
  return { x: p.x - w / 2, y: p.y - ITEM / 2, w, h: LABEL_TOP + label.h + ITEM / 2 };
}

const centreBox = (c: { x: number; y: number }): Rect => ({ x: c.x - CENTRE / 2, y: c.y - CENTRE / 2, w: CENTRE, h: CENTRE });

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

/** The ring's radius for `n` items whose boxes are `widest` wide: neighbours on the ring keep a few px apart. */
function radiusFor(n: number, widest: number): number {
  const base = ringRadius(n);
  return n <= 1 ? base : Math.max(base, (widest + 10) / (2 * Math.sin(Math.PI / n)));
}

/**
 * Where the menu's centre and items go: near the member, inside the area,
 * the items clear of each other, of the centre and of `obstacles` (name tags,
 * bubbles). Labels are as wide as `labels` says. When no place is clear of
 * every obstacle, the place that covers the least of them.
 */
export function radialLayout(n: number, member: { x: number; y: number }, area: Size, obstacles: readonly Rect[], labels: readonly LabelSize[] = []): RadialLayout {
  const sizes = Array.from({ length: n }, (_, i) => labels[i] ?? DEFAULT_LABEL);
  const widest = Math.max(ITEM, ...sizes.map((l) => l.w));
  const radius = radiusFor(n, widest);
  const centres = [{ x: member.x, y: member.y }];
  for (const d of [18, 36, 54, 72, 96]) {
    for (let k = 0; k < 8; k += 1) centres.push({ x: member.x + d * Math.cos(k * 45 * deg), y: member.y + d * Math.sin(k * 45 * deg) });
  }
  const inside = (r: Rect) => r.x >= 6 && r.y >= 6 && r.x + r.w <= area.w - 6 && r.y + r.h <= area.h - 6;
  const hits = (r: Rect) => obstacles.reduce((sum, o) => sum + (near(r, o, 5) ? 1 + overlapArea(r, o) : 0), 0);
  let best: (RadialLayout & { cost: number }) | null = null;
  for (const c of centres) {
    const middle = centreBox(c);
    if (!inside(middle)) continue;
    for (const sweep of [360, 270, 180]) {
      for (const r of [radius, radius + 16]) {
        for (let k = 0; k < 12; k += 1) {
          const items = ring(c, r, n, -90 + k * 30, sweep);
          const boxes = items.map((p, i) => itemBox(p, sizes[i]));
          if (!boxes.every(inside)) continue;
          if (boxes.some((a, i) => overlapArea(a, middle) > 0 || boxes.some((b, j) => j > i && near(a, b, 5)))) continue;
          const cost = hits(middle) + boxes.reduce((sum, b) => sum + hits(b), 0);
          if (cost === 0) return { centre: c, radius: r, items, boxes };
          if (!best || cost < best.cost) best = { centre: c, radius: r, items, boxes, cost };
        }
      }
    }
  }
  if (best) return { centre: best.centre, radius: best.radius, items: best.items, boxes: best.boxes };
  const centre = clampCentre(member, radius, area);
  const items = ring(centre, radius, n, -90, 360);
  return { centre, radius, items, boxes: items.map((p, i) => itemBox(p, sizes[i])) };
}

const NAME_PX = 11;
const NAME_MIN_PX = 7;
/** The centre button's room for its text: 52 px less its 3 px border and 2 px padding on each side. */
const NAME_ROOM = 42;

/** The name's size in the centre button: as large as lets its longest word fit on a line, words never cut. */
export function nameFontSize(name: string, measure: (text: string, px: number) => number): number {
  const widest = Math.max(1, ...name.split(/\s+/).filter(Boolean).map((w) => measure(w, NAME_PX)));
  return Math.max(NAME_MIN_PX, Math.min(NAME_PX, Math.floor((NAME_PX * NAME_ROOM * 2) / widest) / 2));
}

/**
 * Whether a menu already on screen can stay where it is: inside the area and
 * still clear of every obstacle (members walk while it is open). A menu that
 * stays put is one a person can aim at; it moves only when something walked
 * under it.
 */
export function layoutStillClear(layout: RadialLayout, area: Size, obstacles: readonly Rect[]): boolean {
  const boxes = [centreBox(layout.centre), ...layout.boxes];
  return boxes.every((r) => r.x >= 6 && r.y >= 6 && r.x + r.w <= area.w - 6 && r.y + r.h <= area.h - 6 && !obstacles.some((o) => near(r, o, 2)));
}
