import type { DotState } from "../../officeMember";
import type { DotProfile } from "../../profile";
import { unitHash as hash, type ToolKind } from "../building/hash";
import { DOOR_POINT, FLOOR_SPOTS, isWalkable, wallDistance, OFFICE_H, OFFICE_W, type OfficeFloor, type Point, type Spot } from "../building/layout";
import { CELL, COLS, ROWS, findPath, type SeatCosts } from "./path";
import { TouchActions, type TouchMember } from "./touchActions";

/*
 * The movement of the members on one floor: trips to the room's spots,
 * greetings, high fives, making way, coffee chats and board games, putting
 * out fires and the person's touch actions. Every choice is drawn from the
 * office's stable hashes of the member id and a time slot, so two runs with
 * the same inputs and clock give the same scene.
 */

export interface EngineInput {
  id: string;
  state: DotState;
  kind?: ToolKind;
  profile?: DotProfile;
  /** Spot-kind weights of the Dot's profile (a missing kind weighs 1). */
  spots?: Readonly<Record<string, number>>;
  /** The seat, normalised (x / 1664, y / 936). */
  homeX: number;
  homeY: number;
  zone: string;
  floor: OfficeFloor;
  restMs: number;
  chief?: boolean;
  spawn?: Point | null;
  routine?: string | null;
  routineWith?: string | null;
  carry?: string | null;
  transit?: "exit" | "enter" | null;
  hold?: boolean;
}

type Forced = "ask" | "done" | "cmd" | "touch" | "social" | "fire";
type Mode = "home" | "walk" | "dwell" | "greet";

interface Trip {
  spot: Spot;
  dwell: number;
  arrivedAt: number | null;
  forced: Forced | null;
  free: boolean;
  act?: string;
  face?: number;
  socialId?: string;
  touchKey?: string;
  fireId?: string;
  command?: "come";
  fived?: boolean;
}

interface Agent {
  id: string;
  pos: Point;
  path: Point[];
  next: number;
  mode: Mode;
  act: string | null;
  face: number;
  speed: number;
  pace: number;
  trip: Trip | null;
  lastState: DotState | null;
  lastKind: ToolKind | undefined;
  slot: number | null;
  chiefSlot: number | null;
  lastTripAt: number;
  greetWith: string | null;
  greetUntil: number;
  greetCool: number;
  resume: Mode;
  kindChanges: number;
  travelled: number;
  pathLength: number;
  off: Point;
  riseUntil: number;
  rising: boolean;
  fiveWith: string | null;
  fiveUntil: number;
  cheerUntil: number;
  seatKey: string;
  slowSeat: string | null;
  slowUntil: number;
  stateSince: number;
  routeKey: string;
  signature: string;
}

export interface Pose {
  x: number;
  y: number;
  mode: Mode | "exit" | "enter";
  act: string | null;
  face: number;
  with: string | null;
  rise: boolean;
  cheer: boolean;
  say: "cheer" | "come" | null;
  pace: number | null;
  fireId: string | null;
  carry: string | null;
  blink: number;
  gaze: number;
  lean: number;
}

export type SocialKind = "coffee" | "board" | "plane" | "relay";

export interface SocialActivity {
  id: string;
  kind: SocialKind;
  members: string[];
  states: DotState[];
  targets: Point[];
  createdAt: number;
  startAt: number | null;
  duration: number;
  winner: string;
  subject?: string;
}

const START_SPEED = 80;
const DT_MAX = 0.12;
const FREE_TRIP_LIMIT = 4;
const SLEEPY_MS = 30 * 60_000;
const RISE_MS = 460;
const SLOW_MS = 1_500;
const SLOW_FACTOR = 0.35;
const SEAT_NEAR = 106;
const LOOK_AHEAD = 42;
const GREET_COOL_MS = 25_000;
const GREET_SLOT_MS = 15_000;
const CROWD_PX = 84;
const FIVE_MS = 1_700;
const CELEBRATE_MS = 4_800;

const WORK_KINDS: Readonly<Record<string, readonly string[]>> = {
  shell: ["rack", "coffee"],
  read: ["shelf"],
  think: ["board", "window", "plant"],
  web: ["window", "lounge"],
  agent: ["meet", "board"],
  type: ["plant", "lounge", "coffee"],
};

const SPOT_ACTS: Readonly<Record<string, string>> = {
  coffee: "coffee", window: "window", plant: "plant", lounge: "lounge", shelf: "shelf", front: "wave",
  meet: "chat", board: "board", rack: "rack", buddy: "chat",
};

const COFFEE_POINTS: Readonly<Record<number, readonly Point[]>> = {
  1: [{ x: 1140, y: 280 }, { x: 1020, y: 280 }, { x: 1140, y: 430 }, { x: 1200, y: 250 }],
  2: [{ x: 1402, y: 356 }, { x: 1468, y: 436 }, { x: 1250, y: 450 }, { x: 1390, y: 520 }],
};
const BOARD_POINTS: Readonly<Record<number, readonly Point[]>> = {
  1: [{ x: 1205, y: 699 }, { x: 1455, y: 699 }],
  2: [{ x: 1297, y: 724 }, { x: 1468, y: 720 }],
};
const GAME_TABLE: Readonly<Record<number, readonly [number, number, number, number]>> = {
  1: [1160, 540, 1460, 735],
  2: [1245, 545, 1525, 738],
};

const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const isIdle = (s: DotState) => s === "rest" || s === "done";
const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
const homeOf = (input: EngineInput): Point => ({ x: input.homeX * OFFICE_W, y: input.homeY * OFFICE_H });

function pathLength(path: readonly Point[]): number {
  let total = 0;
  for (let i = 1; i < path.length; i += 1) total += dist(path[i - 1], path[i]);
  return total;
}

export class FloorEngine {
  readonly touch = new TouchActions();
  private agents = new Map<string, Agent>();
  private inputs = new Map<string, EngineInput>();
  private lastStep: number | null = null;
  private occupied = new Map<string, string>();
  private social: SocialActivity[] = [];
  private socialSlots = new Map<string, number>();
  private socialSince: number | null = null;
  private cancelled = new Set<string>();
  private celebrating = new Map<string, number>();
  private justCelebrated: string[] = [];
  private extinguished: string[] = [];
  private seatFields = new Map<string, SeatField>();
  private seatSums = new Map<string, SeatCosts>();
  private seatKey = "";
  private dirty = true;
  private count = 0;

  constructor(readonly floor: OfficeFloor) {}

  /** Advances every member of the floor to `now`. */
  step(now: number, inputs: readonly EngineInput[]): void {
    const dt = this.lastStep === null ? 0 : Math.min(DT_MAX, Math.max(0, now - this.lastStep) / 1000);
    this.lastStep = now;
    const sorted = [...inputs].sort(byId);
    this.inputs = new Map(sorted.map((input) => [input.id, input]));
    for (const id of [...this.agents.keys()]) {
      if (!this.inputs.has(id)) {
        this.endTrip(this.agents.get(id)!);
        this.agents.delete(id);
      }
    }
    const fresh = new Set<string>();
    for (const input of sorted) {
      if (!this.agents.has(input.id)) {
        this.agents.set(input.id, this.newAgent(input, now));
        fresh.add(input.id);
      }
    }
    // Members that just finished celebrate.
    this.justCelebrated = [];
    for (const input of sorted) {
      const agent = this.agents.get(input.id)!;
      if (input.state === "done" && (agent.lastState === "work" || agent.lastState === "ask") && !input.routine) {
        agent.cheerUntil = now + CELEBRATE_MS;
        this.justCelebrated.push(input.id);
      }
    }
    this.planTouch(now, sorted);
    if (this.floor === 1 || this.floor === 2) this.planSocial(now, sorted);
    this.refreshSeats();
    for (const input of sorted) this.stepAgent(this.agents.get(input.id)!, input, now, dt, fresh.has(input.id));
    this.greetings(now);
    this.highFives(now);
    this.yielding(dt);
    let changed = this.count !== this.agents.size;
    for (const agent of this.agents.values()) {
      const sig = [agent.mode, agent.act, agent.face, agent.greetWith ?? agent.fiveWith, agent.rising, agent.cheerUntil > now,
        agent.trip?.command, agent.trip?.fireId].join("|");
      if (sig !== agent.signature) {
        agent.signature = sig;
        changed = true;
      }
    }
    this.count = this.agents.size;
    if (changed) this.dirty = true;
  }

  pose(id: string): Pose | undefined {
    const agent = this.agents.get(id);
    if (!agent) return undefined;
    const input = this.inputs.get(id);
    const now = this.lastStep ?? 0;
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
      gaze: this.gazeOf(agent),
      lean: moving ? Math.min(4, agent.pace / 28) : 0,
    };
  }

  /** The member's current offset from its path while making way for others, in canvas px. */
  yieldOffset(id: string): Point | undefined {
    const agent = this.agents.get(id);
    return agent ? { ...agent.off } : undefined;
  }

  poses(): Map<string, Pose> {
    const out = new Map<string, Pose>();
    for (const id of this.agents.keys()) out.set(id, this.pose(id)!);
    return out;
  }

  /** A radial-menu command: "come" calls the member to the front, "home" sends it to its seat. */
  command(id: string, what: "come" | "home", now: number): boolean {
    const agent = this.agents.get(id);
    const input = this.inputs.get(id);
    if (!agent || !input || input.transit) return false;
    if (what === "come" && (input.state === "ask" || input.state === "error" || input.state === "queue")) return false;
    this.leaveSocial(id);
    this.touch.cancel(id);
    this.endTrip(agent);
    if (what === "home") return true;
    this.stopGreeting(agent);
    const spot = this.pickSpot("front", agent, `cmd-${what}-${Math.floor(now / 1000)}`, true);
    if (!spot) return false;
    this.startTrip(agent, { spot, dwell: 6_500, arrivedAt: null, forced: "cmd", free: false, command: "come" });
    return true;
  }

  /**
   * Sends the nearest free idle member to put out a fire; answers its id.
   * `stand`, when walkable, is where the responder stands (beside the desk);
   * else it stands just short of the fire.
   */
  respondToFire(errorId: string, point: Point, now: number, origin: Point | null = null, stand: Point | null = null): string | null {
    void origin;
    let best: Agent | null = null;
    let bestD = Infinity;
    for (const agent of [...this.agents.values()].sort(byId)) {
      const input = this.inputs.get(agent.id);
      if (!input || agent.id === errorId || !isIdle(input.state) || input.routine || input.transit) continue;
      const forced = agent.trip?.forced;
      if (forced === "fire" || forced === "cmd" || forced === "touch" || forced === "done") continue;
      if (agent.cheerUntil > now || (this.celebrating.get(agent.id) ?? 0) > now) continue;
      const d = dist(agent.pos, point);
      if (d < bestD) {
        best = agent;
        bestD = d;
      }
    }
    if (!best) return null;
    this.leaveSocial(best.id);
    this.endTrip(best);
    this.stopGreeting(best);
    const given = stand && isWalkable(this.floor, stand) ? stand : null;
    const face = point.x >= (given ?? best.pos).x ? 1 : -1;
    const near = { x: point.x - face * 40, y: point.y };
    const spot = { id: `fire:${errorId}`, kind: "fire", ...(given ?? (isWalkable(this.floor, near) ? near : point)) };
    this.startTrip(best, { spot, dwell: 3_000, arrivedAt: null, forced: "fire", free: false, fireId: errorId, face, act: "extinguish" });
    return best.id;
  }

  cancelFire(id: string): void {
    for (const agent of this.agents.values()) if (agent.trip?.fireId === id) this.endTrip(agent);
  }

  takeExtinguished(): string[] {
    const out = this.extinguished;
    this.extinguished = [];
    return out;
  }

  socialActivities(): readonly SocialActivity[] {
    return this.social;
  }

  cancelSocial(id: string): void {
    this.cancelled.add(id);
    this.leaveSocial(id);
  }

  cancelAllSocial(): void {
    for (const activity of this.social) for (const id of activity.members) this.cancelled.add(id);
    for (const agent of this.agents.values()) if (agent.trip?.forced === "social") this.endTrip(agent);
    this.social = [];
  }

  touchMembers(inputs: readonly EngineInput[]): TouchMember[] {
    return inputs.map((input) => {
      const agent = this.agents.get(input.id);
      const pos = agent?.pos ?? homeOf(input);
      return { id: input.id, state: input.state, x: pos.x, y: pos.y, commanded: agent?.trip?.forced === "cmd" };
    });
  }

  lunchSpots(): Spot[] {
    return [...FLOOR_SPOTS[this.floor]];
  }

  reset(): void {
    this.agents.clear();
    this.occupied.clear();
    this.social = [];
    this.socialSlots.clear();
    this.socialSince = null;
    this.cancelled.clear();
    this.celebrating.clear();
    this.seatFields.clear();
    this.seatSums.clear();
    this.seatKey = "";
    this.touch.clear();
    this.lastStep = null;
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
    let n = 0;
    for (const agent of this.agents.values()) if (agent.trip?.free) n += 1;
    return n;
  }

  private newAgent(input: EngineInput, now: number): Agent {
    const start = input.spawn ?? (input.transit === "enter" ? { ...DOOR_POINT } : homeOf(input));
    return {
      id: input.id, pos: { ...start }, path: [], next: 0, mode: "home", act: null, face: 1, speed: START_SPEED, pace: 0, trip: null,
      lastState: null, lastKind: undefined, slot: null, chiefSlot: null, lastTripAt: -Infinity, greetWith: null, greetUntil: 0,
      greetCool: 0, resume: "home", kindChanges: 0, travelled: 0, pathLength: 0, off: { x: 0, y: 0 }, riseUntil: 0, rising: false,
      fiveWith: null, fiveUntil: 0, cheerUntil: 0, seatKey: "", slowSeat: null, slowUntil: 0, stateSince: now, routeKey: "", signature: "",
    };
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
      this.endTrip(agent);
      this.leaveSocial(agent.id);
      this.stopGreeting(agent);
    }
    const trip = agent.trip;
    if (trip?.forced === "fire") {
      const burning = trip.fireId ? this.inputs.get(trip.fireId) : undefined;
      if (!isIdle(input.state) || !burning || burning.state !== "error") this.endTrip(agent);
    }
    if (input.state === "ask") {
      if (!input.transit && !input.routine && !input.chief && this.floor !== 3) {
        if (agent.trip?.forced !== "ask") {
          this.endTrip(agent);
          const spot = this.pickSpot("front", agent, "ask", true);
          if (spot) this.startTrip(agent, { spot, dwell: Infinity, arrivedAt: null, forced: "ask", free: false });
        }
      } else if (agent.trip?.forced === "ask") this.endTrip(agent);
    } else if (agent.trip?.forced === "ask") this.endTrip(agent);
    if (input.state === "done" && previous !== null && previous !== "done" && !first && !input.transit && !input.routine && !input.chief
      && agent.trip?.forced !== "fire") {
      this.endTrip(agent);
      const spot = this.pickSpot("coffee", agent, `done-${Math.floor(now / 1000)}`, true);
      if (spot) this.startTrip(agent, { spot, dwell: 9_000, arrivedAt: null, forced: "done", free: false, act: "celebrate" });
    }
    if (input.state === "queue" || input.state === "error") this.endTrip(agent);
    if (input.transit) {
      this.endTrip(agent);
      this.leaveSocial(agent.id);
    }
    if (input.chief && !input.transit && !input.routine && input.state !== "error") {
      const period = 65_000;
      const slot = Math.floor((now + period * hash(input.id, "chief")) / period);
      if (agent.chiefSlot !== null && slot !== agent.chiefSlot && !agent.trip) {
        const spot = this.pickSpot("window", agent, `chief-${slot}`, false);
        if (spot) this.startTrip(agent, { spot, dwell: 5_200, arrivedAt: null, forced: null, free: false });
      }
      agent.chiefSlot = slot;
    }
    this.freeTrip(agent, input, now, kindBefore);
    this.walk(agent, input, now, dt);
    if (agent.mode === "home") {
      agent.act = input.routine ?? homeAct(input, now, agent.stateSince);
      const partner = input.routineWith ? this.agents.get(input.routineWith) : undefined;
      if (partner) agent.face = partner.pos.x >= agent.pos.x ? 1 : -1;
    }
  }

  private freeTrip(agent: Agent, input: EngineInput, now: number, kindBefore: ToolKind | undefined): void {
    const working = input.state === "work";
    const idle = isIdle(input.state);
    if ((!working && !idle) || input.transit || input.routine || input.chief || agent.mode === "greet") return;
    if (idle && input.restMs >= SLEEPY_MS) return;
    if (working && kindBefore !== undefined && input.kind !== undefined && kindBefore !== input.kind) {
      agent.kindChanges += 1;
      const n = agent.kindChanges;
      if (!agent.trip && now - agent.lastTripAt >= 90_000 && this.freeTrips() < FREE_TRIP_LIMIT && hash(input.id, n, "kc") < 0.35) {
        const kinds = WORK_KINDS[input.kind] ?? WORK_KINDS.type;
        const kind = kinds[Math.floor(hash(input.id, n, "kk") * kinds.length)];
        const spot = this.pickSpot(kind, agent, `kc-${n}`, false);
        if (spot) this.startTrip(agent, { spot, dwell: 8_000 + Math.floor(9_000 * hash(input.id, n, "kd")), arrivedAt: null, forced: null, free: true });
      }
    }
    const period = working ? 150_000 + Math.floor(110_000 * hash(input.id, "slot-w")) : 28_000 + Math.floor(40_000 * hash(input.id, "slot-r"));
    const slot = Math.floor((now + Math.floor(hash(input.id, "off") * period)) / period);
    const before = agent.slot;
    agent.slot = slot;
    if (before === null || before === slot || agent.trip) return;
    if (this.freeTrips() >= FREE_TRIP_LIMIT) return;
    if (hash(input.id, slot, "go") >= (working ? 0.5 : 0.72)) return;
    const choices: [string, number][] = working
      ? (WORK_KINDS[input.kind ?? "type"] ?? WORK_KINDS.type).map((kind) => [kind, 1])
      : [...["coffee", "window", "plant", "lounge", "shelf"].map((kind): [string, number] => [kind, input.spots?.[kind] ?? 1]),
        ["buddy", 1], ["buddy", 1],
        ...["rack", "board", "meet"].filter((kind) => input.spots?.[kind] !== undefined).map((kind): [string, number] => [kind, input.spots![kind]])];
    const total = choices.reduce((sum, [, w]) => sum + w, 0);
    let roll = hash(input.id, slot, "kind") * total;
    let kind = choices[choices.length - 1][0];
    for (const [name, weight] of choices) {
      roll -= weight;
      if (roll < 0) {
        kind = name;
        break;
      }
    }
    const spot = this.pickSpot(kind, agent, String(slot), false);
    if (spot) this.startTrip(agent, { spot, dwell: 7_000 + Math.floor(14_000 * hash(input.id, slot, "dwell")), arrivedAt: null, forced: null, free: true });
  }

  private crowded(point: Point, walker: string, buddy: string | null): boolean {
    for (const other of this.agents.values()) {
      if (other.id === walker || other.id === buddy) continue;
      if (dist(other.pos, point) < CROWD_PX) return true;
      if (other.trip && dist(other.trip.spot, point) < CROWD_PX) return true;
    }
    return false;
  }

  private pickSpot(kind: string, agent: Agent, slotKey: string, forced: boolean): Spot | null {
    if (kind === "buddy") {
      const near = [...this.agents.values()].filter((a) => a.id !== agent.id)
        .sort((a, b) => dist(a.pos, agent.pos) - dist(b.pos, agent.pos) || byId(a, b)).slice(0, 3);
      if (near.length === 0) return null;
      const buddy = near[Math.floor(hash(agent.id, slotKey, "buddy") * near.length)];
      const x = agent.pos.x <= buddy.pos.x ? buddy.pos.x - 98 : buddy.pos.x + 98;
      const point = { x, y: buddy.pos.y + 6 };
      if (!isWalkable(this.floor, point) || this.crowded(point, agent.id, buddy.id)) return null;
      return { id: `buddy:${buddy.id}`, kind: "buddy", ...point };
    }
    const free = FLOOR_SPOTS[this.floor].filter((s) => s.kind === kind && !this.occupied.has(s.id));
    const open = free.filter((s) => !this.crowded(s, agent.id, null));
    const pool = open.length > 0 ? open : forced ? free : [];
    if (pool.length === 0) return null;
    return pool[Math.floor(hash(agent.id, slotKey, "spot") * pool.length)];
  }

  private startTrip(agent: Agent, trip: Trip): void {
    this.endTrip(agent);
    agent.trip = trip;
    if (trip.spot.kind !== "buddy" && !trip.spot.id.startsWith("social:") && !trip.spot.id.startsWith("fire:")) this.occupied.set(trip.spot.id, agent.id);
  }

  private endTrip(agent: Agent): void {
    const trip = agent.trip;
    if (!trip) return;
    if (this.occupied.get(trip.spot.id) === agent.id) this.occupied.delete(trip.spot.id);
    if (trip.free || trip.forced) agent.lastTripAt = this.lastStep ?? 0;
    if (trip.forced === "done") this.celebrating.set(agent.id, (this.lastStep ?? 0) + 3_000);
    agent.trip = null;
    if (agent.fiveWith) agent.fiveWith = null;
  }

  private stopGreeting(agent: Agent): void {
    if (agent.mode !== "greet") return;
    const partner = agent.greetWith ? this.agents.get(agent.greetWith) : undefined;
    agent.mode = agent.resume;
    agent.greetWith = null;
    if (partner && partner.greetWith === agent.id) {
      partner.mode = partner.resume;
      partner.greetWith = null;
    }
  }

  private walk(agent: Agent, input: EngineInput, now: number, dt: number): void {
    const home = homeOf(input);
    const trip = agent.trip;
    const exiting = input.transit === "exit";
    const dest = exiting ? DOOR_POINT : trip ? trip.spot : home;
    const routeKey = exiting ? "floor-exit" : trip ? `trip:${trip.spot.id}:${Math.round(dest.x)},${Math.round(dest.y)}`
      : `home:${Math.round(1000 * input.homeX)},${Math.round(1000 * input.homeY)}`;
    const moving = agent.mode === "walk" || (agent.mode === "greet" && agent.resume === "walk");
    if (routeKey !== agent.routeKey || (moving && agent.seatKey !== this.seatKey)) {
      const fresh = routeKey !== agent.routeKey;
      agent.routeKey = routeKey;
      agent.seatKey = this.seatKey;
      agent.path = dist(agent.pos, dest) < 3 ? [agent.pos, { ...dest }] : findPath(this.floor, agent.pos, dest, this.costsFor(agent, dest));
      agent.next = 1;
      agent.pathLength = pathLength(agent.path);
      if (fresh) {
        agent.travelled = 0;
        agent.speed = 66 + 46 * hash(agent.id, routeKey, "speed");
      }
      let mode: Mode;
      if (agent.pathLength < 3) {
        mode = trip ? "dwell" : "home";
        if (trip && trip.arrivedAt === null) this.arrive(agent, now);
      } else {
        if (fresh && agent.mode === "home") {
          agent.riseUntil = now + RISE_MS;
          agent.rising = true;
        }
        mode = "walk";
      }
      if (agent.mode === "greet") agent.resume = mode;
      else agent.mode = mode;
    }
    if (agent.rising) {
      if (now < agent.riseUntil) return;
      agent.rising = false;
    }
    if (agent.mode === "dwell" && trip && trip.arrivedAt !== null && now - trip.arrivedAt >= trip.dwell) {
      if (trip.forced === "fire" && trip.fireId) this.extinguished.push(trip.fireId);
      this.endTrip(agent);
      return;
    }
    if (agent.mode !== "walk") {
      agent.pace = 0;
      return;
    }
    const remaining = Math.max(0, agent.pathLength - agent.travelled);
    let pace = agent.speed * Math.min(1, 0.3 + 0.7 * Math.min(agent.travelled / 60, remaining / 90));
    const seat = this.seatAhead(agent, input);
    if (seat) {
      if (agent.slowSeat !== seat) {
        agent.slowSeat = seat;
        agent.slowUntil = now + SLOW_MS;
      }
      if (now < agent.slowUntil) pace *= SLOW_FACTOR;
    } else agent.slowSeat = null;
    agent.pace = pace;
    let left = pace * dt;
    while (left > 0 && agent.next < agent.path.length) {
      const target = agent.path[agent.next];
      const d = dist(agent.pos, target);
      const stepX = d <= left ? target.x - agent.pos.x : ((target.x - agent.pos.x) * left) / d;
      if (Math.abs(stepX) > 1.5) agent.face = stepX > 0 ? 1 : -1;
      if (d <= left) {
        agent.pos = { ...target };
        agent.next += 1;
        agent.travelled += d;
        left -= d;
      } else {
        agent.pos = { x: agent.pos.x + ((target.x - agent.pos.x) * left) / d, y: agent.pos.y + ((target.y - agent.pos.y) * left) / d };
        agent.travelled += left;
        left = 0;
      }
    }
    if (agent.next >= agent.path.length) {
      if (trip) {
        agent.mode = "dwell";
        this.arrive(agent, now);
      } else {
        agent.mode = "home";
        agent.pos = { ...home };
      }
      agent.pace = 0;
    }
  }

  private arrive(agent: Agent, now: number): void {
    const trip = agent.trip!;
    trip.arrivedAt = now;
    agent.act = tripAct(trip);
    if (trip.face !== undefined) agent.face = trip.face;
    else if ((trip.spot.kind === "front" || trip.spot.kind === "coffee") && trip.forced !== "social") agent.face = 1;
    if (trip.forced === "touch") this.touch.arrive(agent.id, now);
  }

  /** The seated member the walker's look-ahead passes near, if any. */
  private seatAhead(agent: Agent, input: EngineInput): string | null {
    const ahead = pointAlong(agent.path, agent.next, agent.pos, LOOK_AHEAD);
    const partners = new Set([agent.greetWith, agent.fiveWith, input.routineWith, agent.trip?.spot.id.startsWith("buddy:") ? agent.trip.spot.id.slice(6) : null]);
    for (const other of [...this.agents.values()].sort(byId)) {
      if (other.id === agent.id || other.mode !== "home" || partners.has(other.id)) continue;
      if (segmentDistance(other.pos, agent.pos, ahead) < SEAT_NEAR) return other.id;
    }
    return null;
  }

  private refreshSeats(): void {
    const seated = [...this.agents.values()].filter((a) => a.mode === "home").sort(byId);
    const key = seated.map((a) => `${a.id}@${Math.round(a.pos.x)},${Math.round(a.pos.y)}`).join(";");
    if (key === this.seatKey) return;
    this.seatKey = key;
    this.seatSums.clear();
    const fields = new Map<string, SeatField>();
    for (const agent of seated) {
      const fieldKey = `${agent.id}@${Math.round(agent.pos.x)},${Math.round(agent.pos.y)}`;
      fields.set(agent.id, this.seatFields.get(fieldKey) ?? seatField(agent.pos));
    }
    this.seatFields = new Map([...fields].map(([id, field]) => {
      const agent = this.agents.get(id)!;
      return [`${id}@${Math.round(agent.pos.x)},${Math.round(agent.pos.y)}`, field];
    }));
  }

  private costsFor(agent: Agent, dest: Point): SeatCosts | undefined {
    const excluded = new Set([agent.id]);
    if (agent.greetWith) excluded.add(agent.greetWith);
    if (agent.fiveWith) excluded.add(agent.fiveWith);
    if (agent.trip?.spot.id.startsWith("buddy:")) excluded.add(agent.trip.spot.id.slice(6));
    const seated = [...this.agents.values()].filter((a) => a.mode === "home").sort(byId);
    for (const other of seated) if (dist(other.pos, dest) <= 2) excluded.add(other.id);
    const used = seated.filter((a) => !excluded.has(a.id));
    if (used.length === 0) return undefined;
    const key = `${this.seatKey}#${[...excluded].sort().join(",")}`;
    let costs = this.seatSums.get(key);
    if (!costs) {
      const grid = new Float32Array(COLS * ROWS);
      for (const other of used) {
        const field = this.seatFields.get(`${other.id}@${Math.round(other.pos.x)},${Math.round(other.pos.y)}`) ?? seatField(other.pos);
        addField(grid, field);
      }
      costs = { key, grid };
      this.seatSums.set(key, costs);
    }
    return costs;
  }

  private mayGreet(agent: Agent, now: number): boolean {
    const input = this.inputs.get(agent.id);
    if (!input || input.routine || input.chief || input.transit || input.hold) return false;
    if (input.state === "ask" || input.state === "error" || input.state === "queue") return false;
    const forced = agent.trip?.forced;
    if (forced === "fire" || forced === "social" || forced === "touch") return false;
    if (agent.mode === "greet" || agent.fiveWith || now < agent.greetCool) return false;
    if (agent.mode === "home" && (!isIdle(input.state) || input.restMs >= SLEEPY_MS)) return false;
    return true;
  }

  private greetings(now: number): void {
    for (const agent of this.agents.values()) {
      if (agent.mode === "greet" && now >= agent.greetUntil) {
        agent.mode = agent.resume;
        agent.greetWith = null;
      }
    }
    const list = [...this.agents.values()].sort(byId);
    const slot = Math.floor(now / GREET_SLOT_MS);
    for (let i = 0; i < list.length; i += 1) {
      for (let j = i + 1; j < list.length; j += 1) {
        const a = list[i];
        const b = list[j];
        if (a.mode !== "walk" && b.mode !== "walk") continue;
        if (!this.mayGreet(a, now) || !this.mayGreet(b, now)) continue;
        const d = dist(a.pos, b.pos);
        if (d < 98 || d > 122) continue;
        if (this.thirdNear(a, b) || this.thirdNear(b, a)) continue;
        if (hash(a.id, b.id, slot, "greet") >= 0.7) continue;
        const until = now + 2_200 + Math.floor(1_800 * hash(a.id, b.id, slot, "len"));
        for (const [me, other] of [[a, b], [b, a]] as const) {
          me.resume = me.mode;
          me.mode = "greet";
          me.greetWith = other.id;
          me.greetUntil = until;
          me.greetCool = until + GREET_COOL_MS;
          me.face = other.pos.x >= me.pos.x ? 1 : -1;
          me.pace = 0;
        }
      }
    }
  }

  private thirdNear(a: Agent, b: Agent): boolean {
    for (const c of this.agents.values()) {
      if (c === a || c === b) continue;
      if (c.mode !== "walk") {
        const shifted = { x: c.pos.x + c.off.x, y: c.pos.y + c.off.y };
        if (dist(c.pos, a.pos) < 78 || dist(shifted, a.pos) < 78) return true;
      }
      if (c.trip && dist(c.trip.spot, a.pos) < CROWD_PX) return true;
    }
    return false;
  }

  private highFives(now: number): void {
    for (const agent of this.agents.values()) {
      if (agent.fiveWith && now >= agent.fiveUntil) {
        agent.fiveWith = null;
        if (agent.mode === "dwell" && agent.trip) agent.act = tripAct(agent.trip);
      }
    }
    const list = [...this.agents.values()].sort(byId);
    const ready = (a: Agent) => a.mode === "dwell" && a.trip?.forced === "done" && !a.trip.fived && a.trip.arrivedAt !== null
      && a.trip.arrivedAt + a.trip.dwell - now > 2_300 && !a.fiveWith;
    for (let i = 0; i < list.length; i += 1) {
      for (let j = i + 1; j < list.length; j += 1) {
        const a = list[i];
        const b = list[j];
        if (!ready(a) || !ready(b) || dist(a.pos, b.pos) > 150) continue;
        for (const [me, other] of [[a, b], [b, a]] as const) {
          me.fiveWith = other.id;
          me.fiveUntil = now + FIVE_MS;
          me.act = "highfive";
          me.trip!.fived = true;
          me.face = other.pos.x >= me.pos.x ? 1 : -1;
        }
      }
    }
  }

  private yielding(dt: number): void {
    const list = [...this.agents.values()].sort(byId);
    const asking = (a: Agent) => a.mode === "dwell" && this.inputs.get(a.id)?.state === "ask";
    const ease = Math.min(1, 5 * dt);
    for (const agent of list) {
      let target = { x: 0, y: 0 };
      if (agent.mode !== "home" && agent.mode !== "greet" && !agent.fiveWith && !asking(agent)) {
        let cap = 34;
        const me = { x: agent.pos.x + agent.off.x, y: agent.pos.y + agent.off.y };
        for (const other of list) {
          if (other === agent || other.id === agent.greetWith || other.id === agent.fiveWith) continue;
          const [r, p] = asking(other) ? [128, 64] : other.mode === "home" ? [112, 54] : [78, 34];
          const them = { x: other.pos.x + other.off.x, y: other.pos.y + other.off.y };
          const d = dist(me, them);
          if (d >= r) continue;
          cap = Math.max(cap, p);
          const push = ((r - d) / r) * p;
          const dx = d < 0.5 ? (agent.id < other.id ? -1 : 1) : (me.x - them.x) / d;
          const dy = d < 0.5 ? 0 : (me.y - them.y) / d;
          target.x += dx * push;
          target.y += dy * push * 0.55;
        }
        const len = Math.hypot(target.x, target.y);
        if (len > cap) target = { x: (target.x * cap) / len, y: (target.y * cap) / len };
        let tries = 0;
        while ((target.x !== 0 || target.y !== 0) && !isWalkable(this.floor, { x: agent.pos.x + target.x, y: agent.pos.y + target.y })) {
          if (tries === 4) {
            target = { x: 0, y: 0 };
            break;
          }
          target = { x: target.x * 0.55, y: target.y * 0.55 };
          tries += 1;
        }
      }
      agent.off = { x: agent.off.x + (target.x - agent.off.x) * ease, y: agent.off.y + (target.y - agent.off.y) * ease };
      // Never further than the nearest wall or obstacle, so a figure making way is never drawn inside furniture.
      const room = Math.max(0, wallDistance(this.floor, agent.pos) - 0.1);
      const length = Math.hypot(agent.off.x, agent.off.y);
      if (length > room) agent.off = room > 0 ? { x: (agent.off.x * room) / length, y: (agent.off.y * room) / length } : { x: 0, y: 0 };
      if (Math.hypot(agent.off.x, agent.off.y) < 0.05) agent.off = { x: 0, y: 0 };
    }
  }

  private gazeOf(agent: Agent): number {
    let best: Agent | null = null;
    let bestD = 180;
    for (const other of this.agents.values()) {
      if (other === agent || other.mode !== "walk") continue;
      const d = dist(other.pos, agent.pos);
      if (d < bestD) {
        best = other;
        bestD = d;
      }
    }
    if (!best) return 0;
    return (best.pos.x >= agent.pos.x ? 1 : -1) * agent.face;
  }

  private planTouch(now: number, inputs: readonly EngineInput[]): void {
    this.touch.update(now, this.touchMembers(inputs), true);
    for (const input of inputs) {
      const agent = this.agents.get(input.id)!;
      const action = this.touch.get(input.id);
      if (!action) {
        if (agent.trip?.forced === "touch") this.endTrip(agent);
        continue;
      }
      const key = `${action.kind}:${action.start}`;
      if (agent.trip?.touchKey === key) continue;
      this.leaveSocial(input.id);
      const home = homeOf(input);
      const target = action.target ?? (action.kind === "lunch" && input.state === "work" && dist(agent.pos, home) > 3 ? { id: "seat", kind: "seat", ...home } : null);
      const spot = target ?? { id: `here:${input.id}`, kind: "here", x: agent.pos.x, y: agent.pos.y };
      this.startTrip(agent, { spot, dwell: Infinity, arrivedAt: null, forced: "touch", free: false, touchKey: key, act: action.kind });
    }
  }

  private busy(agent: Agent, input: EngineInput, now: number): boolean {
    const forced = agent.trip?.forced;
    return !!input.routine || !!input.transit || (!!forced && forced !== "social") || agent.cheerUntil > now
      || (this.celebrating.get(agent.id) ?? 0) > now;
  }

  private tableTaken(): boolean {
    const table = GAME_TABLE[this.floor];
    if (!table) return false;
    const players = new Set(this.social.filter((a) => a.kind === "board").flatMap((a) => a.members));
    for (const agent of this.agents.values()) {
      if (players.has(agent.id)) continue;
      const p = agent.pos;
      if (p.x >= table[0] && p.x <= table[2] && p.y >= table[1] && p.y <= table[3]) return true;
    }
    return false;
  }

  private planSocial(now: number, inputs: readonly EngineInput[]): void {
    const anyIdle = inputs.some((input) => isIdle(input.state));
    if (this.socialSince === null && anyIdle) this.socialSince = now;
    const tableTaken = this.tableTaken();
    this.social = this.social.filter((activity) => {
      const ok = activity.members.every((id, i) => {
        const input = this.inputs.get(id);
        const agent = this.agents.get(id);
        return !!input && !!agent && isIdle(input.state) && input.state === activity.states[i] && !this.busy(agent, input, now) && !this.cancelled.has(id);
      }) && !(activity.kind === "board" && tableTaken)
        && (activity.startAt === null ? now - activity.createdAt < 60_000 : now - activity.startAt < activity.duration);
      if (!ok) for (const id of activity.members) this.endSocialTrip(id, activity.id);
      return ok;
    });
    for (const activity of this.social) {
      if (activity.startAt !== null) continue;
      const all = activity.members.every((id) => {
        const agent = this.agents.get(id);
        return agent?.mode === "dwell" && agent.trip?.socialId === activity.id;
      });
      if (all) activity.startAt = now;
    }
    for (const id of [...this.cancelled]) {
      const input = this.inputs.get(id);
      if (!input || !isIdle(input.state)) this.cancelled.delete(id);
    }
    const inActivity = new Set(this.social.flatMap((a) => a.members));
    const candidates = inputs.filter((input) => isIdle(input.state) && !this.busy(this.agents.get(input.id)!, input, now)
      && !this.cancelled.has(input.id) && !inActivity.has(input.id)).map((input) => input.id);
    for (const subject of this.justCelebrated) {
      if (this.social.length >= 2) break;
      const from = this.agents.get(subject)!;
      const near = candidates.filter((id) => !inActivity.has(id) && dist(this.agents.get(id)!.pos, from.pos) <= 330)
        .sort((a, b) => dist(this.agents.get(a)!.pos, from.pos) - dist(this.agents.get(b)!.pos, from.pos) || (a < b ? -1 : 1)).slice(0, 2);
      if (near.length === 0) continue;
      const id = `relay:${now}:${near.join(",")}`;
      this.addActivity({ id, kind: "relay", members: near, states: near.map((m) => this.inputs.get(m)!.state),
        targets: near.map((m) => ({ ...this.agents.get(m)!.pos })), createdAt: now, startAt: now, duration: 2_400,
        winner: near[Math.floor(hash("dots-social", id, "winner") * near.length)], subject }, inActivity);
    }
    if (this.socialSince === null) return;
    for (const kind of ["coffee", "board", "plane"] as const) {
      const length = kind === "plane" ? 210_000 : 240_000;
      const period = Math.floor((now - this.socialSince) / length);
      const seen = this.socialSlots.get(kind);
      if (seen === undefined) {
        this.socialSlots.set(kind, period);
        continue;
      }
      if (period === seen || this.social.length >= 2 || this.social.some((a) => a.kind === kind)) continue;
      const free = candidates.filter((id) => !inActivity.has(id));
      if (free.length < 2) continue;
      if (kind === "board" && (tableTaken || this.social.some((a) => a.kind === "board"))) continue;
      this.socialSlots.set(kind, period);
      if (hash("dots-social", kind, period, "start") > 0.7) continue;
      const made = this.makeActivity(kind, period, free, now);
      if (made) this.addActivity(made, inActivity);
    }
    for (const activity of this.social) this.socialTrips(activity, now);
  }

  private makeActivity(kind: "coffee" | "board" | "plane", period: number, free: string[], now: number): SocialActivity | null {
    const posOf = (id: string) => this.agents.get(id)!.pos;
    let members: string[] = [];
    let targets: Point[] = [];
    let duration = 0;
    if (kind === "plane") {
      outer: for (let i = 0; i < free.length; i += 1) {
        for (let j = i + 1; j < free.length; j += 1) {
          const d = dist(posOf(free[i]), posOf(free[j]));
          if (d >= 180 && d <= 700) {
            members = [free[i], free[j]];
            break outer;
          }
        }
      }
      if (members.length === 0) return null;
      targets = members.map((id) => ({ ...posOf(id) }));
      duration = 2_400;
    } else if (kind === "coffee") {
      const points = (COFFEE_POINTS[this.floor] ?? []).filter((p) => ![...this.agents.values()].some((a) => {
        const input = this.inputs.get(a.id)!;
        const taken = !isIdle(input.state) || this.busy(a, input, now) || this.social.some((s) => s.members.includes(a.id));
        return taken && dist(a.pos, p) < CROWD_PX;
      }));
      if (points.length < 2) return null;
      const n = Math.min(free.length, points.length, 2 + Math.floor(3 * hash("dots-social", "coffee", period, "count")));
      members = [...free].sort((a, b) => dist(posOf(a), points[0]) - dist(posOf(b), points[0]) || (a < b ? -1 : 1)).slice(0, n);
      targets = points.slice(0, n);
      duration = 60_000 + Math.floor(60_001 * hash("dots-social", "coffee", period, "length"));
    } else {
      const points = BOARD_POINTS[this.floor];
      if (!points) return null;
      members = [...free].sort((a, b) => dist(posOf(a), points[0]) - dist(posOf(b), points[0]) || (a < b ? -1 : 1)).slice(0, 2);
      targets = [...points];
      duration = 28_000;
    }
    const id = `${kind}:${period}:${members.join(",")}`;
    return {
      id, kind, members, states: members.map((m) => this.inputs.get(m)!.state), targets, createdAt: now,
      startAt: kind === "plane" ? now : null, duration, winner: members[Math.floor(hash("dots-social", id, "winner") * members.length)],
    };
  }

  private addActivity(activity: SocialActivity, inActivity: Set<string>): void {
    this.social.push(activity);
    for (const id of activity.members) inActivity.add(id);
  }

  private socialTrips(activity: SocialActivity, now: number): void {
    activity.members.forEach((id, i) => {
      const agent = this.agents.get(id);
      if (!agent) return;
      const next = this.agents.get(activity.members[(i + 1) % activity.members.length]);
      const target = activity.targets[i];
      const face = next && next !== agent ? (activity.targets[(i + 1) % activity.targets.length].x >= target.x ? 1 : -1) : agent.face;
      const act = socialAct(activity, id, i, now);
      if (agent.trip?.socialId !== activity.id) {
        this.endTrip(agent);
        this.stopGreeting(agent);
        this.startTrip(agent, { spot: { id: `social:${activity.id}:${i}`, kind: "social", ...target }, dwell: Infinity, arrivedAt: null,
          forced: "social", free: false, socialId: activity.id, act, face });
      } else {
        agent.trip.act = act;
        if (agent.mode === "dwell") agent.act = act;
      }
    });
  }

  private endSocialTrip(id: string, activityId: string): void {
    const agent = this.agents.get(id);
    if (agent?.trip?.socialId === activityId) this.endTrip(agent);
  }

  private leaveSocial(id: string): void {
    const activity = this.social.find((a) => a.members.includes(id));
    if (!activity) return;
    this.social = this.social.filter((a) => a !== activity);
    for (const member of activity.members) this.endSocialTrip(member, activity.id);
  }
}

function socialAct(activity: SocialActivity, id: string, index: number, now: number): string {
  const started = activity.startAt;
  const elapsed = started === null ? 0 : now - started;
  switch (activity.kind) {
    case "coffee":
      return "coffee";
    case "relay":
      return "clap";
    case "plane":
      return index === 1 && elapsed >= 1_200 ? "catch" : "chat";
    case "board":
      return id === activity.winner && started !== null && activity.duration - elapsed <= 2_400 ? "cheer" : "chat";
  }
}

/** Who talks in a coffee chat: the members take turns of 3 s in order, from the chat's start. */
export function socialSpeaker(activity: SocialActivity, now: number): string | null {
  if (activity.kind !== "coffee" || activity.startAt === null || activity.members.length === 0) return null;
  return activity.members[Math.floor(Math.max(0, now - activity.startAt) / 3_000) % activity.members.length];
}

/** Whether a member of an activity shows clapping hands: relay members, the board winner at the end, the plane's catcher. */
export function clapping(activity: SocialActivity, id: string, now: number): boolean {
  const index = activity.members.indexOf(id);
  if (index < 0) return false;
  const act = socialAct(activity, id, index, now);
  return act === "clap" || act === "cheer" || act === "catch";
}

function tripAct(trip: Trip): string {
  if (trip.forced === "touch" || trip.forced === "social") return trip.act ?? "chat";
  if (trip.forced === "fire") return "extinguish";
  if (trip.forced === "done") return "celebrate";
  return SPOT_ACTS[trip.spot.kind] ?? "chat";
}

/** What a member does at its seat. */
export function homeAct(input: Pick<EngineInput, "id" | "state" | "chief" | "kind" | "restMs">, now: number, stateSince: number): string {
  if (input.state === "error") return "error";
  if (input.chief) return "paper";
  if (input.state === "ask") return "approval";
  if (input.state === "queue") return "queue";
  if (input.state === "work") {
    const t = now - stateSince;
    const b = (t + 45_000 * hash(input.id, "break")) % 120_000;
    if (t >= 180_000 && b < 4_200) return "stretch";
    if (t >= 180_000 && b < 8_400) return "water";
    return input.kind ?? "type";
  }
  if (input.restMs >= SLEEPY_MS) return "sleep";
  const picks = ["coffee", "newspaper", "phone", "window"];
  return picks[Math.floor(hash(input.id, Math.floor(now / 18_000), "rest") * picks.length)];
}

/** How open the eyes are: a short blink once in every 7 s window. */
export function blinkOf(id: string, now: number): number {
  const w = Math.floor(now / 7_000);
  const at = 600 + 5_400 * hash(id, w, "blink");
  const t = now - w * 7_000 - at;
  if (t < 0 || t >= 180) return 1;
  if (t < 80) return 1 - (0.9 * t) / 80;
  return 0.1 + (0.9 * (t - 80)) / 100;
}

interface SeatField {
  col0: number;
  row0: number;
  cols: number;
  rows: number;
  cost: Float32Array;
}

/** The extra cost of passing each cell near a seated member (only the cells within 11 of its seat). */
function seatField(seat: Point): SeatField {
  const c = Math.floor(seat.x / CELL);
  const r = Math.floor(seat.y / CELL);
  const col0 = Math.max(0, c - 11);
  const row0 = Math.max(0, r - 11);
  const cols = Math.min(COLS - 1, c + 11) - col0 + 1;
  const rows = Math.min(ROWS - 1, r + 11) - row0 + 1;
  const cost = new Float32Array(cols * rows);
  for (let row = 0; row < rows; row += 1) {
    for (let col = 0; col < cols; col += 1) {
      const d = Math.hypot((col0 + col) * CELL + CELL / 2 - seat.x, (row0 + row) * CELL + CELL / 2 - seat.y);
      cost[row * cols + col] = d < 106 ? 40 + 8 * (106 - d) : d < 134 ? (40 * (134 - d)) / 28 : 0;
    }
  }
  return { col0, row0, cols, rows, cost };
}

function addField(grid: Float32Array, field: SeatField): void {
  for (let row = 0; row < field.rows; row += 1) {
    const base = (field.row0 + row) * COLS + field.col0;
    for (let col = 0; col < field.cols; col += 1) grid[base + col] += field.cost[row * field.cols + col];
  }
}

function pointAlong(path: readonly Point[], next: number, from: Point, ahead: number): Point {
  let pos = from;
  let left = ahead;
  for (let i = next; i < path.length; i += 1) {
    const d = dist(pos, path[i]);
    if (d >= left) return { x: pos.x + ((path[i].x - pos.x) * left) / d, y: pos.y + ((path[i].y - pos.y) * left) / d };
    left -= d;
    pos = path[i];
  }
  return pos;
}

function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}
