import { unitHash as hash } from "../building/hash";
import { DOOR_POINT, isWalkable, wallDistance, type Point } from "../building/layout";
import { tripAct } from "./acts";
import { byId, dist, endTrip, homeOf, type Agent, type EngineInput, type FloorState, type Mode } from "./agent";
import { findPath } from "./path";
import { costsFor, seatAhead } from "./seating";

/*
 * Walking: a member follows its path to the trip's spot or back to its seat,
 * rising from the chair first, slowing past seated members, and making way
 * for others (an offset from its path that never reaches into furniture).
 */

const RISE_MS = 460;
const SLOW_MS = 1_500;
const SLOW_FACTOR = 0.35;

function pathLength(path: readonly Point[]): number {
  let total = 0;
  for (let i = 1; i < path.length; i += 1) total += dist(path[i - 1], path[i]);
  return total;
}

export function walk(st: FloorState, agent: Agent, input: EngineInput, now: number, dt: number): void {
  const home = homeOf(input);
  const trip = agent.trip;
  const exiting = input.transit === "exit";
  const dest = exiting ? DOOR_POINT : trip ? trip.spot : home;
  const routeKey = exiting ? "floor-exit" : trip ? `trip:${trip.spot.id}:${Math.round(dest.x)},${Math.round(dest.y)}`
    : `home:${Math.round(1000 * input.homeX)},${Math.round(1000 * input.homeY)}`;
  const moving = agent.mode === "walk" || (agent.mode === "greet" && agent.resume === "walk");
  if (routeKey !== agent.routeKey || (moving && agent.seatKey !== st.seatKey)) {
    const fresh = routeKey !== agent.routeKey;
    agent.routeKey = routeKey;
    agent.seatKey = st.seatKey;
    agent.path = dist(agent.pos, dest) < 3 ? [agent.pos, { ...dest }] : findPath(st.floor, agent.pos, dest, costsFor(st, agent, dest));
    agent.next = 1;
    agent.pathLength = pathLength(agent.path);
    if (fresh) {
      agent.travelled = 0;
      agent.speed = 66 + 46 * hash(agent.id, routeKey, "speed");
    }
    let mode: Mode;
    if (agent.pathLength < 3) {
      mode = trip ? "dwell" : "home";
      if (trip && trip.arrivedAt === null) arrive(st, agent, now);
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
    if (trip.forced === "fire" && trip.fireId) st.extinguished.push(trip.fireId);
    endTrip(st, agent);
    return;
  }
  if (agent.mode !== "walk") {
    agent.pace = 0;
    return;
  }
  const remaining = Math.max(0, agent.pathLength - agent.travelled);
  let pace = agent.speed * Math.min(1, 0.3 + 0.7 * Math.min(agent.travelled / 60, remaining / 90));
  const seat = seatAhead(st, agent, input);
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
      arrive(st, agent, now);
    } else {
      // At the end of the path: its seat, or the lift door it waits at. Put
      // back at its seat, a member leaving the floor would never be seen at
      // the door when the last step reaches it in one frame.
      agent.mode = "home";
      agent.pos = { ...dest };
    }
    agent.pace = 0;
  }
}

export function arrive(st: FloorState, agent: Agent, now: number): void {
  const trip = agent.trip!;
  trip.arrivedAt = now;
  agent.act = tripAct(trip);
  if (trip.face !== undefined) agent.face = trip.face;
  else if ((trip.spot.kind === "front" || trip.spot.kind === "coffee") && trip.forced !== "social") agent.face = 1;
  if (trip.forced === "touch") st.touch.arrive(agent.id, now);
}

export function yielding(st: FloorState, dt: number): void {
  const list = [...st.agents.values()].sort(byId);
  const asking = (a: Agent) => a.mode === "dwell" && st.inputs.get(a.id)?.state === "ask";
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
      while ((target.x !== 0 || target.y !== 0) && !isWalkable(st.floor, { x: agent.pos.x + target.x, y: agent.pos.y + target.y })) {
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
    const room = Math.max(0, wallDistance(st.floor, agent.pos) - 0.1);
    const length = Math.hypot(agent.off.x, agent.off.y);
    if (length > room) agent.off = room > 0 ? { x: (agent.off.x * room) / length, y: (agent.off.y * room) / length } : { x: 0, y: 0 };
    if (Math.hypot(agent.off.x, agent.off.y) < 0.05) agent.off = { x: 0, y: 0 };
  }
}

export function gazeOf(st: FloorState, agent: Agent): number {
  let best: Agent | null = null;
  let bestD = 180;
  for (const other of st.agents.values()) {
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
