import { describe, expect, it } from "vitest";
import { isWalkable, type OfficeFloor } from "../building/layout";
import { CELL, COLS, clearPathCache, findPath, floorGrid, pathCacheSize } from "./path";

const walkableEnough = (floor: OfficeFloor, path: { x: number; y: number }[]) => path.slice(1, -1).every((p) => isWalkable(floor, p) || floorGrid(floor).blocked[Math.floor(p.y / CELL) * COLS + Math.floor(p.x / CELL)] === 0);

describe("findPath", () => {
  it("snaps a start inside a desk out to the nearest free cell and ends exactly at the goal", () => {
    const from = { x: 508, y: 250 };
    const to = { x: 1236, y: 744 };
    expect(isWalkable(2, from)).toBe(false);
    const path = findPath(2, from, to);
    expect(path[0]).toEqual(from);
    expect(path[path.length - 1]).toEqual(to);
    expect(path.length).toBeGreaterThan(2);
    expect(isWalkable(2, path[1]) || Math.hypot(path[1].x - from.x, path[1].y - from.y) < 200).toBe(true);
    for (const p of path) expect(Number.isFinite(p.x) && Number.isFinite(p.y)).toBe(true);
    expect(walkableEnough(2, path)).toBe(true);
  });

  it("walks a goal that cannot be reached as a straight line", () => {
    expect(findPath(0, { x: 832, y: 400 }, { x: 20, y: 20 })).toEqual([{ x: 832, y: 400 }, { x: 20, y: 20 }]);
  });

  it("gives the same route on every run, cached or not", () => {
    const from = { x: 300, y: 300 };
    const to = { x: 1400, y: 780 };
    clearPathCache();
    const first = findPath(1, from, to);
    expect(findPath(1, from, to)).toEqual(first);
    clearPathCache();
    expect(findPath(1, from, to)).toEqual(first);
  });

  it("steers around costly cells when seat costs are given", () => {
    const from = { x: 700, y: 780 };
    const to = { x: 1000, y: 780 };
    const plain = findPath(1, from, to);
    const grid = new Float64Array(COLS * 67);
    for (let col = 55; col <= 65; col += 1) for (let row = 52; row <= 60; row += 1) grid[row * COLS + col] = 500;
    const steered = findPath(1, from, to, { key: "wall", grid });
    expect(steered).not.toEqual(plain);
    for (const p of steered.slice(1, -1)) {
      const col = Math.floor(p.x / CELL);
      const row = Math.floor(p.y / CELL);
      expect(grid[row * COLS + col], `${p.x},${p.y}`).toBe(0);
    }
  });

  it("keeps at most 400 routes", () => {
    clearPathCache();
    const { blocked } = floorGrid(1);
    const free = [...blocked.keys()].filter((cell) => blocked[cell] === 0).slice(0, 420);
    for (const cell of free) findPath(1, { x: 860, y: 610 }, { x: (cell % COLS) * CELL + 7, y: Math.floor(cell / COLS) * CELL + 7 });
    expect(pathCacheSize()).toBe(400);
  });
});
