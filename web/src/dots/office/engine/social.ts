import { unitHash as hash } from "../building/hash";
import type { Point } from "../building/layout";
import { CROWD_PX, dist, endTrip, isIdle, startTrip, stopGreeting, type Agent, type EngineInput, type FloorState, type SocialActivity } from "./agent";

/*
 * Social activities of idle members: coffee chats, board games at the game
 * table, paper planes, and claps for a member that just finished. At most
 * two run on a floor at once; an activity ends when any of its members is
 * no longer idle, is busy, or was taken out by the person.
 */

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

export function busy(st: FloorState, agent: Agent, input: EngineInput, now: number): boolean {
  const forced = agent.trip?.forced;
  return !!input.routine || !!input.transit || (!!forced && forced !== "social") || agent.cheerUntil > now
    || (st.celebrating.get(agent.id) ?? 0) > now;
}

function tableTaken(st: FloorState): boolean {
  const table = GAME_TABLE[st.floor];
  if (!table) return false;
  const players = new Set(st.social.filter((a) => a.kind === "board").flatMap((a) => a.members));
  for (const agent of st.agents.values()) {
    if (players.has(agent.id)) continue;
    const p = agent.pos;
    if (p.x >= table[0] && p.x <= table[2] && p.y >= table[1] && p.y <= table[3]) return true;
  }
  return false;
}

export function planSocial(st: FloorState, now: number, inputs: readonly EngineInput[]): void {
  const anyIdle = inputs.some((input) => isIdle(input.state));
  if (st.socialSince === null && anyIdle) st.socialSince = now;
  const tableBusy = tableTaken(st);
  st.social = st.social.filter((activity) => {
    const ok = activity.members.every((id, i) => {
      const input = st.inputs.get(id);
      const agent = st.agents.get(id);
      return !!input && !!agent && isIdle(input.state) && input.state === activity.states[i] && !busy(st, agent, input, now) && !st.cancelled.has(id);
    }) && !(activity.kind === "board" && tableBusy)
      && (activity.startAt === null ? now - activity.createdAt < 60_000 : now - activity.startAt < activity.duration);
    if (!ok) for (const id of activity.members) endSocialTrip(st, id, activity.id);
    return ok;
  });
  for (const activity of st.social) {
    if (activity.startAt !== null) continue;
    const all = activity.members.every((id) => {
      const agent = st.agents.get(id);
      return agent?.mode === "dwell" && agent.trip?.socialId === activity.id;
    });
    if (all) activity.startAt = now;
  }
  for (const id of [...st.cancelled]) {
    const input = st.inputs.get(id);
    if (!input || !isIdle(input.state)) st.cancelled.delete(id);
  }
  const inActivity = new Set(st.social.flatMap((a) => a.members));
  const candidates = inputs.filter((input) => isIdle(input.state) && !busy(st, st.agents.get(input.id)!, input, now)
    && !st.cancelled.has(input.id) && !inActivity.has(input.id)).map((input) => input.id);
  for (const subject of st.justCelebrated) {
    if (st.social.length >= 2) break;
    const from = st.agents.get(subject)!;
    const near = candidates.filter((id) => !inActivity.has(id) && dist(st.agents.get(id)!.pos, from.pos) <= 330)
      .sort((a, b) => dist(st.agents.get(a)!.pos, from.pos) - dist(st.agents.get(b)!.pos, from.pos) || (a < b ? -1 : 1)).slice(0, 2);
    if (near.length === 0) continue;
    const id = `relay:${now}:${near.join(",")}`;
    addActivity(st, { id, kind: "relay", members: near, states: near.map((m) => st.inputs.get(m)!.state),
      targets: near.map((m) => ({ ...st.agents.get(m)!.pos })), createdAt: now, startAt: now, duration: 2_400,
      winner: near[Math.floor(hash("dots-social", id, "winner") * near.length)], subject }, inActivity);
  }
  if (st.socialSince === null) return;
  for (const kind of ["coffee", "board", "plane"] as const) {
    const length = kind === "plane" ? 210_000 : 240_000;
    const period = Math.floor((now - st.socialSince) / length);
    const seen = st.socialSlots.get(kind);
    if (seen === undefined) {
      st.socialSlots.set(kind, period);
      continue;
    }
    if (period === seen || st.social.length >= 2 || st.social.some((a) => a.kind === kind)) continue;
    const free = candidates.filter((id) => !inActivity.has(id));
    if (free.length < 2) continue;
    if (kind === "board" && (tableBusy || st.social.some((a) => a.kind === "board"))) continue;
    st.socialSlots.set(kind, period);
    if (hash("dots-social", kind, period, "start") > 0.7) continue;
    const made = makeActivity(st, kind, period, free, now);
    if (made) addActivity(st, made, inActivity);
  }
  for (const activity of st.social) socialTrips(st, activity, now);
}

function makeActivity(st: FloorState, kind: "coffee" | "board" | "plane", period: number, free: string[], now: number): SocialActivity | null {
  const posOf = (id: string) => st.agents.get(id)!.pos;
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
    const points = (COFFEE_POINTS[st.floor] ?? []).filter((p) => ![...st.agents.values()].some((a) => {
      const input = st.inputs.get(a.id)!;
      const taken = !isIdle(input.state) || busy(st, a, input, now) || st.social.some((s) => s.members.includes(a.id));
      return taken && dist(a.pos, p) < CROWD_PX;
    }));
    if (points.length < 2) return null;
    const n = Math.min(free.length, points.length, 2 + Math.floor(3 * hash("dots-social", "coffee", period, "count")));
    members = [...free].sort((a, b) => dist(posOf(a), points[0]) - dist(posOf(b), points[0]) || (a < b ? -1 : 1)).slice(0, n);
    targets = points.slice(0, n);
    duration = 60_000 + Math.floor(60_001 * hash("dots-social", "coffee", period, "length"));
  } else {
    const points = BOARD_POINTS[st.floor];
    if (!points) return null;
    members = [...free].sort((a, b) => dist(posOf(a), points[0]) - dist(posOf(b), points[0]) || (a < b ? -1 : 1)).slice(0, 2);
    targets = [...points];
    duration = 28_000;
  }
  const id = `${kind}:${period}:${members.join(",")}`;
  return {
    id, kind, members, states: members.map((m) => st.inputs.get(m)!.state), targets, createdAt: now,
    startAt: kind === "plane" ? now : null, duration, winner: members[Math.floor(hash("dots-social", id, "winner") * members.length)],
  };
}

function addActivity(st: FloorState, activity: SocialActivity, inActivity: Set<string>): void {
  st.social.push(activity);
  for (const id of activity.members) inActivity.add(id);
}

function socialTrips(st: FloorState, activity: SocialActivity, now: number): void {
  activity.members.forEach((id, i) => {
    const agent = st.agents.get(id);
    if (!agent) return;
    const next = st.agents.get(activity.members[(i + 1) % activity.members.length]);
    const target = activity.targets[i];
    const face = next && next !== agent ? (activity.targets[(i + 1) % activity.targets.length].x >= target.x ? 1 : -1) : agent.face;
    const act = socialAct(activity, id, i, now);
    if (agent.trip?.socialId !== activity.id) {
      endTrip(st, agent);
      stopGreeting(st, agent);
      startTrip(st, agent, { spot: { id: `social:${activity.id}:${i}`, kind: "social", ...target }, dwell: Infinity, arrivedAt: null,
        forced: "social", free: false, socialId: activity.id, act, face });
    } else {
      agent.trip.act = act;
      if (agent.mode === "dwell") agent.act = act;
    }
  });
}

function endSocialTrip(st: FloorState, id: string, activityId: string): void {
  const agent = st.agents.get(id);
  if (agent?.trip?.socialId === activityId) endTrip(st, agent);
}

export function leaveSocial(st: FloorState, id: string): void {
  const activity = st.social.find((a) => a.members.includes(id));
  if (!activity) return;
  st.social = st.social.filter((a) => a !== activity);
  for (const member of activity.members) endSocialTrip(st, member, activity.id);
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
