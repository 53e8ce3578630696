import { unitHash as hash, type ToolKind } from "../building/hash";
import { FLOOR_SPOTS, isWalkable, type Point, type Spot } from "../building/layout";
import { byId, CROWD_PX, dist, freeTrips, isIdle, SLEEPY_MS, startTrip, type Agent, type EngineInput, type FloorState } from "./agent";

/*
 * Free trips: now and then a member leaves its seat for a spot of the room
 * that suits what it does (a working member when its tool kind changes or
 * in its slot, an idle one more often), at most four at a time per floor.
 */

const FREE_TRIP_LIMIT = 4;

const WORK_KINDS: Readonly<Record<string, readonly string[]>> = {
  shell: ["rack", "coffee"],
  read: ["shelf"],
  think: ["board", "window", "plant"],
  web: ["window", "lounge"],
  agent: ["meet", "board"],
  type: ["plant", "lounge", "coffee"],
};

export function freeTrip(st: FloorState, agent: Agent, input: EngineInput, now: number, kindBefore: ToolKind | undefined): void {
  const working = input.state === "work";
  const idle = isIdle(input.state);
  if ((!working && !idle) || input.transit || input.routine || input.chief || agent.mode === "greet") return;
  if (idle && input.restMs >= SLEEPY_MS) return;
  if (working && kindBefore !== undefined && input.kind !== undefined && kindBefore !== input.kind) {
    agent.kindChanges += 1;
    const n = agent.kindChanges;
    if (!agent.trip && now - agent.lastTripAt >= 90_000 && freeTrips(st) < FREE_TRIP_LIMIT && hash(input.id, n, "kc") < 0.35) {
      const kinds = WORK_KINDS[input.kind] ?? WORK_KINDS.type;
      const kind = kinds[Math.floor(hash(input.id, n, "kk") * kinds.length)];
      const spot = pickSpot(st, kind, agent, `kc-${n}`, false);
      if (spot) startTrip(st, agent, { spot, dwell: 8_000 + Math.floor(9_000 * hash(input.id, n, "kd")), arrivedAt: null, forced: null, free: true });
    }
  }
  const period = working ? 150_000 + Math.floor(110_000 * hash(input.id, "slot-w")) : 28_000 + Math.floor(40_000 * hash(input.id, "slot-r"));
  const slot = Math.floor((now + Math.floor(hash(input.id, "off") * period)) / period);
  const before = agent.slot;
  agent.slot = slot;
  if (before === null || before === slot || agent.trip) return;
  if (freeTrips(st) >= FREE_TRIP_LIMIT) return;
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
  const spot = pickSpot(st, kind, agent, String(slot), false);
  if (spot) startTrip(st, agent, { spot, dwell: 7_000 + Math.floor(14_000 * hash(input.id, slot, "dwell")), arrivedAt: null, forced: null, free: true });
}

function crowded(st: FloorState, point: Point, walker: string, buddy: string | null): boolean {
  for (const other of st.agents.values()) {
    if (other.id === walker || other.id === buddy) continue;
    if (dist(other.pos, point) < CROWD_PX) return true;
    if (other.trip && dist(other.trip.spot, point) < CROWD_PX) return true;
  }
  return false;
}

export function pickSpot(st: FloorState, kind: string, agent: Agent, slotKey: string, forced: boolean): Spot | null {
  if (kind === "buddy") {
    const near = [...st.agents.values()].filter((a) => a.id !== agent.id)
      .sort((a, b) => dist(a.pos, agent.pos) - dist(b.pos, agent.pos) || byId(a, b)).slice(0, 3);
    if (near.length === 0) return null;
    const buddy = near[Math.floor(hash(agent.id, slotKey, "buddy") * near.length)];
    const x = agent.pos.x <= buddy.pos.x ? buddy.pos.x - 98 : buddy.pos.x + 98;
    const point = { x, y: buddy.pos.y + 6 };
    if (!isWalkable(st.floor, point) || crowded(st, point, agent.id, buddy.id)) return null;
    return { id: `buddy:${buddy.id}`, kind: "buddy", ...point };
  }
  const free = FLOOR_SPOTS[st.floor].filter((s) => s.kind === kind && !st.occupied.has(s.id));
  const open = free.filter((s) => !crowded(st, s, agent.id, null));
  const pool = open.length > 0 ? open : forced ? free : [];
  if (pool.length === 0) return null;
  return pool[Math.floor(hash(agent.id, slotKey, "spot") * pool.length)];
}
