import type { DotState, OfficeMember } from "../../officeMember";
import { DOOR_POINT, OFFICE_H, OFFICE_W, floorZones, isWalkable, seatSize, type OfficeFloor, type Point } from "./layout";

/*
 * Who sits where: each member gets a floor and a seat from its agent's state.
 * The router's Dot chairs the top floor with its secretary, questions wait on
 * the top floor, work and trouble at the desks, queues, background work and
 * rest in the café. A working member keeps its desk while it comes and goes.
 */

export interface Seat {
  id: string;
  zone: string;
  floor: OfficeFloor;
  /** Normalised position: x / 1664, y / 936. */
  x: number;
  y: number;
  /** Figure width as a fraction of the canvas width. */
  size: number;
}

export type SeatingMember = Pick<OfficeMember, "id" | "state" | "role" | "title" | "cwd" | "background" | "queuePos">;

const ROUTER_ROLE = "korvanetor";
const ASSISTANT = /zeb\s*korv/i;

function folderName(cwd: string): string {
  return (cwd.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "").toLowerCase();
}

function secretaryRank(member: SeatingMember): number {
  const titled = ASSISTANT.test(member.title);
  const folder = folderName(member.cwd) === "zeb-korvane";
  return titled && folder ? 0 : titled ? 1 : folder ? 2 : 3;
}

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

const STATE_PRIORITY: Record<DotState, number> = { ask: 0, error: 1, work: 2, rest: 4, done: 4, queue: 3 };

const overflowGrids = new Map<OfficeFloor, Point[]>();

/** The floor's walkable overflow points, more than 150 px from the door, computed once. */
function overflowGrid(floor: OfficeFloor): Point[] {
  let grid = overflowGrids.get(floor);
  if (!grid) {
    grid = [];
    for (let x = 220; x <= 1500; x += 54) {
      for (let y = 260; y <= 800; y += 54) {
        const p = { x, y };
        if (isWalkable(floor, p) && Math.hypot(x - DOOR_POINT.x, y - DOOR_POINT.y) > 150) grid.push(p);
      }
    }
    overflowGrids.set(floor, grid);
  }
  return grid;
}

/** Gives every member a floor and a seat; prunes the desk map of members no longer present. */
export function assignSeats(members: readonly SeatingMember[], night: boolean, deskMap: Map<string, string>): Seat[] {
  const present = new Set(members.map((m) => m.id));
  for (const id of [...deskMap.keys()]) if (!present.has(id)) deskMap.delete(id);

  const sorted = [...members].sort(byId);
  const chair = sorted.find((m) => m.role === ROUTER_ROLE);
  const secretary = sorted
    .filter((m) => m.role !== ROUTER_ROLE)
    .map((m) => ({ m, rank: secretaryRank(m) }))
    .filter(({ rank }) => rank < 3)
    .sort((a, b) => a.rank - b.rank || byId(a.m, b.m))[0]?.m;
  const isHead = (m: SeatingMember) => m === chair || m === secretary;

  const queuePos = new Map<string, number>();
  members.filter((m) => m.state === "queue" && !isHead(m)).forEach((m, place) => queuePos.set(m.id, m.queuePos ?? place + 1));
  const inputOrder = new Map(members.map((m, index) => [m.id, index]));

  const priority = (m: SeatingMember) =>
    isHead(m) ? -1 : m.state === "queue" ? 3 : m.background && m.state !== "ask" && m.state !== "error" ? 4 : STATE_PRIORITY[m.state];
  const ordered = [...members].sort((a, b) => {
    const diff = priority(a) - priority(b);
    if (diff !== 0) return diff;
    if (a.state === "queue" && b.state === "queue" && !isHead(a) && !isHead(b)) {
      return queuePos.get(a.id)! - queuePos.get(b.id)! || inputOrder.get(a.id)! - inputOrder.get(b.id)!;
    }
    return byId(a, b);
  });

  const floorOf = (m: SeatingMember): OfficeFloor =>
    isHead(m) || m.state === "ask" ? 3 : m.state === "error" ? 2 : m.state === "queue" || m.background ? 1 : m.state === "work" ? 2 : 1;

  const seats: Seat[] = [];
  const taken = new Set<string>();
  const overflowCount = new Map<OfficeFloor, number>();
  const zonesOf = new Map<OfficeFloor, ReturnType<typeof floorZones>>();
  const zones = (floor: OfficeFloor) => {
    let list = zonesOf.get(floor);
    if (!list) zonesOf.set(floor, (list = floorZones(floor, night)));
    return list;
  };
  const free = (floor: OfficeFloor, zone: string) => !taken.has(`${floor}:${zone}`);
  const place = (m: SeatingMember, floor: OfficeFloor, zone: string, x: number, y: number) => {
    taken.add(`${floor}:${zone}`);
    seats.push({ id: m.id, zone, floor, x: x / OFFICE_W, y: y / OFFICE_H, size: seatSize(zone, floor) });
  };

  for (const m of ordered) {
    const floor = floorOf(m);
    const list = zones(floor);
    let zone: string | undefined;
    if (m === chair) zone = "lead";
    else if (m === secretary) zone = "secretary";
    else if (floor === 2) {
      const desks = list.filter((z) => z.name.startsWith("desk"));
      const kept = deskMap.get(m.id);
      if (kept && desks.some((z) => z.name === kept) && free(2, kept)) zone = kept;
      else {
        const remembered = new Set([...deskMap.entries()].filter(([id]) => id !== m.id).map(([, desk]) => desk));
        zone = desks.find((z) => free(2, z.name) && !remembered.has(z.name))?.name;
      }
      if (zone) deskMap.set(m.id, zone);
    } else {
      const prefix = m.state === "ask" ? "approval" : m.state === "queue" ? "queue" : m.background ? "bar" : "sofa";
      zone = list.find((z) => z.name.startsWith(prefix) && free(floor, z.name))?.name;
    }
    if (zone === undefined) zone = list.find((z) => z.name.startsWith(`floor${floor}-extra`) && free(floor, z.name))?.name;
    if (zone !== undefined) {
      const at = list.find((z) => z.name === zone)!;
      place(m, floor, zone, at.x, at.y);
      continue;
    }
    const k = (overflowCount.get(floor) ?? 0) + 1;
    overflowCount.set(floor, k);
    const placed = seats.filter((s) => s.floor === floor).map((s) => ({ x: s.x * OFFICE_W, y: s.y * OFFICE_H }));
    const spacing = (p: Point) => Math.min(Infinity, ...placed.map((s) => Math.max(Math.abs(s.x - p.x), Math.abs(s.y - p.y))));
    const grid = overflowGrid(floor);
    let best = grid.find((p) => spacing(p) >= 128);
    if (!best) {
      for (const p of grid) if (!best || spacing(p) > spacing(best)) best = p;
    }
    const point = best ?? DOOR_POINT;
    place(m, floor, `overflow${k}`, point.x, point.y);
  }
  return seats;
}
