import { furnitureDef, type OwnedSet } from "./catalog";
import {
  ROOM_CELLS,
  blockedCells,
  cellKey,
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
 * Where a Dot can go in its room and what it does there: the spots and poses
 * each item offers, the cells it is reached from, and the choice of the next
 * target, at random or by a tap.
 */

export type RoomPose = "stand" | "walk" | "sit" | "lie" | "work" | "look" | "play";

export interface Point {
  x: number;
  y: number;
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

export const centre = (c: Cell): Point => ({ x: c.x + 0.5, y: c.y + 0.5 });
export const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
export const cellOf = (p: Point): Cell => ({ x: Math.floor(p.x), y: Math.floor(p.y) });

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

export function nearestCell(cells: Cell[], to: Point): Cell | undefined {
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

export function freeCells(blocked: ReadonlySet<string>): Cell[] {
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
