import { clapping, type SocialActivity } from "./engine/floorEngine";

/*
 * The props of the members' games, in office units: the cards and die of a
 * board game, a paper plane in flight and the mittens of clapping members.
 * Pure, so where each stands at a moment can be checked without a page.
 */

type Point = { x: number; y: number };

export const BOARD_CARDS = { x: 1365, y: 634, width: 64 } as const;
export const BOARD_DIE = { x: 1410, y: 638 } as const;
/** How long each player of a board game holds the turn the cards are dealt toward. */
export const BOARD_TURN_MS = 3_000;
/** The last part of a game, when the winner cheers and the cards are no longer dealt. */
export const BOARD_FINAL_MS = 2_400;
export const PLANE_MS = 1_200;
const PLANE_LIFT = 50;
const CLAP_SIDE = 32;
const CLAP_HEIGHT = 60;
const CLAP_HEIGHT_FINAL = 92;

const elapsedOf = (activity: SocialActivity, now: number): number | null =>
  activity.startAt === null || now < activity.startAt ? null : now - activity.startAt;

/** Whether a started board game is in its last 2.4 s. */
export function boardFinal(activity: SocialActivity, now: number): boolean {
  const elapsed = elapsedOf(activity, now);
  return activity.kind === "board" && elapsed !== null && activity.duration - elapsed <= BOARD_FINAL_MS;
}

export interface BoardProps {
  cards: { x: number; y: number; width: number };
  die: Point;
  /** The side the cards are dealt toward (the current player's, left -1 or right 1); 0 once the game is in its final phase. */
  toward: -1 | 0 | 1;
  /** The player whose turn it is; null in the final phase. */
  player: string | null;
}

/** The cards and die of a started board game; null before it starts. */
export function boardProps(activity: SocialActivity, now: number): BoardProps | null {
  const elapsed = elapsedOf(activity, now);
  if (activity.kind !== "board" || elapsed === null || elapsed >= activity.duration || activity.members.length === 0) return null;
  const base = { cards: { ...BOARD_CARDS }, die: { ...BOARD_DIE } };
  if (boardFinal(activity, now)) return { ...base, toward: 0, player: null };
  const turn = Math.floor(elapsed / BOARD_TURN_MS) % activity.members.length;
  const seat = activity.targets[turn];
  const toward = !seat || seat.x === BOARD_CARDS.x ? 0 : seat.x < BOARD_CARDS.x ? -1 : 1;
  return { ...base, toward, player: activity.members[turn] };
}

export interface PlaneFlight {
  from: Point;
  to: Point;
  /** How far into its flight the plane is, in ms (0 to 1200). */
  elapsed: number;
  duration: number;
}

/** A paper plane during the first 1.2 s of its throw: from the thrower's place to the catcher's, both 50 px up. */
export function planeFlight(activity: SocialActivity, now: number): PlaneFlight | null {
  const elapsed = elapsedOf(activity, now);
  if (activity.kind !== "plane" || elapsed === null || elapsed >= PLANE_MS || activity.targets.length < 2) return null;
  const [a, b] = activity.targets;
  return { from: { x: a.x, y: a.y - PLANE_LIFT }, to: { x: b.x, y: b.y - PLANE_LIFT }, elapsed, duration: PLANE_MS };
}

/** Where a plane is at a point of its flight: a straight line with a shallow arc over it. */
export function planeAt(flight: Pick<PlaneFlight, "from" | "to">, t: number): Point {
  const k = Math.min(1, Math.max(0, t));
  const span = Math.hypot(flight.to.x - flight.from.x, flight.to.y - flight.from.y);
  return {
    x: flight.from.x + (flight.to.x - flight.from.x) * k,
    y: flight.from.y + (flight.to.y - flight.from.y) * k - 0.15 * span * 4 * k * (1 - k),
  };
}

export interface ClapHands {
  id: string;
  left: Point;
  right: Point;
}

/**
 * The mittens of every clapping member of the floor's activities, 32 px to
 * each side and 60 px above its feet (92 px in a board game's final phase).
 * `feet` gives each member's feet in office units; a member without feet is skipped.
 */
export function clapHands(activities: readonly SocialActivity[], feet: ReadonlyMap<string, Point>, now: number): ClapHands[] {
  const out: ClapHands[] = [];
  for (const activity of activities) {
    if (activity.startAt === null || now < activity.startAt) continue;
    const height = boardFinal(activity, now) ? CLAP_HEIGHT_FINAL : CLAP_HEIGHT;
    for (const id of activity.members) {
      const at = feet.get(id);
      if (!at || !clapping(activity, id, now) || out.some((h) => h.id === id)) continue;
      out.push({ id, left: { x: at.x - CLAP_SIDE, y: at.y - height }, right: { x: at.x + CLAP_SIDE, y: at.y - height } });
    }
  }
  return out;
}
