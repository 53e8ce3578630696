import type { Point } from "../building/layout";
import { byId, dist, type Agent, type EngineInput, type FloorState, type SeatField } from "./agent";
import { CELL, COLS, ROWS, type SeatCosts } from "./path";

/*
 * Seated members as soft obstacles: walkers route round them (a cost field
 * per seat, summed per set of seated members and cached while nobody sits
 * down or gets up) and slow down when their way passes close to one.
 */

const SEAT_NEAR = 106;
const LOOK_AHEAD = 42;

export function refreshSeats(st: FloorState): void {
  const seated = [...st.agents.values()].filter((a) => a.mode === "home").sort(byId);
  const key = seated.map((a) => `${a.id}@${Math.round(a.pos.x)},${Math.round(a.pos.y)}`).join(";");
  if (key === st.seatKey) return;
  st.seatKey = key;
  st.seatSums.clear();
  const fields = new Map<string, SeatField>();
  for (const agent of seated) {
    const fieldKey = `${agent.id}@${Math.round(agent.pos.x)},${Math.round(agent.pos.y)}`;
    fields.set(agent.id, st.seatFields.get(fieldKey) ?? seatField(agent.pos));
  }
  st.seatFields = new Map([...fields].map(([id, field]) => {
    const agent = st.agents.get(id)!;
    return [`${id}@${Math.round(agent.pos.x)},${Math.round(agent.pos.y)}`, field];
  }));
}

export function costsFor(st: FloorState, agent: Agent, dest: Point): SeatCosts | undefined {
  const excluded = new Set([agent.id]);
  if (agent.greetWith) excluded.add(agent.greetWith);
  if (agent.fiveWith) excluded.add(agent.fiveWith);
  if (agent.trip?.spot.id.startsWith("buddy:")) excluded.add(agent.trip.spot.id.slice(6));
  const seated = [...st.agents.values()].filter((a) => a.mode === "home").sort(byId);
  for (const other of seated) if (dist(other.pos, dest) <= 2) excluded.add(other.id);
  const used = seated.filter((a) => !excluded.has(a.id));
  if (used.length === 0) return undefined;
  const key = `${st.seatKey}#${[...excluded].sort().join(",")}`;
  let costs = st.seatSums.get(key);
  if (!costs) {
    const grid = new Float32Array(COLS * ROWS);
    for (const other of used) {
      const field = st.seatFields.get(`${other.id}@${Math.round(other.pos.x)},${Math.round(other.pos.y)}`) ?? seatField(other.pos);
      addField(grid, field);
    }
    costs = { key, grid };
    st.seatSums.set(key, costs);
  }
  return costs;
}

/** The seated member the walker's look-ahead passes near, if any. */
export function seatAhead(st: FloorState, agent: Agent, input: EngineInput): string | null {
  const ahead = pointAlong(agent.path, agent.next, agent.pos, LOOK_AHEAD);
  const partners = new Set([agent.greetWith, agent.fiveWith, input.routineWith, agent.trip?.spot.id.startsWith("buddy:") ? agent.trip.spot.id.slice(6) : null]);
  for (const other of [...st.agents.values()].sort(byId)) {
    if (other.id === agent.id || other.mode !== "home" || partners.has(other.id)) continue;
    if (segmentDistance(other.pos, agent.pos, ahead) < SEAT_NEAR) return other.id;
  }
  return null;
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
