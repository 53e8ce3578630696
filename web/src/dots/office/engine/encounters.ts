import { unitHash as hash } from "../building/hash";
import { tripAct } from "./acts";
import { byId, CROWD_PX, dist, isIdle, SLEEPY_MS, type Agent, type FloorState } from "./agent";

/*
 * Two members meeting: walkers passing at a talking distance stop to greet
 * (not when a third stands close), and two members celebrating at the same
 * place give each other a high five.
 */

const GREET_COOL_MS = 25_000;
const GREET_SLOT_MS = 15_000;
const FIVE_MS = 1_700;

function mayGreet(st: FloorState, agent: Agent, now: number): boolean {
  const input = st.inputs.get(agent.id);
  if (!input || input.routine || input.chief || input.transit || input.hold) return false;
  if (input.state === "ask" || input.state === "error" || input.state === "queue") return false;
  const forced = agent.trip?.forced;
  if (forced === "fire" || forced === "social" || forced === "touch") return false;
  if (agent.mode === "greet" || agent.fiveWith || now < agent.greetCool) return false;
  if (agent.mode === "home" && (!isIdle(input.state) || input.restMs >= SLEEPY_MS)) return false;
  return true;
}

export function greetings(st: FloorState, now: number): void {
  for (const agent of st.agents.values()) {
    if (agent.mode === "greet" && now >= agent.greetUntil) {
      agent.mode = agent.resume;
      agent.greetWith = null;
    }
  }
  const list = [...st.agents.values()].sort(byId);
  const slot = Math.floor(now / GREET_SLOT_MS);
  for (let i = 0; i < list.length; i += 1) {
    for (let j = i + 1; j < list.length; j += 1) {
      const a = list[i];
      const b = list[j];
      if (a.mode !== "walk" && b.mode !== "walk") continue;
      if (!mayGreet(st, a, now) || !mayGreet(st, b, now)) continue;
      const d = dist(a.pos, b.pos);
      if (d < 98 || d > 122) continue;
      if (thirdNear(st, a, b) || thirdNear(st, b, a)) continue;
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

function thirdNear(st: FloorState, a: Agent, b: Agent): boolean {
  for (const c of st.agents.values()) {
    if (c === a || c === b) continue;
    if (c.mode !== "walk") {
      const shifted = { x: c.pos.x + c.off.x, y: c.pos.y + c.off.y };
      if (dist(c.pos, a.pos) < 78 || dist(shifted, a.pos) < 78) return true;
    }
    if (c.trip && dist(c.trip.spot, a.pos) < CROWD_PX) return true;
  }
  return false;
}

export function highFives(st: FloorState, now: number): void {
  for (const agent of st.agents.values()) {
    if (agent.fiveWith && now >= agent.fiveUntil) {
      agent.fiveWith = null;
      if (agent.mode === "dwell" && agent.trip) agent.act = tripAct(agent.trip);
    }
  }
  const list = [...st.agents.values()].sort(byId);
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
