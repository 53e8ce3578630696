import { unitHash as hash } from "../building/hash";
import { FLOOR_SPOTS, OFFICE_H, OFFICE_W, type OfficeFloor, type Point, type Spot } from "../building/layout";
import { blinkOf, homeAct } from "./acts";
import { byId, endTrip, freeTrips, isIdle, newAgent, startTrip, stopGreeting, type Agent, type EngineInput, type FloorState, type Pose, type SocialActivity } from "./agent";
import { greetings, highFives } from "./encounters";
import { gazeOf, walk, yielding } from "./movement";
import { planTouch, respondToFire, touchMembers } from "./reactions";
import { refreshSeats } from "./seating";
import { leaveSocial, planSocial } from "./social";
import { TouchActions, type TouchMember } from "./touchActions";
import { freeTrip, pickSpot } from "./trips";

export type { EngineInput, Pose, SocialActivity, SocialKind } from "./agent";
export { blinkOf, homeAct } from "./acts";
export { clapping, socialSpeaker } from "./social";

/*
 * The movement of the members on one floor: trips to the room's spots,
 * greetings, high fives, making way, coffee chats and board games, putting
 * out fires and the person's touch actions. Every choice is drawn from the
 * office's stable hashes of the member id and a time slot, so two runs with
 * the same inputs and clock give the same scene.
 */

const DT_MAX = 0.12;
const CELEBRATE_MS = 4_800;
/** Below this a step moved nobody visibly (canvas px). */
const STILL_PX = 0.02;

export class FloorEngine {
  readonly touch = new TouchActions();
  private readonly st: FloorState;
  private dirty = true;
  private count = 0;
  private still = false;

  constructor(readonly floor: OfficeFloor) {
    this.st = {
      floor, touch: this.touch, agents: new Map(), inputs: new Map(), lastStep: null, occupied: new Map(), social: [], socialSlots: new Map(),
      socialSince: null, cancelled: new Set(), celebrating: new Map(), justCelebrated: [], extinguished: [], seatFields: new Map(),
      seatSums: new Map(), seatKey: "",
    };
  }

  /** Advances every member of the floor to `now`. */
  step(now: number, inputs: readonly EngineInput[]): void {
    const dt = this.st.lastStep === null ? 0 : Math.min(DT_MAX, Math.max(0, now - this.st.lastStep) / 1000);
    this.st.lastStep = now;
    const sorted = [...inputs].sort(byId);
    const drawnBefore = new Map([...this.st.agents].map(([id, a]) => [id, { x: a.pos.x + a.off.x, y: a.pos.y + a.off.y }]));
    this.st.inputs = new Map(sorted.map((input) => [input.id, input]));
    for (const id of [...this.st.agents.keys()]) {
      if (!this.st.inputs.has(id)) {
        endTrip(this.st, this.st.agents.get(id)!);
        this.st.agents.delete(id);
      }
    }
    const fresh = new Set<string>();
    for (const input of sorted) {
      if (!this.st.agents.has(input.id)) {
        this.st.agents.set(input.id, newAgent(input, now));
        fresh.add(input.id);
      }
    }
    // Members that just finished celebrate.
    this.st.justCelebrated = [];
    for (const input of sorted) {
      const agent = this.st.agents.get(input.id)!;
      if (input.state === "done" && (agent.lastState === "work" || agent.lastState === "ask") && !input.routine) {
        agent.cheerUntil = now + CELEBRATE_MS;
        this.st.justCelebrated.push(input.id);
      }
    }
    planTouch(this.st, now, sorted);
    if (this.floor === 1 || this.floor === 2) planSocial(this.st, now, sorted);
    refreshSeats(this.st);
    for (const input of sorted) this.stepAgent(this.st.agents.get(input.id)!, input, now, dt, fresh.has(input.id));
    greetings(this.st, now);
    highFives(this.st, now);
    yielding(this.st, dt);
    this.still = dt > 0 && this.settled(drawnBefore);
    let changed = this.count !== this.st.agents.size;
    for (const agent of this.st.agents.values()) {
      const sig = [agent.mode, agent.act, agent.face, agent.greetWith ?? agent.fiveWith, agent.rising, agent.cheerUntil > now,
        agent.trip?.command, agent.trip?.fireId].join("|");
      if (sig !== agent.signature) {
        agent.signature = sig;
        changed = true;
      }
    }
    this.count = this.st.agents.size;
    if (changed) this.dirty = true;
  }

  private stepAgent(agent: Agent, input: EngineInput, now: number, dt: number, first: boolean): void {
    const previous = agent.lastState;
    if (previous !== input.state) agent.stateSince = now;
    agent.lastState = input.state;
    const kindBefore = agent.lastKind;
    agent.lastKind = input.kind;
    if (input.hold) {
      agent.pace = 0;
      return;
    }
    if (input.routine) {
      endTrip(this.st, agent);
      leaveSocial(this.st, agent.id);
      stopGreeting(this.st, agent);
    }
    const trip = agent.trip;
    if (trip?.forced === "fire") {
      const burning = trip.fireId ? this.st.inputs.get(trip.fireId) : undefined;
      if (!isIdle(input.state) || !burning || burning.state !== "error") endTrip(this.st, agent);
    }
    if (input.state === "ask") {
      if (!input.transit && !input.routine && !input.chief && this.floor !== 3) {
        if (agent.trip?.forced !== "ask") {
          endTrip(this.st, agent);
          const spot = pickSpot(this.st, "front", agent, "ask", true);
          if (spot) startTrip(this.st, agent, { spot, dwell: Infinity, arrivedAt: null, forced: "ask", free: false });
        }
      } else if (agent.trip?.forced === "ask") endTrip(this.st, agent);
    } else if (agent.trip?.forced === "ask") endTrip(this.st, agent);
    if (input.state === "done" && previous !== null && previous !== "done" && !first && !input.transit && !input.routine && !input.chief
      && agent.trip?.forced !== "fire") {
      endTrip(this.st, agent);
      const spot = pickSpot(this.st, "coffee", agent, `done-${Math.floor(now / 1000)}`, true);
      if (spot) startTrip(this.st, agent, { spot, dwell: 9_000, arrivedAt: null, forced: "done", free: false, act: "celebrate" });
    }
    if (input.state === "queue" || input.state === "error") endTrip(this.st, agent);
    if (input.transit) {
      endTrip(this.st, agent);
      leaveSocial(this.st, agent.id);
    }
    if (input.chief && !input.transit && !input.routine && input.state !== "error") {
      const period = 65_000;
      const slot = Math.floor((now + period * hash(input.id, "chief")) / period);
      if (agent.chiefSlot !== null && slot !== agent.chiefSlot && !agent.trip) {
        const spot = pickSpot(this.st, "window", agent, `chief-${slot}`, false);
        if (spot) startTrip(this.st, agent, { spot, dwell: 5_200, arrivedAt: null, forced: null, free: false });
      }
      agent.chiefSlot = slot;
    }
    freeTrip(this.st, agent, input, now, kindBefore);
    walk(this.st, agent, input, now, dt);
    if (agent.mode === "home") {
      agent.act = input.routine ?? homeAct(input, now, agent.stateSince);
      const partner = input.routineWith ? this.st.agents.get(input.routineWith) : undefined;
      if (partner) agent.face = partner.pos.x >= agent.pos.x ? 1 : -1;
    }
  }

  /**
   * Whether every member stood still through the last step and nobody walks or
   * stands up: the view may then stop asking for frames until a time slot,
   * an input or a command changes something.
   */
  moving(): boolean {
    return !this.still;
  }

  private settled(drawnBefore: ReadonlyMap<string, Point>): boolean {
    for (const agent of this.st.agents.values()) {
      if (agent.mode === "walk" || agent.rising) return false;
      const before = drawnBefore.get(agent.id);
      // Making way eases toward its offset over many frames; a step that moved less than this is the end of it.
      if (!before || Math.abs(agent.pos.x + agent.off.x - before.x) > STILL_PX || Math.abs(agent.pos.y + agent.off.y - before.y) > STILL_PX) return false;
    }
    return true;
  }

  pose(id: string): Pose | undefined {
    const agent = this.st.agents.get(id);
    if (!agent) return undefined;
    const input = this.st.inputs.get(id);
    const now = this.st.lastStep ?? 0;
    const moving = agent.mode === "walk";
    const routinePartner = input?.routineWith ?? null;
    const cheer = agent.cheerUntil > now;
    return {
      x: (agent.pos.x + agent.off.x) / OFFICE_W,
      y: (agent.pos.y + agent.off.y) / OFFICE_H,
      mode: input?.transit ?? agent.mode,
      act: agent.mode === "greet" ? "chat" : moving ? null : agent.act,
      face: agent.face,
      with: agent.greetWith ?? agent.fiveWith ?? routinePartner,
      rise: agent.rising,
      cheer,
      say: cheer ? "cheer" : agent.trip?.command === "come" ? "come" : null,
      pace: moving ? Math.round(agent.pace) : null,
      fireId: agent.trip?.fireId ?? null,
      carry: input?.carry ?? null,
      blink: blinkOf(id, now),
      gaze: gazeOf(this.st, agent),
      lean: moving ? Math.min(4, agent.pace / 28) : 0,
    };
  }

  /** The member's current offset from its path while making way for others, in canvas px. */
  yieldOffset(id: string): Point | undefined {
    const agent = this.st.agents.get(id);
    return agent ? { ...agent.off } : undefined;
  }

  poses(): Map<string, Pose> {
    const out = new Map<string, Pose>();
    for (const id of this.st.agents.keys()) out.set(id, this.pose(id)!);
    return out;
  }

  /** A radial-menu command: "come" calls the member to the front, "home" sends it to its seat. */
  command(id: string, what: "come" | "home", now: number): boolean {
    const agent = this.st.agents.get(id);
    const input = this.st.inputs.get(id);
    if (!agent || !input || input.transit) return false;
    if (what === "come" && (input.state === "ask" || input.state === "error" || input.state === "queue")) return false;
    leaveSocial(this.st, id);
    this.touch.cancel(id);
    endTrip(this.st, agent);
    if (what === "home") return true;
    stopGreeting(this.st, agent);
    const spot = pickSpot(this.st, "front", agent, `cmd-${what}-${Math.floor(now / 1000)}`, true);
    if (!spot) return false;
    startTrip(this.st, agent, { spot, dwell: 6_500, arrivedAt: null, forced: "cmd", free: false, command: "come" });
    return true;
  }

  /**
   * Sends the nearest free idle member to put out a fire; answers its id.
   * `stand`, when walkable, is where the responder stands (beside the desk);
   * else it stands just short of the fire.
   */
  respondToFire(errorId: string, point: Point, now: number, origin: Point | null = null, stand: Point | null = null): string | null {
    return respondToFire(this.st, errorId, point, now, origin, stand);
  }

  cancelFire(id: string): void {
    for (const agent of this.st.agents.values()) if (agent.trip?.fireId === id) endTrip(this.st, agent);
  }

  takeExtinguished(): string[] {
    const out = this.st.extinguished;
    this.st.extinguished = [];
    return out;
  }

  socialActivities(): readonly SocialActivity[] {
    return this.st.social;
  }

  cancelSocial(id: string): void {
    this.st.cancelled.add(id);
    leaveSocial(this.st, id);
  }

  cancelAllSocial(): void {
    for (const activity of this.st.social) for (const id of activity.members) this.st.cancelled.add(id);
    for (const agent of this.st.agents.values()) if (agent.trip?.forced === "social") endTrip(this.st, agent);
    this.st.social = [];
  }

  touchMembers(inputs: readonly EngineInput[]): TouchMember[] {
    return touchMembers(this.st, inputs);
  }

  lunchSpots(): Spot[] {
    return [...FLOOR_SPOTS[this.floor]];
  }

  reset(): void {
    this.st.agents.clear();
    this.st.occupied.clear();
    this.st.social = [];
    this.st.socialSlots.clear();
    this.st.socialSince = null;
    this.st.cancelled.clear();
    this.st.celebrating.clear();
    this.st.seatFields.clear();
    this.st.seatSums.clear();
    this.st.seatKey = "";
    this.touch.clear();
    this.st.lastStep = null;
    this.still = false;
    this.dirty = true;
  }

  changed(): boolean {
    return this.dirty;
  }

  ack(): void {
    this.dirty = false;
  }

  /** The number of members on free trips (the floor lets at most four go at once). */
  freeTrips(): number {
    return freeTrips(this.st);
  }
}
