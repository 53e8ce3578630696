import type { DotState } from "../../officeMember";
import type { DotProfile } from "../../profile";
import type { ToolKind } from "../building/hash";
import { DOOR_POINT, OFFICE_H, OFFICE_W, type OfficeFloor, type Point, type Spot } from "../building/layout";
import type { SeatCosts } from "./path";
import type { TouchActions } from "./touchActions";

/*
 * The members of one floor as the floor engine moves them: what each member
 * is told every step, what the engine keeps of it between steps, and the
 * trips that take it away from its seat and back.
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

export type Forced = "ask" | "done" | "cmd" | "touch" | "social" | "fire";
export type Mode = "home" | "walk" | "dwell" | "greet";

export interface Trip {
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

export interface Agent {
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

/** The extra cost of passing each cell near one seated member, over the cells within reach of its seat. */
export interface SeatField {
  col0: number;
  row0: number;
  cols: number;
  rows: number;
  cost: Float32Array;
}

/** What the engine keeps of one floor between steps. */
export interface FloorState {
  readonly floor: OfficeFloor;
  readonly touch: TouchActions;
  agents: Map<string, Agent>;
  inputs: Map<string, EngineInput>;
  lastStep: number | null;
  /** Spot id to the member on its way to or at that spot. */
  occupied: Map<string, string>;
  social: SocialActivity[];
  socialSlots: Map<string, number>;
  socialSince: number | null;
  /** Members the person took out of social activities while they stay idle. */
  cancelled: Set<string>;
  /** Members back from a celebration, until when they are left alone. */
  celebrating: Map<string, number>;
  justCelebrated: string[];
  extinguished: string[];
  seatFields: Map<string, SeatField>;
  seatSums: Map<string, SeatCosts>;
  seatKey: string;
}

export const START_SPEED = 80;
export const SLEEPY_MS = 30 * 60_000;
export const CROWD_PX = 84;

export const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
export const isIdle = (s: DotState) => s === "rest" || s === "done";
export const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
export const homeOf = (input: EngineInput): Point => ({ x: input.homeX * OFFICE_W, y: input.homeY * OFFICE_H });

export function newAgent(input: EngineInput, now: number): Agent {
  const start = input.spawn ?? (input.transit === "enter" ? { ...DOOR_POINT } : homeOf(input));
  return {
    id: input.id, pos: { ...start }, path: [], next: 0, mode: "home", act: null, face: 1, speed: START_SPEED, pace: 0, trip: null,
    lastState: null, lastKind: undefined, slot: null, chiefSlot: null, lastTripAt: -Infinity, greetWith: null, greetUntil: 0,
    greetCool: 0, resume: "home", kindChanges: 0, travelled: 0, pathLength: 0, off: { x: 0, y: 0 }, riseUntil: 0, rising: false,
    fiveWith: null, fiveUntil: 0, cheerUntil: 0, seatKey: "", slowSeat: null, slowUntil: 0, stateSince: now, routeKey: "", signature: "",
  };
}

export function startTrip(st: FloorState, agent: Agent, trip: Trip): void {
  endTrip(st, agent);
  agent.trip = trip;
  if (trip.spot.kind !== "buddy" && !trip.spot.id.startsWith("social:") && !trip.spot.id.startsWith("fire:")) st.occupied.set(trip.spot.id, agent.id);
}

export function endTrip(st: FloorState, agent: Agent): void {
  const trip = agent.trip;
  if (!trip) return;
  if (st.occupied.get(trip.spot.id) === agent.id) st.occupied.delete(trip.spot.id);
  if (trip.free || trip.forced) agent.lastTripAt = st.lastStep ?? 0;
  if (trip.forced === "done") st.celebrating.set(agent.id, (st.lastStep ?? 0) + 3_000);
  agent.trip = null;
  if (agent.fiveWith) agent.fiveWith = null;
}

export function stopGreeting(st: FloorState, agent: Agent): void {
  if (agent.mode !== "greet") return;
  const partner = agent.greetWith ? st.agents.get(agent.greetWith) : undefined;
  agent.mode = agent.resume;
  agent.greetWith = null;
  if (partner && partner.greetWith === agent.id) {
    partner.mode = partner.resume;
    partner.greetWith = null;
  }
}

/** The number of members on free trips (the floor lets at most four go at once). */
export function freeTrips(st: FloorState): number {
  let n = 0;
  for (const agent of st.agents.values()) if (agent.trip?.free) n += 1;
  return n;
}
