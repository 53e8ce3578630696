import { furnitureDef } from "./catalog";
import { footprintOf, isWallPlacement, ROOM_CELLS, WALL_ROWS, type Cell, type Placement, type WallSide } from "./layout";

/*
 * The room's view geometry in world units (y up), shared by the 3D scene and
 * by the picking that must keep working when there is no 3D at all.
 *
 * Grid x runs along world z and grid y along world x, so wall "L" (grid row
 * y = 0) is the plane x = 0 and wall "R" (grid column x = 0) the plane z = 0.
 */

export const CELL_SIZE = 0.5;
export const ROOM_SIZE = ROOM_CELLS * CELL_SIZE;
export const WALL_HEIGHT = 2.4;
export const WALL_THICKNESS = 0.12;
export const FLOOR_THICKNESS = 0.12;
export const WALL_ROW_BASE = 0.8;
export const WALL_ROW_HEIGHT = 0.5;
/** How far the camera sits from the origin along `VIEW_DIR`. */
export const CAMERA_DISTANCE = 30;

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export interface Frustum {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface WallSlotHit {
  wall: WallSide;
  pos: number;
  h: number;
  /** Distance along the wall in cells (not rounded). */
  along: number;
}

export function gridToWorld(x: number, y: number, height = 0): Vec3 {
  return { x: y * CELL_SIZE, y: height, z: x * CELL_SIZE };
}

const dot = (a: Vec3, b: Vec3): number => a.x * b.x + a.y * b.y + a.z * b.z;
const cross = (a: Vec3, b: Vec3): Vec3 => ({ x: a.y * b.z - a.z * b.y, y: a.z * b.x - a.x * b.z, z: a.x * b.y - a.y * b.x });
const normalise = (a: Vec3): Vec3 => {
  const n = Math.hypot(a.x, a.y, a.z);
  return { x: a.x / n, y: a.y / n, z: a.z / n };
};

const ELEVATION = Math.PI / 6;
const AZIMUTH = Math.PI / 4;

/** From the origin toward the camera: 30° above the floor, halfway between the walls. */
export const VIEW_DIR: Readonly<Vec3> = Object.freeze({
  x: Math.cos(ELEVATION) * Math.sin(AZIMUTH),
  y: Math.sin(ELEVATION),
  z: Math.cos(ELEVATION) * Math.cos(AZIMUTH),
});
/** The screen's axes in world space. */
export const VIEW_RIGHT: Readonly<Vec3> = Object.freeze(normalise(cross({ x: 0, y: 1, z: 0 }, VIEW_DIR)));
export const VIEW_UP: Readonly<Vec3> = Object.freeze(cross(VIEW_DIR, VIEW_RIGHT));

const FRAME_MARGIN = 0.12;

/** The box on the screen axes that holds the room's corners, with a margin. */
const NATURAL: Frustum = (() => {
  const lo = -WALL_THICKNESS;
  let left = Infinity;
  let right = -Infinity;
  let top = -Infinity;
  let bottom = Infinity;
  for (const x of [lo, ROOM_SIZE]) {
    for (const y of [-FLOOR_THICKNESS, WALL_HEIGHT]) {
      for (const z of [lo, ROOM_SIZE]) {
        // No wall stands at the far corner, so its top is not part of the room.
        if (x === ROOM_SIZE && z === ROOM_SIZE && y === WALL_HEIGHT) continue;
        const p = { x, y, z };
        const sx = dot(p, VIEW_RIGHT);
        const sy = dot(p, VIEW_UP);
        left = Math.min(left, sx);
        right = Math.max(right, sx);
        bottom = Math.min(bottom, sy);
        top = Math.max(top, sy);
      }
    }
  }
  return { left: left - FRAME_MARGIN, right: right + FRAME_MARGIN, top: top + FRAME_MARGIN, bottom: bottom - FRAME_MARGIN };
})();

export const ROOM_ASPECT = (NATURAL.right - NATURAL.left) / (NATURAL.top - NATURAL.bottom);

/** The natural frame around its centre, widened (never narrowed) to `aspect`. */
export function roomFrustum(aspect = ROOM_ASPECT): Frustum {
  const cx = (NATURAL.left + NATURAL.right) / 2;
  const cy = (NATURAL.top + NATURAL.bottom) / 2;
  let width = NATURAL.right - NATURAL.left;
  let height = NATURAL.top - NATURAL.bottom;
  if (Number.isFinite(aspect) && aspect > 0) {
    if (aspect > width / height) width = height * aspect;
    else height = width / aspect;
  }
  return { left: cx - width / 2, right: cx + width / 2, top: cy + height / 2, bottom: cy - height / 2 };
}

/** The ray through a stage point (fractions of width and height from the top left). */
function viewRay(u: number, v: number, aspect: number): { origin: Vec3; dir: Vec3 } {
  const f = roomFrustum(aspect);
  const sx = f.left + u * (f.right - f.left);
  const sy = f.top - v * (f.top - f.bottom);
  const origin = {
    x: sx * VIEW_RIGHT.x + sy * VIEW_UP.x + CAMERA_DISTANCE * VIEW_DIR.x,
    y: sx * VIEW_RIGHT.y + sy * VIEW_UP.y + CAMERA_DISTANCE * VIEW_DIR.y,
    z: sx * VIEW_RIGHT.z + sy * VIEW_UP.z + CAMERA_DISTANCE * VIEW_DIR.z,
  };
  return { origin, dir: { x: -VIEW_DIR.x, y: -VIEW_DIR.y, z: -VIEW_DIR.z } };
}

const at = (origin: Vec3, dir: Vec3, t: number): Vec3 => ({ x: origin.x + dir.x * t, y: origin.y + dir.y * t, z: origin.z + dir.z * t });

export function pickFloorCell(u: number, v: number, aspect: number): Cell | null {
  const { origin, dir } = viewRay(u, v, aspect);
  const t = -origin.y / dir.y;
  if (!(t > 0)) return null;
  const hit = at(origin, dir, t);
  const x = Math.floor(hit.z / CELL_SIZE);
  const y = Math.floor(hit.x / CELL_SIZE);
  if (x < 0 || y < 0 || x >= ROOM_CELLS || y >= ROOM_CELLS) return null;
  return { x, y };
}

export function pickWallSlot(u: number, v: number, aspect: number): WallSlotHit | null {
  const { origin, dir } = viewRay(u, v, aspect);
  let best: { t: number; hit: WallSlotHit } | null = null;
  const consider = (wall: WallSide, t: number, alongWorld: number, height: number) => {
    if (!(t > 0) || alongWorld < 0 || alongWorld > ROOM_SIZE || height < 0 || height > WALL_HEIGHT) return;
    if (best && best.t <= t) return;
    const along = alongWorld / CELL_SIZE;
    const row = Math.floor((height - WALL_ROW_BASE) / WALL_ROW_HEIGHT);
    const h = Math.min(WALL_ROWS - 1, Math.max(0, row));
    best = { t, hit: { wall, pos: Math.min(ROOM_CELLS - 1, Math.floor(along)), h, along } };
  };
  const tl = -origin.x / dir.x;
  const l = at(origin, dir, tl);
  consider("L", tl, l.z, l.y);
  const tr = -origin.z / dir.z;
  const r = at(origin, dir, tr);
  consider("R", tr, r.x, r.y);
  return best === null ? null : (best as { hit: WallSlotHit }).hit;
}

/** The placement under a stage point, worked out on the grid alone. */
export function pickItem2d(items: readonly Placement[], u: number, v: number, aspect: number): string | null {
  const slot = pickWallSlot(u, v, aspect);
  if (slot) {
    for (const p of items) {
      if (!isWallPlacement(p) || p.wall !== slot.wall || p.h !== slot.h) continue;
      const w = furnitureDef(p.item)?.w ?? 1;
      if (p.pos <= slot.pos && slot.pos < p.pos + w) return p.id;
    }
  }
  const cell = pickFloorCell(u, v, aspect);
  if (!cell) return null;
  let first: string | null = null;
  for (const p of items) {
    if (isWallPlacement(p)) continue;
    const span = footprintOf(p);
    if (cell.x < p.x || cell.x >= p.x + span.w || cell.y < p.y || cell.y >= p.y + span.d) continue;
    if (furnitureDef(p.item)?.kind !== "flat") return p.id;
    first ??= p.id;
  }
  return first;
}
