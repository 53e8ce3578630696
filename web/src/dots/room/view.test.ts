import { describe, expect, it } from "vitest";
import { withRotation, type Placement } from "./layout";
import { cellCentre, toStage, wallPoint } from "./fixtures";
import {
  gridToWorld,
  pickFloorCell,
  pickItem2d,
  pickWallSlot,
  ROOM_ASPECT,
  ROOM_SIZE,
  roomFrustum,
  VIEW_DIR,
  VIEW_RIGHT,
  VIEW_UP,
} from "./view";

const ASPECTS = [ROOM_ASPECT, 0.6, 2.4];

describe("room view geometry", () => {
  it("maps grid x to world z and grid y to world x", () => {
    expect(gridToWorld(2, 6)).toEqual({ x: 3, y: 0, z: 1 });
    expect(gridToWorld(0, 0, 0.4)).toEqual({ x: 0, y: 0.4, z: 0 });
    expect(ROOM_SIZE).toBe(4);
  });

  it("looks down 30 degrees, halfway between the walls, with square screen axes", () => {
    expect(Math.hypot(VIEW_DIR.x, VIEW_DIR.y, VIEW_DIR.z)).toBeCloseTo(1, 12);
    expect(VIEW_DIR.y).toBeCloseTo(0.5, 12);
    expect(VIEW_DIR.x).toBeCloseTo(VIEW_DIR.z, 12);
    expect(VIEW_RIGHT.y).toBeCloseTo(0, 12);
    expect(VIEW_UP.y).toBeGreaterThan(0);
    expect(VIEW_RIGHT.x * VIEW_UP.x + VIEW_RIGHT.y * VIEW_UP.y + VIEW_RIGHT.z * VIEW_UP.z).toBeCloseTo(0, 12);
  });

  it("has a natural aspect of about 1.137", () => {
    expect(ROOM_ASPECT).toBeCloseTo(1.137, 3);
    const f = roomFrustum();
    expect((f.right - f.left) / (f.top - f.bottom)).toBeCloseTo(ROOM_ASPECT, 12);
  });

  it.each([
    { aspect: 2, grows: "width" },
    { aspect: 0.5, grows: "height" },
    { aspect: ROOM_ASPECT, grows: "none" },
  ])("widens the frame about its centre to aspect $aspect ($grows)", ({ aspect, grows }) => {
    const base = roomFrustum(ROOM_ASPECT);
    const f = roomFrustum(aspect);
    const w = f.right - f.left;
    const h = f.top - f.bottom;
    expect(w / h).toBeCloseTo(aspect, 9);
    expect(w).toBeGreaterThanOrEqual(base.right - base.left - 1e-9);
    expect(h).toBeGreaterThanOrEqual(base.top - base.bottom - 1e-9);
    if (grows !== "width") expect(w).toBeCloseTo(base.right - base.left, 9);
    if (grows !== "height") expect(h).toBeCloseTo(base.top - base.bottom, 9);
    expect((f.left + f.right) / 2).toBeCloseTo((base.left + base.right) / 2, 9);
    expect((f.top + f.bottom) / 2).toBeCloseTo((base.top + base.bottom) / 2, 9);
  });

  it("keeps every room corner inside the natural frame", () => {
    for (const p of [
      { x: 0, y: 0, z: 0 },
      { x: 4, y: 0, z: 4 },
      { x: 4, y: 2.4, z: 0 },
      { x: 0, y: 2.4, z: 4 },
      { x: 0, y: 2.4, z: 0 },
    ]) {
      const { u, v } = toStage(p, ROOM_ASPECT);
      expect(u).toBeGreaterThan(0);
      expect(u).toBeLessThan(1);
      expect(v).toBeGreaterThan(0);
      expect(v).toBeLessThan(1);
    }
  });
});

describe("picking without 3D", () => {
  it.each(ASPECTS)("finds the floor cell under a point at aspect %f", (aspect) => {
    for (const [x, y] of [[0, 0], [7, 7], [3, 5], [7, 0], [0, 7]]) {
      const { u, v } = toStage(cellCentre(x, y), aspect);
      expect(pickFloorCell(u, v, aspect)).toEqual({ x, y });
    }
    // Off the floor: the stage's bottom corner and a point beyond the far edge.
    expect(pickFloorCell(0.01, 0.99, aspect)).toBeNull();
    const beyond = toStage(gridToWorld(8.5, 8.5), aspect);
    expect(pickFloorCell(beyond.u, beyond.v, aspect)).toBeNull();
  });

  it.each([
    { wall: "L" as const, along: 3.5, h: 1, pos: 3 },
    { wall: "R" as const, along: 0.5, h: 2, pos: 0 },
    { wall: "R" as const, along: 7.5, h: 0, pos: 7 },
    { wall: "L" as const, along: 6.2, h: 0, pos: 6 },
  ])("finds wall $wall slot $pos in row $h", ({ wall, along, h, pos }) => {
    for (const aspect of ASPECTS) {
      const { u, v } = toStage(wallPoint(wall, along, h), aspect);
      const hit = pickWallSlot(u, v, aspect);
      expect(hit).toMatchObject({ wall, pos, h });
      expect(hit?.along).toBeCloseTo(along, 6);
    }
  });

  it("finds no wall on the open floor or above the walls", () => {
    const floor = toStage(cellCentre(5, 5), ROOM_ASPECT);
    expect(pickWallSlot(floor.u, floor.v, ROOM_ASPECT)).toBeNull();
    const sky = toStage({ x: 0, y: 3, z: 2 }, ROOM_ASPECT);
    expect(pickWallSlot(sky.u, sky.v, ROOM_ASPECT)).toBeNull();
  });

  const items: Placement[] = [
    withRotation({ id: "rug", item: "rug_round", x: 3, y: 3 }, 0),
    withRotation({ id: "chair", item: "chair", x: 3, y: 3 }, 0),
    withRotation({ id: "desk", item: "desk", x: 0, y: 5 }, 1),
    { id: "window", item: "window", wall: "L", pos: 2, h: 1 },
    { id: "clock", item: "wall_clock", wall: "R", pos: 5, h: 2 },
  ];

  it.each([
    { what: "a rug under a chair: the chair", at: cellCentre(3, 3), want: "chair" },
    { what: "the rug's free part: the rug", at: cellCentre(4, 4), want: "rug" },
    { what: "the far cell of a turned desk", at: cellCentre(1, 5), want: "desk" },
    { what: "an empty floor cell", at: cellCentre(6, 1), want: null },
    { what: "a wall slot covered by the window", at: wallPoint("L", 3.5, 1), want: "window" },
    { what: "the window's first slot", at: wallPoint("L", 2.1, 1), want: "window" },
    { what: "the slot after the window", at: wallPoint("L", 4.5, 1), want: null },
    { what: "the window's slot one row down", at: wallPoint("L", 3.5, 0), want: null },
    { what: "the clock's slot", at: wallPoint("R", 5.5, 2), want: "clock" },
    { what: "the same slot on the other wall", at: wallPoint("L", 5.5, 2), want: null },
  ])("picks $what", ({ at, want }) => {
    for (const aspect of ASPECTS) {
      const { u, v } = toStage(at, aspect);
      expect(pickItem2d(items, u, v, aspect)).toBe(want);
    }
  });

  it("picks the rug where the chair is in another order too", () => {
    const reversed = [...items].reverse();
    const { u, v } = toStage(cellCentre(3, 3), ROOM_ASPECT);
    expect(pickItem2d(reversed, u, v, ROOM_ASPECT)).toBe("chair");
    expect(pickItem2d(items.filter((p) => p.id !== "chair"), u, v, ROOM_ASPECT)).toBe("rug");
  });
});
