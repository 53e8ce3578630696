import { hasNoControl, isPlainObject } from "../store";
import {
  DEFAULT_FLOOR,
  DEFAULT_WALLPAPER,
  floorDef,
  furnitureDef,
  ownsId,
  wallpaperDef,
  type OwnedSet,
} from "./catalog";

/*
 * A room's layout: an 8 by 8 floor closed by two walls, with the furniture
 * placed on it. Every operation is pure; a refused change gives null.
 */

export const ROOM_CELLS = 8;
export const WALL_ROWS = 3;
export const ROOM_MAX_ITEMS = 60;

export type WallSide = "L" | "R";

export interface FloorPlacement {
  id: string;
  item: string;
  x: number;
  y: number;
  flip: boolean;
  rot?: number;
}

export interface WallPlacement {
  id: string;
  item: string;
  wall: WallSide;
  pos: number;
  h: number;
}

export type Placement = FloorPlacement | WallPlacement;

export interface RoomLayout {
  v: 1;
  wall: string;
  floor: string;
  items: Placement[];
}

export interface Cell {
  x: number;
  y: number;
}

export const cellKey = (x: number, y: number): string => `${x},${y}`;
export const inRoom = (x: number, y: number): boolean => x >= 0 && y >= 0 && x < ROOM_CELLS && y < ROOM_CELLS;

export function isWallPlacement(p: Placement): p is WallPlacement {
  return Object.prototype.hasOwnProperty.call(p, "wall");
}

const isRotation = (value: unknown): value is number => value === 0 || value === 1 || value === 2 || value === 3;

/** Quarter turns 0..3; a record without a valid `rot` reads its turn from `flip`. */
export function rotationOf(p: Placement): number {
  if (isWallPlacement(p)) return 0;
  return isRotation(p.rot) ? p.rot : p.flip === true ? 1 : 0;
}

export function withRotation<P extends Omit<FloorPlacement, "flip" | "rot">>(p: P, r: number): P & { rot: number; flip: boolean } {
  return { ...p, rot: r, flip: r % 2 === 1 };
}

/** Spans of the footprint along x (`w`) and y (`d`). */
export function footprintOf(p: Placement): { w: number; d: number } {
  const def = furnitureDef(p.item);
  if (isWallPlacement(p)) return { w: def?.w ?? 1, d: 0 };
  if (!def) return { w: 1, d: 1 };
  return rotationOf(p) % 2 === 0 ? { w: def.d, d: def.w } : { w: def.w, d: def.d };
}

export function defaultRoomLayout(): RoomLayout {
  return {
    v: 1,
    wall: DEFAULT_WALLPAPER,
    floor: DEFAULT_FLOOR,
    items: [
      withRotation({ id: "i1", item: "rug_round", x: 3, y: 3 }, 0),
      withRotation({ id: "i2", item: "desk", x: 0, y: 2 }, 0),
      withRotation({ id: "i3", item: "chair", x: 1, y: 2 }, 2),
      withRotation({ id: "i4", item: "plant_small", x: 0, y: 0 }, 0),
    ],
  };
}

export function visibleItems(layout: RoomLayout, owned: OwnedSet): Placement[] {
  return layout.items.filter((p) => ownsId(owned, p.item));
}

export function visibleSurfaces(layout: RoomLayout, owned: OwnedSet): { wall: string; floor: string } {
  return {
    wall: wallpaperDef(layout.wall) && ownsId(owned, layout.wall) ? layout.wall : DEFAULT_WALLPAPER,
    floor: floorDef(layout.floor) && ownsId(owned, layout.floor) ? layout.floor : DEFAULT_FLOOR,
  };
}

export function nextItemId(layout: RoomLayout): string {
  const used = new Set(layout.items.map((p) => p.id));
  let n = 1;
  while (used.has(`i${n}`)) n += 1;
  return `i${n}`;
}

function fits(p: Placement): boolean {
  const def = furnitureDef(p.item);
  if (!def) return false;
  if (isWallPlacement(p)) {
    return (
      def.kind === "wall" &&
      (p.wall === "L" || p.wall === "R") &&
      Number.isSafeInteger(p.pos) &&
      Number.isSafeInteger(p.h) &&
      p.h >= 0 &&
      p.h < WALL_ROWS &&
      p.pos >= 0 &&
      p.pos + def.w <= ROOM_CELLS
    );
  }
  if (def.kind === "wall") return false;
  if (!Number.isSafeInteger(p.x) || !Number.isSafeInteger(p.y) || typeof p.flip !== "boolean") return false;
  if (p.rot !== undefined && !isRotation(p.rot)) return false;
  const span = footprintOf(p);
  return p.x >= 0 && p.y >= 0 && p.x + span.w <= ROOM_CELLS && p.y + span.d <= ROOM_CELLS;
}

function overlaps(a: Placement, b: Placement): boolean {
  const da = furnitureDef(a.item);
  const db = furnitureDef(b.item);
  if (!da || !db) return false;
  if (isWallPlacement(a) || isWallPlacement(b)) {
    if (!isWallPlacement(a) || !isWallPlacement(b)) return false;
    return a.wall === b.wall && a.h === b.h && a.pos < b.pos + db.w && b.pos < a.pos + da.w;
  }
  // A rug lies under furniture; two rugs do overlap.
  if ((da.kind === "flat") !== (db.kind === "flat")) return false;
  const sa = footprintOf(a);
  const sb = footprintOf(b);
  return a.x < b.x + sb.w && b.x < a.x + sa.w && a.y < b.y + sb.d && b.y < a.y + sa.d;
}

export function canPlaceItem(layout: RoomLayout, p: Placement, owned: OwnedSet, replacingId?: string): boolean {
  if (!furnitureDef(p.item) || !fits(p) || !ownsId(owned, p.item)) return false;
  if (replacingId === undefined && layout.items.length >= ROOM_MAX_ITEMS) return false;
  return layout.items.every((other) => other.id === replacingId || !overlaps(p, other));
}

function normalised(p: Placement): Placement {
  return isWallPlacement(p) ? p : withRotation(p, rotationOf(p));
}

export function addItem(layout: RoomLayout, p: Placement, owned: OwnedSet): RoomLayout | null {
  const placed = normalised(p);
  return canPlaceItem(layout, placed, owned) ? { ...layout, items: [...layout.items, placed] } : null;
}

export function updateItem(layout: RoomLayout, id: string, patch: Partial<FloorPlacement> | Partial<WallPlacement>, owned: OwnedSet): RoomLayout | null {
  const index = layout.items.findIndex((p) => p.id === id);
  if (index < 0) return null;
  const current = layout.items[index];
  const merged = normalised({ ...current, ...patch, id: current.id, item: current.item } as Placement);
  if (!canPlaceItem(layout, merged, owned, current.id)) return null;
  const items = [...layout.items];
  items[index] = merged;
  return { ...layout, items };
}

const ROTATE_OFFSETS: readonly [number, number][] = [[0, 0], [-1, 0], [0, -1], [-1, -1], [-2, 0], [0, -2]];

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

export function rotateItem(layout: RoomLayout, id: string, owned: OwnedSet, dir = 1): RoomLayout | null {
  const current = layout.items.find((p) => p.id === id);
  if (!current || isWallPlacement(current)) return null;
  const rot = (rotationOf(current) + dir + 4) % 4;
  const span = footprintOf(withRotation(current, rot));
  for (const [dx, dy] of ROTATE_OFFSETS) {
    const x = clamp(current.x + dx, 0, ROOM_CELLS - span.w);
    const y = clamp(current.y + dy, 0, ROOM_CELLS - span.d);
    const moved = updateItem(layout, id, { x, y, rot, flip: rot % 2 === 1 }, owned);
    if (moved) return moved;
  }
  return null;
}

export function removeItem(layout: RoomLayout, id: string): RoomLayout {
  return layout.items.some((p) => p.id === id) ? { ...layout, items: layout.items.filter((p) => p.id !== id) } : layout;
}

/** Places an item in the first free spot, filling the room from the corner (0, 0) outward. */
export function autoPlaceItem(layout: RoomLayout, itemId: string, owned: OwnedSet): RoomLayout | null {
  const def = furnitureDef(itemId);
  if (!def) return null;
  const id = nextItemId(layout);
  if (def.kind === "wall") {
    for (const wall of ["L", "R"] as const) {
      for (let h = WALL_ROWS - 1; h >= 0; h -= 1) {
        for (let pos = 0; pos + def.w <= ROOM_CELLS; pos += 1) {
          const placed = addItem(layout, { id, item: itemId, wall, pos, h }, owned);
          if (placed) return placed;
        }
      }
    }
    return null;
  }
  for (const rot of [0, 1]) {
    for (let i = 0; i <= 2 * (ROOM_CELLS - 1); i += 1) {
      for (let x = 0; x < ROOM_CELLS; x += 1) {
        const y = i - x;
        if (y < 0 || y >= ROOM_CELLS) continue;
        const placed = addItem(layout, { id, item: itemId, x, y, flip: rot === 1, rot }, owned);
        if (placed) return placed;
      }
    }
  }
  return null;
}

const LOOKED_AT = 120;

export function isValidKey(value: unknown): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= 40 && hasNoControl(value) && value !== "__proto__";
}

/** Sanitises a parsed stored layout; null when it is not one. */
export function parseRoomLayout(value: unknown): RoomLayout | null {
  if (!isPlainObject(value) || value.v !== 1 || !Array.isArray(value.items)) return null;
  const items: Placement[] = [];
  const ids = new Set<string>();
  for (const entry of value.items.slice(0, LOOKED_AT)) {
    if (items.length >= ROOM_MAX_ITEMS) break;
    if (!isPlainObject(entry) || !isValidKey(entry.id) || !isValidKey(entry.item) || ids.has(entry.id)) continue;
    const def = furnitureDef(entry.item);
    if (!def) continue;
    let p: Placement;
    if (def.kind === "wall") {
      p = { id: entry.id, item: entry.item, wall: entry.wall, pos: entry.pos, h: entry.h } as WallPlacement;
    } else if (entry.rot === undefined) {
      p = { id: entry.id, item: entry.item, x: entry.x, y: entry.y, flip: entry.flip } as FloorPlacement;
    } else if (isRotation(entry.rot)) {
      p = withRotation({ id: entry.id, item: entry.item, x: entry.x as number, y: entry.y as number }, entry.rot);
    } else {
      p = entry as unknown as Placement;
    }
    if (!fits(p) || items.some((other) => overlaps(p, other))) continue;
    items.push(p);
    ids.add(p.id);
  }
  const wall = typeof value.wall === "string" && wallpaperDef(value.wall) ? value.wall : DEFAULT_WALLPAPER;
  const floor = typeof value.floor === "string" && floorDef(value.floor) ? value.floor : DEFAULT_FLOOR;
  return { v: 1, wall, floor, items };
}

/** Cells covered by the visible items of kind "floor", keyed "x,y". */
export function blockedCells(layout: RoomLayout, owned: OwnedSet): Set<string> {
  const blocked = new Set<string>();
  for (const p of visibleItems(layout, owned)) {
    if (isWallPlacement(p) || furnitureDef(p.item)?.kind !== "floor") continue;
    const span = footprintOf(p);
    for (let x = p.x; x < p.x + span.w; x += 1) for (let y = p.y; y < p.y + span.d; y += 1) blocked.add(cellKey(x, y));
  }
  return blocked;
}

const STEPS: readonly [number, number][] = [[1, 0], [-1, 0], [0, 1], [0, -1]];

/** Breadth-first path over the grid; a blocked cell may be entered only as the target. */
export function findGridPath(blocked: ReadonlySet<string>, from: Cell, to: Cell): Cell[] | null {
  if (from.x === to.x && from.y === to.y) return [];
  const came = new Map<string, string | null>([[cellKey(from.x, from.y), null]]);
  const queue: Cell[] = [from];
  const target = cellKey(to.x, to.y);
  for (let head = 0; head < queue.length; head += 1) {
    const cell = queue[head];
    for (const [dx, dy] of STEPS) {
      const x = cell.x + dx;
      const y = cell.y + dy;
      const key = cellKey(x, y);
      if (!inRoom(x, y) || came.has(key)) continue;
      if (blocked.has(key) && key !== target) continue;
      came.set(key, cellKey(cell.x, cell.y));
      if (key === target) {
        const path: Cell[] = [];
        for (let at: string | null = key; at !== null && at !== cellKey(from.x, from.y); at = came.get(at) ?? null) {
          const [px, py] = at.split(",").map(Number);
          path.unshift({ x: px, y: py });
        }
        return path;
      }
      queue.push({ x, y });
    }
  }
  return null;
}
