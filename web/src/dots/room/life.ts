import { furnitureDef, type OwnedSet } from "./catalog";
import {
  ROOM_CELLS,
  blockedCells,
  cellKey,
  findGridPath,
  footprintOf,
  inRoom,
  isWallPlacement,
  rotationOf,
  visibleItems,
  type Cell,
  type Placement,
  type RoomLayout,
} from "./layout";

/*
 * The Dot's life in its room: where it goes, how it walks there, what it
 * does on arrival, and keyboard walking. Pure functions over plain records;
 * every random draw comes from the context's `rnd`.
 */

export type RoomPose = "stand" | "walk" | "sit" | "lie" | "work" | "look" | "play";

export interface Point {
  x: number;
  y: number;
}

export interface RoomRoute {
  pts: Point[];
  len: number[];
  total: number;
}

export interface RoomTarget {
  pose: RoomPose;
  at: Point;
  heading: number;
  lift: number;
  approach: Cell;
  id?: string;
  item?: string;
}

export interface RoomLife {
  pos: Point;
  heading: number;
  pose: RoomPose;
  lift: number;
  route: RoomRoute | null;
  s: number;
  goal: RoomTarget | null;
  exit: Cell | null;
  wait: number;
  phase: number;
  using: string | null;
}

export interface RoomContext {
  layout: RoomLayout;
  owned: OwnedSet;
  working: boolean;
  rnd: () => number;
}

export const WALK_SPEED = 1.4;
const STRIDE = 0.9;
const KEY_MARGIN = 0.3;
const TAU = 2 * Math.PI;

interface Spot {
  u: number;
  v: number;
  lift: number;
  turn?: number;
}

const SPOTS: Readonly<Record<string, readonly Spot[]>> = {
  chair: [{ u: 0.5, v: 0.5, lift: 0.45 }],
  sofa: [
    { u: 0.55, v: 0.55, lift: 0.4 },
    { u: 1.45, v: 0.55, lift: 0.4 },
  ],
  beanbag: [{ u: 0.5, v: 0.55, lift: 0.26 }],
  bed: [{ u: 1, v: 1.8, lift: 0.52 }],
  hammock: [{ u: 1, v: 0.5, lift: 0.36, turn: Math.PI / 2 }],
};

const POSES: Readonly<Record<string, RoomPose>> = {
  desk: "work",
  dual_desk: "work",
  aquarium: "look",
  telescope: "look",
  bookshelf: "look",
  fireplace: "look",
  server_rack: "look",
  window: "look",
  whiteboard: "look",
  wall_frame: "look",
  trophy_shelf: "look",
  coffee_machine: "play",
  arcade: "play",
  piano: "play",
  golden_keyboard: "play",
};

const own = <T,>(table: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

/** The pose a Dot takes at an item, or undefined when it does not use it. */
export function itemUse(itemId: string): RoomPose | undefined {
  const spots = own(SPOTS, itemId);
  if (spots) return furnitureDef(itemId)?.seat === "lie" ? "lie" : "sit";
  return own(POSES, itemId);
}

export const KEY_DIRECTIONS: Readonly<Record<string, Point>> = {
  arrowup: { x: -1, y: 0 },
  w: { x: -1, y: 0 },
  arrowdown: { x: 1, y: 0 },
  s: { x: 1, y: 0 },
  arrowright: { x: 0, y: 1 },
  d: { x: 0, y: 1 },
  arrowleft: { x: 0, y: -1 },
  a: { x: 0, y: -1 },
};

const centre = (c: Cell): Point => ({ x: c.x + 0.5, y: c.y + 0.5 });
const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const cellOf = (p: Point): Cell => ({ x: Math.floor(p.x), y: Math.floor(p.y) });

/** Cells just outside the footprint on its front side, inside the room. */
export function frontCells(p: Placement): Cell[] {
  if (isWallPlacement(p)) return [];
  const { w, d } = footprintOf(p);
  const cells: Cell[] = [];
  const r = rotationOf(p);
  if (r === 0) for (let y = p.y; y < p.y + d; y += 1) cells.push({ x: p.x + w, y });
  if (r === 1) for (let x = p.x; x < p.x + w; x += 1) cells.push({ x, y: p.y + d });
  if (r === 2) for (let y = p.y; y < p.y + d; y += 1) cells.push({ x: p.x - 1, y });
  if (r === 3) for (let x = p.x; x < p.x + w; x += 1) cells.push({ x, y: p.y - 1 });
  return cells.filter((c) => inRoom(c.x, c.y));
}

/** Cells touching the footprint along an edge, by x then y, inside the room. */
export function ringCells(p: Placement): Cell[] {
  if (isWallPlacement(p)) return [];
  const { w, d } = footprintOf(p);
  const cells: Cell[] = [];
  for (let y = p.y; y < p.y + d; y += 1) cells.push({ x: p.x - 1, y }, { x: p.x + w, y });
  for (let x = p.x; x < p.x + w; x += 1) cells.push({ x, y: p.y - 1 }, { x, y: p.y + d });
  return cells.filter((c) => inRoom(c.x, c.y)).sort((a, b) => a.x - b.x || a.y - b.y);
}

function covers(p: Placement, c: Cell): boolean {
  if (isWallPlacement(p)) return false;
  const { w, d } = footprintOf(p);
  return c.x >= p.x && c.x < p.x + w && c.y >= p.y && c.y < p.y + d;
}

function nearestCell(cells: Cell[], to: Point): Cell | undefined {
  let best: Cell | undefined;
  let bestDist = Infinity;
  for (const c of cells) {
    const d = dist(centre(c), to);
    if (d < bestDist) {
      best = c;
      bestDist = d;
    }
  }
  return best;
}

/** The targets one placement offers (none when the Dot does not use the item). */
export function itemTargets(p: Placement, blocked: ReadonlySet<string>): RoomTarget[] {
  const def = furnitureDef(p.item);
  const pose = itemUse(p.item);
  if (!def || !pose) return [];
  const free = (c: Cell) => !blocked.has(cellKey(c.x, c.y));
  const tag = { id: p.id, item: p.item };
  if (isWallPlacement(p)) {
    const targets: RoomTarget[] = [];
    for (let slot = p.pos; slot < p.pos + def.w; slot += 1) {
      const cell = p.wall === "L" ? { x: slot, y: 0 } : { x: 0, y: slot };
      if (!inRoom(cell.x, cell.y) || !free(cell)) continue;
      const at = p.wall === "L" ? { x: cell.x + 0.5, y: cell.y + 0.5 - 0.15 } : { x: cell.x + 0.5 - 0.15, y: cell.y + 0.5 };
      targets.push({ pose, at, heading: p.wall === "L" ? -Math.PI / 2 : Math.PI, lift: 0, approach: cell, ...tag });
    }
    return targets;
  }
  const a = (rotationOf(p) * Math.PI) / 2;
  const spots = own(SPOTS, p.item);
  const front = frontCells(p).filter(free);
  if (spots) {
    const { w: W, d: D } = footprintOf(p);
    const ring = ringCells(p).filter(free);
    const targets: RoomTarget[] = [];
    for (const spot of spots) {
      const du = spot.u - def.w / 2;
      const dv = spot.v - def.d / 2;
      const at = {
        x: p.x + W / 2 + (-du * Math.sin(a) + dv * Math.cos(a)),
        y: p.y + D / 2 + (du * Math.cos(a) + dv * Math.sin(a)),
      };
      const approach = nearestCell(front, at) ?? nearestCell(ring, at);
      if (!approach) continue;
      targets.push({ pose, at, heading: a + (spot.turn ?? 0), lift: spot.lift, approach, ...tag });
    }
    return targets;
  }
  const heading = a + Math.PI;
  return front.map((cell) => ({
    pose,
    at: { x: cell.x + 0.5 + 0.12 * Math.cos(heading), y: cell.y + 0.5 + 0.12 * Math.sin(heading) },
    heading,
    lift: 0,
    approach: cell,
    ...tag,
  }));
}

function freeCells(blocked: ReadonlySet<string>): Cell[] {
  const cells: Cell[] = [];
  for (let x = 0; x < ROOM_CELLS; x += 1) for (let y = 0; y < ROOM_CELLS; y += 1) if (!blocked.has(cellKey(x, y))) cells.push({ x, y });
  return cells;
}

const pick = <T,>(list: readonly T[], rnd: () => number): T => list[Math.min(list.length - 1, Math.floor(rnd() * list.length))];

export function chooseTarget(layout: RoomLayout, owned: OwnedSet, rnd: () => number, working: boolean): RoomTarget {
  const visible = visibleItems(layout, owned);
  const blocked = blockedCells(layout, owned);
  if (working) {
    const desks = visible.filter((p) => !isWallPlacement(p) && itemUse(p.item) === "work");
    for (const desk of desks) {
      const facing = (rotationOf(desk) * Math.PI) / 2 + Math.PI;
      for (const cell of frontCells(desk)) {
        const seat = visible.find((p) => !isWallPlacement(p) && furnitureDef(p.item)?.kind === "floor" && furnitureDef(p.item)?.seat === "sit" && covers(p, cell));
        const first = seat ? itemTargets(seat, blocked)[0] : undefined;
        if (!first) continue;
        const at = { x: cell.x + 0.5 + 0.05 * Math.cos(facing), y: cell.y + 0.5 + 0.05 * Math.sin(facing) };
        return { ...first, pose: "work", heading: facing, at };
      }
    }
    for (const desk of desks) {
      const first = itemTargets(desk, blocked)[0];
      if (first) return { ...first, pose: "work" };
    }
  }
  const targets = visible.flatMap((p) => itemTargets(p, blocked)).filter((t) => t.pose !== "work");
  if (targets.length > 0 && rnd() < 0.55) return pick(targets, rnd);
  const cells = freeCells(blocked);
  const cell = cells.length > 0 ? pick(cells, rnd) : { x: 4, y: 4 };
  return { pose: "stand", at: centre(cell), heading: rnd() * TAU, lift: 0, approach: cell };
}

export function restAt(target: RoomTarget, rnd: () => number): RoomLife {
  return {
    pos: { ...target.at },
    heading: target.heading,
    pose: target.pose,
    lift: target.lift,
    route: null,
    s: 0,
    goal: null,
    exit: target.lift > 0 ? { ...target.approach } : null,
    wait: 3 + 5 * rnd(),
    phase: 0,
    using: target.id ?? null,
  };
}

export function startLife(ctx: RoomContext): RoomLife {
  return restAt(chooseTarget(ctx.layout, ctx.owned, ctx.rnd, ctx.working), ctx.rnd);
}

const EPS = 1e-6;

function roundCorners(pts: Point[]): Point[] {
  if (pts.length < 3) return pts;
  const kept: Point[] = [pts[0]];
  const keep = (p: Point) => {
    if (dist(p, kept[kept.length - 1]) >= EPS) kept.push(p);
  };
  for (let i = 1; i < pts.length - 1; i += 1) {
    const [prev, at, next] = [pts[i - 1], pts[i], pts[i + 1]];
    const inX = at.x - prev.x;
    const inY = at.y - prev.y;
    const outX = next.x - at.x;
    const outY = next.y - at.y;
    const inLen = Math.hypot(inX, inY);
    const outLen = Math.hypot(outX, outY);
    if (inLen <= EPS || outLen <= EPS || Math.abs(inX * outY - inY * outX) <= EPS) {
      keep(at);
      continue;
    }
    const r = Math.min(0.3, inLen / 2, outLen / 2);
    const p0 = { x: at.x - (inX / inLen) * r, y: at.y - (inY / inLen) * r };
    const p2 = { x: at.x + (outX / outLen) * r, y: at.y + (outY / outLen) * r };
    for (let k = 0; k <= 6; k += 1) {
      const t = k / 6;
      const u = 1 - t;
      keep({ x: u * u * p0.x + 2 * u * t * at.x + t * t * p2.x, y: u * u * p0.y + 2 * u * t * at.y + t * t * p2.y });
    }
  }
  keep(pts[pts.length - 1]);
  return kept;
}

function routeOf(pts: Point[]): RoomRoute {
  const len = [0];
  for (let i = 1; i < pts.length; i += 1) len.push(len[i - 1] + dist(pts[i - 1], pts[i]));
  return { pts, len, total: len[len.length - 1] };
}

/** Sets the life walking to `target`, or leaves it in place a little while when the target cannot be reached. */
export function planRoute(life: RoomLife, target: RoomTarget, ctx: RoomContext): RoomLife {
  const pts: Point[] = [{ ...life.pos }];
  let start: Cell;
  if (life.lift > 0 && life.exit) {
    start = life.exit;
    pts.push(centre(life.exit));
  } else {
    start = cellOf(life.pos);
  }
  const path = findGridPath(blockedCells(ctx.layout, ctx.owned), start, target.approach);
  if (!path) {
    return { ...life, route: null, goal: null, s: 0, pose: life.pose === "walk" ? "stand" : life.pose, wait: 1 + 2 * ctx.rnd() };
  }
  for (const cell of path) pts.push(centre(cell));
  if (dist(target.at, pts[pts.length - 1]) > 0.001) pts.push({ ...target.at });
  const route = routeOf(roundCorners(pts));
  if (route.total < 0.001) return restAt(target, ctx.rnd);
  return { ...life, route, s: 0, goal: target, pose: "walk", lift: 0, exit: null, using: null };
}

/** a turned toward b, by the shorter way round, at a rate that settles in about a tenth of a second. */
export function turnToward(a: number, b: number, dt: number): number {
  let d = (((b - a) % TAU) + TAU) % TAU;
  if (d > Math.PI) d -= TAU;
  return a + d * Math.min(1, 10 * dt);
}

const stride = (dt: number) => (WALK_SPEED * dt * TAU) / STRIDE;

export function stepLife(life: RoomLife, dt: number, ctx: RoomContext): RoomLife {
  if (life.route && life.goal) {
    const { pts, len, total } = life.route;
    const s = life.s + WALK_SPEED * dt;
    if (s >= total) return restAt(life.goal, ctx.rnd);
    let i = 1;
    while (i < len.length - 1 && len[i] < s) i += 1;
    const from = pts[i - 1];
    const to = pts[i];
    const segment = len[i] - len[i - 1];
    const f = segment > 0 ? (s - len[i - 1]) / segment : 0;
    const pos = { x: from.x + (to.x - from.x) * f, y: from.y + (to.y - from.y) * f };
    const heading = turnToward(life.heading, Math.atan2(to.y - from.y, to.x - from.x), dt);
    return { ...life, s, pos, heading, phase: life.phase + stride(dt) };
  }
  const rested: RoomLife = { ...life, pose: life.pose === "walk" ? "stand" : life.pose, wait: life.wait - dt };
  if (rested.wait > 0) return rested;
  const target = chooseTarget(ctx.layout, ctx.owned, ctx.rnd, ctx.working);
  return planRoute({ ...rested, wait: 0 }, target, ctx);
}

function collides(p: Point, blocked: ReadonlySet<string>): boolean {
  const edge = ROOM_CELLS - KEY_MARGIN;
  if (p.x < KEY_MARGIN || p.y < KEY_MARGIN || p.x > edge || p.y > edge) return true;
  for (let x = Math.floor(p.x - KEY_MARGIN); x <= Math.floor(p.x + KEY_MARGIN); x += 1) {
    for (let y = Math.floor(p.y - KEY_MARGIN); y <= Math.floor(p.y + KEY_MARGIN); y += 1) {
      if (!blocked.has(cellKey(x, y))) continue;
      const nx = Math.min(Math.max(p.x, x), x + 1);
      const ny = Math.min(Math.max(p.y, y), y + 1);
      if (Math.hypot(p.x - nx, p.y - ny) < KEY_MARGIN) return true;
    }
  }
  return false;
}

/** One step of walking by the held keys; `dir` is the sum of their `KEY_DIRECTIONS`. */
export function stepWalkKeys(life: RoomLife, dir: Point, dt: number, ctx: RoomContext): RoomLife {
  let current = life;
  if (current.lift > 0 && current.exit) current = { ...current, pos: centre(current.exit), lift: 0, exit: null };
  const length = Math.hypot(dir.x, dir.y);
  if (length < EPS) return current.pose === "walk" ? { ...current, pose: "stand" } : current;
  const blocked = blockedCells(ctx.layout, ctx.owned);
  const step = (WALK_SPEED * dt) / Math.max(1, length);
  let pos = current.pos;
  const alongX = { x: pos.x + dir.x * step, y: pos.y };
  if (!collides(alongX, blocked)) pos = alongX;
  const alongY = { x: pos.x, y: pos.y + dir.y * step };
  if (!collides(alongY, blocked)) pos = alongY;
  return {
    ...current,
    pos,
    heading: turnToward(current.heading, Math.atan2(dir.y, dir.x), dt),
    pose: "walk",
    route: null,
    goal: null,
    using: null,
    wait: 4,
    phase: current.phase + stride(dt),
  };
}

const isWalking = (life: RoomLife) => life.route !== null && life.goal !== null;

/** Makes a resting Dot pick a new target at its next step; a walking one walks on. */
export function wakeLife(life: RoomLife): RoomLife {
  return isWalking(life) ? life : { ...life, wait: 0 };
}

/** The target a tap on a placed item sends the Dot to, or null. */
export function tapItemTarget(layout: RoomLayout, owned: OwnedSet, placementId: string, pos: Point): RoomTarget | null {
  const p = visibleItems(layout, owned).find((entry) => entry.id === placementId);
  if (!p) return null;
  const blocked = blockedCells(layout, owned);
  const targets = itemTargets(p, blocked);
  if (targets.length > 0) {
    return targets.reduce((best, t) => (dist(t.at, pos) < dist(best.at, pos) ? t : best));
  }
  if (isWallPlacement(p)) return null;
  const cell = nearestCell(ringCells(p).filter((c) => !blocked.has(cellKey(c.x, c.y))), pos);
  if (!cell) return null;
  const { w, d } = footprintOf(p);
  const at = centre(cell);
  return {
    pose: "stand",
    at,
    heading: Math.atan2(p.y + d / 2 - at.y, p.x + w / 2 - at.x),
    lift: 0,
    approach: cell,
    id: p.id,
    item: p.item,
  };
}

/** The target a tap on the floor sends the Dot to, or null for a cell outside the room or blocked. */
export function tapFloorTarget(layout: RoomLayout, owned: OwnedSet, life: RoomLife, cell: Cell): RoomTarget | null {
  if (!inRoom(cell.x, cell.y) || blockedCells(layout, owned).has(cellKey(cell.x, cell.y))) return null;
  return { pose: "stand", at: centre(cell), heading: life.heading, lift: 0, approach: { ...cell } };
}

function wallOverCell(layout: RoomLayout, owned: OwnedSet, cell: Cell): boolean {
  return visibleItems(layout, owned).some((p) => {
    if (!isWallPlacement(p) || p.h !== 0) return false;
    const w = furnitureDef(p.item)?.w ?? 1;
    const slot = p.wall === "L" ? (cell.y === 0 ? cell.x : -1) : cell.x === 0 ? cell.y : -1;
    return slot >= p.pos && slot < p.pos + w;
  });
}

/** Where the Dot waits while the room is decorated: a free cell out of the way, or null. */
export function editStartLife(ctx: RoomContext): RoomLife | null {
  const blocked = blockedCells(ctx.layout, ctx.owned);
  const isBlocked = (x: number, y: number) => blocked.has(cellKey(x, y));
  let best: Cell | null = null;
  let bestScore = Infinity;
  for (const cell of freeCells(blocked)) {
    const { x, y } = cell;
    const score =
      120 * [isBlocked(x - 1, y), isBlocked(x, y - 1), isBlocked(x - 1, y - 1)].filter(Boolean).length +
      100 * Math.min(x, y) +
      4 * (7 - Math.abs(x - y)) +
      (wallOverCell(ctx.layout, ctx.owned, cell) ? 50 : 0) +
      (x > y ? 1 : 0);
    if (score < bestScore) {
      best = cell;
      bestScore = score;
    }
  }
  if (!best) return null;
  return {
    pos: centre(best),
    heading: Math.PI / 4,
    pose: "stand",
    lift: 0,
    route: null,
    s: 0,
    goal: null,
    exit: null,
    wait: 3,
    phase: 0,
    using: null,
  };
}

/** Brings a life in line with a changed layout or owned set. */
export function reconcileLife(life: RoomLife | null, ctx: RoomContext, editing: boolean): RoomLife | null {
  const blocked = blockedCells(ctx.layout, ctx.owned);
  const visibleIds = new Set(visibleItems(ctx.layout, ctx.owned).map((p) => p.id));
  if (editing) {
    if (!life || isWalking(life) || life.lift > 0) return editStartLife(ctx);
    const cell = cellOf(life.pos);
    if (blocked.has(cellKey(cell.x, cell.y)) || wallOverCell(ctx.layout, ctx.owned, cell)) return editStartLife(ctx);
    return life;
  }
  if (!life) return startLife(ctx);
  if (life.using !== null && !visibleIds.has(life.using)) return startLife(ctx);
  if (isWalking(life)) {
    const goal = life.goal!;
    if (goal.id !== undefined && !visibleIds.has(goal.id)) return startLife(ctx);
    if (blocked.has(cellKey(goal.approach.x, goal.approach.y))) return startLife(ctx);
    return life;
  }
  if (life.using === null && life.lift === 0) {
    const cell = cellOf(life.pos);
    if (blocked.has(cellKey(cell.x, cell.y))) return startLife(ctx);
  }
  return life;
}
