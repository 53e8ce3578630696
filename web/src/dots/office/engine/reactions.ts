import { isWalkable, type Point } from "../building/layout";
import { byId, dist, endTrip, homeOf, isIdle, startTrip, stopGreeting, type Agent, type EngineInput, type FloorState } from "./agent";
import { leaveSocial } from "./social";
import type { TouchMember } from "./touchActions";

/*
 * Members reacting to what happens on the floor: the nearest idle member
 * runs to put out a fire, and members go where the person's touch actions
 * send them.
 */

/**
 * Sends the nearest free idle member to put out a fire; answers its id.
 * `stand`, when walkable, is where the responder stands (beside the desk);
 * else it stands just short of the fire.
 */
export function respondToFire(st: FloorState, errorId: string, point: Point, now: number, origin: Point | null = null, stand: Point | null = null): string | null {
  void origin;
  let best: Agent | null = null;
  let bestD = Infinity;
  for (const agent of [...st.agents.values()].sort(byId)) {
    const input = st.inputs.get(agent.id);
    if (!input || agent.id === errorId || !isIdle(input.state) || input.routine || input.transit) continue;
    const forced = agent.trip?.forced;
    if (forced === "fire" || forced === "cmd" || forced === "touch" || forced === "done") continue;
    if (agent.cheerUntil > now || (st.celebrating.get(agent.id) ?? 0) > now) continue;
    const d = dist(agent.pos, point);
    if (d < bestD) {
      best = agent;
      bestD = d;
    }
  }
  if (!best) return null;
  leaveSocial(st, best.id);
  endTrip(st, best);
  stopGreeting(st, best);
  const given = stand && isWalkable(st.floor, stand) ? stand : null;
  const face = point.x >= (given ?? best.pos).x ? 1 : -1;
  const near = { x: point.x - face * 40, y: point.y };
  const spot = { id: `fire:${errorId}`, kind: "fire", ...(given ?? (isWalkable(st.floor, near) ? near : point)) };
  startTrip(st, best, { spot, dwell: 3_000, arrivedAt: null, forced: "fire", free: false, fireId: errorId, face, act: "extinguish" });
  return best.id;
}

export function touchMembers(st: FloorState, inputs: readonly EngineInput[]): TouchMember[] {
  return inputs.map((input) => {
    const agent = st.agents.get(input.id);
    const pos = agent?.pos ?? homeOf(input);
    return { id: input.id, state: input.state, x: pos.x, y: pos.y, commanded: agent?.trip?.forced === "cmd" };
  });
}

export function planTouch(st: FloorState, now: number, inputs: readonly EngineInput[]): void {
  st.touch.update(now, touchMembers(st, inputs), true);
  for (const input of inputs) {
    const agent = st.agents.get(input.id)!;
    const action = st.touch.get(input.id);
    if (!action) {
      if (agent.trip?.forced === "touch") endTrip(st, agent);
      continue;
    }
    const key = `${action.kind}:${action.start}`;
    if (agent.trip?.touchKey === key) continue;
    leaveSocial(st, input.id);
    const home = homeOf(input);
    const target = action.target ?? (action.kind === "lunch" && input.state === "work" && dist(agent.pos, home) > 3 ? { id: "seat", kind: "seat", ...home } : null);
    const spot = target ?? { id: `here:${input.id}`, kind: "here", x: agent.pos.x, y: agent.pos.y };
    startTrip(st, agent, { spot, dwell: Infinity, arrivedAt: null, forced: "touch", free: false, touchKey: key, act: action.kind });
  }
}
