import type { Daylight } from "../daylight";
import { deskGeometry, floorZones, type OfficeFloor } from "./building/layout";
import type { DotState } from "../officeMember";
import type { ToolCategory } from "../profile";

/*
 * Where the office's effects and props stand, in office units (the 1664 x 936
 * drawing of a floor; the floor view scales them to its stage). Pure, so the
 * numbers can be checked without a page.
 */

const PANE_TOP_Y = 164;

/** One sun shaft: the polygon under a window pane, in office units. */
export interface SunShaft {
  points: [number, number][];
}

/**
 * The sun shafts under the window panes: each pane's lower edge pushed down by
 * the shaft length and sideways by the sun's angle. None at night or when the
 * sun is too faint to cast one.
 */
export function sunShafts(panes: readonly (readonly [number, number])[], sun: Pick<Daylight["sun"], "shaftAngle" | "shaftLength" | "shaftAlpha">): { shafts: SunShaft[]; opacity: number } {
  const opacity = 0.22 * sun.shaftAlpha;
  if (!(opacity > 0.001) || !(sun.shaftLength > 0)) return { shafts: [], opacity: 0 };
  const length = sun.shaftLength;
  const shift = Math.tan((sun.shaftAngle * Math.PI) / 180) * length;
  const shafts = panes.map(([x0, x1]) => ({
    points: [[x0, PANE_TOP_Y], [x1, PANE_TOP_Y], [x1 + shift, PANE_TOP_Y + length], [x0 + shift, PANE_TOP_Y + length]] as [number, number][],
  }));
  return { shafts, opacity };
}

/**
 * A shaft's polygon in whole canvas px. The sun moves a little every second;
 * points drawn to the exact value changed every render, and each change
 * repainted the whole scenery of every shown floor. Whole px change only
 * every half minute or so at the normal clock.
 */
export function shaftPolygon(points: readonly (readonly [number, number])[]): string {
  return points.map(([x, y]) => `${Math.round(x)},${Math.round(y)}`).join(" ");
}

const step = (value: number, unit: number) => Math.round(value / unit) * unit;
const fixed = (value: number, unit: number, digits: number) => Number(step(value, unit).toFixed(digits));

/**
 * The daylight as the office root's style variables, in steps small enough to
 * follow the light and large enough that a second of sun leaves them as they
 * were: a changed variable on the root restyles every element of the office.
 */
export function daylightVars(d: Pick<Daylight, "nightMix" | "lampMix" | "monitorBoost" | "interior" | "sun">): Record<string, string | number> {
  return {
    "--night-mix": fixed(d.nightMix, 0.002, 3), "--lamp-mix": fixed(d.lampMix, 0.002, 3), "--monitor-boost": fixed(d.monitorBoost, 0.002, 3),
    "--bg-bright": fixed(d.interior.brightness, 0.002, 3),
    "--shadow-x": `${fixed(d.sun.shadowDx * 100, 0.5, 1)}%`, "--shadow-y": `${fixed(d.sun.shadowDy * 100, 0.5, 1)}%`,
    "--shadow-len": fixed(d.sun.shadowLen / 0.48, 0.01, 2),
    "--shadow-angle": `${fixed(0.45 * d.sun.shaftAngle * (1 - d.nightMix), 0.25, 2)}deg`,
  };
}

/** The slide after a floor change: the old floor leaves upward when the new floor is higher. */
export function floorSlide(from: OfficeFloor | null, to: OfficeFloor, reduced: boolean): "up" | "down" | null {
  if (from === null || from === to || reduced) return null;
  return to > from ? "up" : "down";
}

export const SLIDE_MS = 300;

/** The coffee machine's steam puffs on floor 1: as many as were granted, 0.9 s apart. */
export function machineSteam(granted: number): { x: number; y: number; width: number; delay: number }[] {
  return Array.from({ length: Math.max(0, Math.min(3, granted)) }, (_, i) => ({ x: 1424 + 7 * i, y: 180, width: 16, delay: 0.9 * i }));
}

/** A lit desk lamp. */
export interface DeskLamp {
  id: string;
  state: DotState;
  zone: string;
  x: number;
  y: number;
  live: boolean;
}

export interface LampMember {
  id: string;
  state: DotState;
  /** The zone it sits at now. */
  zone: string;
  /** The desk it remembers (from the panel's desk map). */
  desk?: string;
  chief: boolean;
}

/**
 * Desk lamps: a working member lights the desk it sits at, an asking member
 * the desk it remembers (the chief its own at "lead"); only desks with a
 * drawn desk get a lamp, 10 x 10 above the desk's front.
 */
export function deskLamps(floor: OfficeFloor, members: readonly LampMember[], night: boolean, live: ReadonlySet<string>): DeskLamp[] {
  const zones = new Map(floorZones(floor, night).map((z) => [z.name, z]));
  const out: DeskLamp[] = [];
  const lit = new Set<string>();
  for (const m of members) {
    if (m.state !== "work" && m.state !== "ask") continue;
    const zoneName = m.state === "work" ? m.zone : m.chief ? "lead" : (m.desk ?? m.zone);
    const zone = zones.get(zoneName);
    const desk = deskGeometry(floor, zoneName);
    if (!zone || !desk || lit.has(zoneName)) continue;
    lit.add(zoneName);
    out.push({ id: m.id, state: m.state, zone: zoneName, x: zone.x + 0.5 * desk.w - 5, y: zone.y - desk.dy + 0.36 * desk.w - 5, live: live.has(m.id) });
  }
  return out;
}

export type RewardKind = "mug" | "plant" | "trophy" | "server" | "books" | "wrench" | "globe" | "radio" | "database";

const TITLE_ITEMS: Partial<Record<ToolCategory, RewardKind>> = { shell: "server", read: "books", edit: "wrench", web: "globe", delegate: "radio", data: "database" };

/** The rewards on a member's desk by its level: a mug from 2, a plant from 4, its title's item from 6, a trophy from 8. */
export function rewardKinds(level: number, title: ToolCategory | undefined): RewardKind[] {
  const out: RewardKind[] = [];
  if (level >= 2) out.push("mug");
  if (level >= 4) out.push("plant");
  if (level >= 6 && title && TITLE_ITEMS[title]) out.push(TITLE_ITEMS[title]!);
  if (level >= 8) out.push("trophy");
  return out;
}

export interface DeskReward {
  id: string;
  kind: RewardKind;
  x: number;
  y: number;
}

/** Where each member's rewards stand: at the desk it remembers (else its seat), 22 px apart, when that zone has a drawn desk. */
export function deskRewards(floor: OfficeFloor, members: readonly { id: string; zone: string; desk?: string; level: number; title?: ToolCategory }[], night: boolean): DeskReward[] {
  const zones = new Map(floorZones(floor, night).map((z) => [z.name, z]));
  const out: DeskReward[] = [];
  for (const m of members) {
    const zoneName = m.desk && zones.has(m.desk) ? m.desk : m.zone;
    const zone = zones.get(zoneName);
    const desk = deskGeometry(floor, zoneName);
    if (!zone || !desk) continue;
    rewardKinds(m.level, m.title).forEach((kind, i) => out.push({ id: m.id, kind, x: zone.x - 0.7 * desk.w + 23 * i, y: zone.y - desk.dy + 0.2 * desk.w }));
  }
  return out;
}

/** Where fireworks go up on each floor, and how high they fly (office units). */
export const LAUNCH: Record<OfficeFloor, { x: number; y: number; height: number }> = {
  0: { x: 832, y: 310, height: 110 },
  1: { x: 990, y: 460, height: 110 },
  2: { x: 232, y: 377, height: 128 },
  3: { x: 844, y: 250, height: 110 },
};

/** One fireworks burst: its sparks' flight ends (px from the burst's centre) and its start delay. */
export interface Burst {
  color: string;
  delay: number;
  sparks: { dx: number; dy: number }[];
}

/** Three bursts in the colours of done, ask and work, 0.32 s apart, six sparks each flying out by the launch height. */
export function fireworksBursts(floor: OfficeFloor, scale: number, colors: readonly [string, string, string]): Burst[] {
  const reach = LAUNCH[floor].height * scale;
  return colors.map((color, b) => ({
    color,
    delay: 0.32 * b,
    sparks: Array.from({ length: 6 }, (_, k) => {
      const a = (k * Math.PI) / 3;
      return { dx: Math.round(Math.cos(a) * reach * 100) / 100, dy: Math.round(Math.sin(a) * reach * 100) / 100 };
    }),
  }));
}

export const CONFETTI_COLORS = ["#f2b705", "#ff5fa2", "#2f7bff", "#3dbe4b", "#8b5cf6", "#ff7a2f"] as const;

/** One confetti piece of a celebration: where it flies (px from the figure), how it turns, its colour and timing. */
export interface Confetti {
  x: number;
  y: number;
  turn: number;
  color: string;
  delay: number;
  duration: number;
}

export function confettiPieces(id: string, count: number): Confetti[] {
  const out: Confetti[] = [];
  for (let a = 0; a < count; a += 1) {
    const q = (2 * Math.PI * a) / count + 0.3 * (id.length % 7);
    const delay = 40 * (a % 4);
    out.push({
      x: Math.round(Math.cos(q) * (28 + 9 * (a % 3))),
      y: Math.round(-24 - 34 * Math.abs(Math.sin(q)) - 8 * (a % 2)),
      turn: ((97 * a) % 360) - 180,
      color: CONFETTI_COLORS[a % 6],
      delay,
      duration: 1800 - delay,
    });
  }
  return out;
}

/** Heat steam over a member running with a full context: the granted puffs (one static without a budget), and a blush at stage 2. */
export function heatPuffs(stage: 0 | 1 | 2, granted: number): { puffs: { left: number; animated: boolean }[]; blush: boolean } {
  if (stage === 0) return { puffs: [], blush: false };
  const animated = granted > 0;
  const n = animated ? granted : 1;
  return { puffs: Array.from({ length: n }, (_, i) => ({ left: 18 + 19 * i, animated })), blush: stage === 2 };
}

/** The fire at an erring member's desk: its centre bottom and size, in office units. */
export function firePlace(zone: { x: number; y: number; name: string }, floor: OfficeFloor): { x: number; y: number; w: number; h: number; body: number } {
  const body = zone.name === "lead" ? 132 : 106;
  const desk = deskGeometry(floor, zone.name);
  const dy = desk?.dy ?? 65;
  const x = zone.x;
  const y = zone.y - dy + (desk ? desk.w / 2 : 0);
  return { x, y, w: 0.48 * body, h: 0.62 * body, body };
}

/**
 * Where the firefighter stands: of the two points beside the desk, the one
 * that is walkable and keeps clear of the other members on the floor.
 */
export function firefighterPoint(
  zone: { x: number; y: number; name: string },
  others: readonly { x: number; y: number }[],
  walkable: (p: { x: number; y: number }) => boolean,
): { x: number; y: number } {
  const body = zone.name === "lead" ? 132 : 106;
  const reach = (zone.name === "lead" ? 1.8 : 1.04) * body;
  const candidates = [-1, 1].map((side) => ({ x: zone.x + side * reach, y: zone.y - 0.38 * body }));
  let best = candidates[0];
  let bestPenalty = Infinity;
  for (const c of candidates) {
    let penalty = walkable(c) ? 0 : 1_000_000;
    for (const o of others) penalty += Math.max(0, 1.2 * body - Math.hypot(o.x - c.x, o.y - c.y));
    if (penalty < bestPenalty) {
      best = c;
      bestPenalty = penalty;
    }
  }
  return best;
}

/** The spray of an extinguishing member: the granted puffs spread over ±0.2 rad toward the fire. */
export function sprayPuffs(from: { x: number; y: number }, to: { x: number; y: number }, granted: number): { angle: number; reach: number }[] {
  const base = Math.atan2(to.y - from.y, to.x - from.x);
  const reach = Math.hypot(to.x - from.x, to.y - from.y);
  if (granted <= 0) return [];
  return Array.from({ length: granted }, (_, i) => ({ angle: base - 0.2 + (granted === 1 ? 0.2 : (0.4 * i) / (granted - 1)), reach }));
}

/** The yard's team colours: one ring colour per side. */
export const TEAM_COLORS = ["#ff6b6b", "#68a5ff"] as const;

/** The weather particles of the window panes: dealt round-robin, each with its place and timing. */
export function weatherParticles(granted: number, panes: number, kind: "rain" | "snow"): { pane: number; left: number; delay: number; duration: number }[] {
  if (panes <= 0) return [];
  return Array.from({ length: granted }, (_, i) => ({
    pane: i % panes,
    left: 15 + ((37 * i) % 70),
    delay: -0.37 * i,
    duration: kind === "rain" ? 1.1 + 0.2 * (i % 3) : 4 + (i % 3),
  }));
}

/**
 * The visible parts of the window panes: furniture standing in front of a
 * window hides the pane below its top edge, so the sky drawn over the floor's
 * picture stops there. Each piece is an x interval and the pane's visible
 * bottom over it (office units).
 */
export function paneSegments(
  panes: readonly (readonly [number, number])[],
  top: number,
  height: number,
  obstacles: readonly (readonly [number, number, number, number])[],
): { x0: number; x1: number; bottom: number }[] {
  const bottom = top + height;
  const out: { x0: number; x1: number; bottom: number }[] = [];
  for (const [x0, x1] of panes) {
    const front = obstacles.filter(([ox0, oy0, ox1]) => oy0 < bottom && ox1 > x0 && ox0 < x1);
    const cuts = [...new Set([x0, x1, ...front.flatMap(([ox0, , ox1]) => [ox0, ox1])])].filter((x) => x >= x0 && x <= x1).sort((a, b) => a - b);
    for (let i = 0; i + 1 < cuts.length; i += 1) {
      const a = cuts[i];
      const b = cuts[i + 1];
      const cover = front.filter(([ox0, , ox1]) => ox0 <= a && ox1 >= b).reduce((low, [, oy0]) => Math.min(low, oy0), bottom);
      const visible = Math.max(top, cover);
      if (visible <= top) continue;
      const last = out[out.length - 1];
      if (last && last.x1 === a && last.bottom === visible) last.x1 = b;
      else out.push({ x0: a, x1: b, bottom: visible });
    }
  }
  return out;
}

/**
 * The outline of a pane's visible part as a CSS clip path (in px of the pane
 * at the given scale), for what falls behind the glass: rain and snow stop
 * where furniture stands in front of the window.
 */
export function paneClip(pane: readonly [number, number], segments: readonly { x0: number; x1: number; bottom: number }[], top: number, scale: number): string {
  const [x0, x1] = pane;
  const mine = segments.filter((s) => s.x0 >= x0 && s.x1 <= x1).sort((a, b) => a.x0 - b.x0);
  const px = (x: number, y: number) => `${Math.round((x - x0) * scale * 100) / 100}px ${Math.round((y - top) * scale * 100) / 100}px`;
  const points: string[] = [];
  let at = x0;
  for (const s of mine) {
    if (s.x0 > at) points.push(px(at, top), px(s.x0, top));
    points.push(px(s.x0, s.bottom), px(s.x1, s.bottom));
    at = s.x1;
  }
  if (at < x1) points.push(px(at, top), px(x1, top));
  return `polygon(${px(x0, top)}, ${px(x1, top)}, ${points.reverse().join(", ")})`;
}

/** What a member eats during a lunch: shown while it eats (reduced motion, no place to walk to, or arrived there). */
export function lunchFood(
  action: { kind: string; end: number; arrived: boolean; target?: unknown } | undefined,
  state: DotState,
  reduced: boolean,
  now: number,
): ("sandwich" | "lunchbox" | "soup")[] {
  if (!action || action.kind !== "lunch" || action.end <= now) return [];
  if (!reduced && action.target && !action.arrived) return [];
  return state === "work" ? ["sandwich"] : ["lunchbox", "soup"];
}
