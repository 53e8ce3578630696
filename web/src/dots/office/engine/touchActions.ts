import type { DotState } from "../../officeMember";
import { FLOOR_SPOTS, isWalkable, type Point, type Spot } from "../building/layout";

/*
 * What the person can do to members of a floor: pet one (it stops for a
 * moment), drag an idle one to a spot (it stays there a while), and call a
 * lunch on the café floor (idle members gather at tables, workers eat at
 * their seats).
 */

export type TouchKind = "pet" | "move" | "lunch";

export interface TouchMember {
  id: string;
  state: DotState;
  x: number;
  y: number;
  commanded: boolean;
}

export interface TouchAction {
  id: string;
  state: DotState;
  kind: TouchKind;
  start: number;
  end: number;
  target?: Spot;
  arrived: boolean;
}

const PET_MS = 1_500;
const MOVE_MS = 4 * 60_000;
const STAY_MS = 3 * 60_000;
const LUNCH_MS = 2 * 60_000;
const SPACING_PX = 60;
const MOVE_KINDS = new Set(["lounge", "coffee", "window", "meet", "shelf"]);
const LUNCH_CENTRE = { x: 1390, y: 680 };

const isFree = (m: TouchMember) => !m.commanded && m.state !== "ask" && m.state !== "error" && m.state !== "queue";
const isIdle = (m: TouchMember) => m.state === "rest" || m.state === "done";
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

let lunchGrid: Spot[] | null = null;

/** The café's extra lunch places: an 8 x 10 grid of meet points, the walkable ones. */
function lunchPoints(): Spot[] {
  if (!lunchGrid) {
    lunchGrid = [];
    for (let i = 0; i < 80; i += 1) {
      const p = { x: 1100 + 66 * (i % 8), y: 270 + 66 * Math.floor(i / 8) };
      if (isWalkable(1, p)) lunchGrid.push({ id: `lunch${i}`, kind: "meet", ...p });
    }
  }
  return lunchGrid;
}

export class TouchActions {
  private readonly actions = new Map<string, TouchAction>();
  private members = new Map<string, TouchMember>();
  private lunchEnd: number | null = null;

  update(now: number, members: readonly TouchMember[], active: boolean): void {
    this.members = new Map(members.map((m) => [m.id, m]));
    if (!active) {
      this.clear();
      return;
    }
    if (this.lunchEnd !== null && now >= this.lunchEnd) this.endLunch();
    for (const [id, action] of [...this.actions]) {
      const m = this.members.get(id);
      if (!m || m.state !== action.state || !isFree(m) || now >= action.end) this.actions.delete(id);
    }
  }

  get(id: string): TouchAction | undefined {
    return this.actions.get(id);
  }

  all(): TouchAction[] {
    return [...this.actions.values()];
  }

  cancel(id: string): void {
    this.actions.delete(id);
  }

  clear(): void {
    this.actions.clear();
    this.lunchEnd = null;
  }

  pet(id: string, now: number): boolean {
    const m = this.members.get(id);
    if (!m || !isFree(m)) return false;
    this.actions.set(id, { id, state: m.state, kind: "pet", start: now, end: now + PET_MS, arrived: true });
    return true;
  }

  move(id: string, point: Point, spots: readonly Spot[], now: number): boolean {
    const m = this.members.get(id);
    if (!m || !isFree(m) || !isIdle(m)) return false;
    const others = [...this.members.values()].filter((o) => o.id !== id);
    const taken = this.all().filter((a) => a.id !== id && a.target).map((a) => a.target!);
    const candidates = spots
      .filter((s) => MOVE_KINDS.has(s.kind))
      .filter((s) => others.every((o) => distance(o, s) >= SPACING_PX) && taken.every((t) => distance(t, s) >= SPACING_PX))
      .sort((a, b) => distance(a, point) - distance(b, point) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    const target = candidates[0];
    if (!target) return false;
    this.actions.set(id, { id, state: m.state, kind: "move", start: now, end: now + MOVE_MS, target, arrived: false });
    return true;
  }

  /** The member reached its action's spot; a moved member then stays 3 minutes. */
  arrive(id: string, now: number): void {
    const action = this.actions.get(id);
    if (!action || action.arrived) return;
    action.arrived = true;
    if (action.kind === "move") action.end = now + STAY_MS;
  }

  /** Starts a 2-minute lunch on the café floor, or ends the one that runs. */
  toggleLunch(now: number, spots: readonly Spot[] = FLOOR_SPOTS[1]): boolean {
    if (this.lunchEnd !== null) {
      this.endLunch();
      return false;
    }
    this.lunchEnd = now + LUNCH_MS;
    const free = [...this.members.values()].filter(isFree).sort((a, b) => (a.id < b.id ? -1 : 1));
    const busy = [...this.members.values()].filter((m) => !isIdle(m));
    const pool = [...spots.filter((s) => s.kind === "meet" || s.kind === "coffee"), ...lunchPoints()];
    const given: Spot[] = [];
    for (const m of free) {
      let target: Spot | undefined;
      if (isIdle(m)) {
        target = pool
          .filter((s) => busy.every((b) => distance(b, s) >= SPACING_PX) && given.every((g) => distance(g, s) >= SPACING_PX))
          .sort((a, b) => distance(a, LUNCH_CENTRE) - distance(b, LUNCH_CENTRE))[0];
        if (target) given.push(target);
      }
      this.actions.set(m.id, { id: m.id, state: m.state, kind: "lunch", start: now, end: this.lunchEnd, target, arrived: !target });
    }
    return true;
  }

  lunchUntil(): number | null {
    return this.lunchEnd;
  }

  private endLunch(): void {
    this.lunchEnd = null;
    for (const [id, action] of [...this.actions]) if (action.kind === "lunch") this.actions.delete(id);
  }
}
