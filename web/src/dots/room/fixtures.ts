import { CELL_SIZE, gridToWorld, roomFrustum, VIEW_RIGHT, VIEW_UP, WALL_ROW_BASE, WALL_ROW_HEIGHT, type Vec3 } from "./view";

/* Stage points of known room spots, for tests of picking and dragging. */

/** Where a world point shows on the stage, as fractions from the top left. */
export function toStage(p: Vec3, aspect: number): { u: number; v: number } {
  const f = roomFrustum(aspect);
  const sx = p.x * VIEW_RIGHT.x + p.y * VIEW_RIGHT.y + p.z * VIEW_RIGHT.z;
  const sy = p.x * VIEW_UP.x + p.y * VIEW_UP.y + p.z * VIEW_UP.z;
  return { u: (sx - f.left) / (f.right - f.left), v: (f.top - sy) / (f.top - f.bottom) };
}

export const cellCentre = (x: number, y: number): Vec3 => gridToWorld(x + 0.5, y + 0.5);

/** The middle of row `h` at `along` cells along a wall. */
export function wallPoint(wall: "L" | "R", along: number, h: number): Vec3 {
  const height = WALL_ROW_BASE + (h + 0.5) * WALL_ROW_HEIGHT;
  return wall === "L" ? { x: 0, y: height, z: along * CELL_SIZE } : { x: along * CELL_SIZE, y: height, z: 0 };
}
