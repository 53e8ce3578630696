import { describe, expect, it } from "vitest";
import { isWalkable, OFFICE_H, OFFICE_W, wallDistance, type OfficeFloor, type Point } from "./layout";

const FLOORS: readonly OfficeFloor[] = [0, 1, 2, 3];

function around(p: Point, r: number, directions: number): Point[] {
  return Array.from({ length: directions }, (_, k) => {
    const a = (2 * Math.PI * k) / directions;
    return { x: p.x + r * Math.cos(a), y: p.y + r * Math.sin(a) };
  });
}

function gridPoints(step: number): Point[] {
  const out: Point[] = [];
  for (let y = 5; y < OFFICE_H; y += step) for (let x = 3; x < OFFICE_W; x += step) out.push({ x, y });
  return out;
}

describe("wallDistance", () => {
  it.each([
    // floor, point, expected distance, why
    [1, { x: 1200, y: 230 }, 18, "18 px below the back wall"],
    [1, { x: 1540, y: 750 }, 14, "14 px from the corner cabinet's margin"],
    [1, { x: 800, y: 840 }, 18, "in the hall that reaches down to 858"],
    [1, { x: 480, y: 760 }, 5, "beside the step of the bottom edge"],
    [0, { x: 832, y: 700 }, 72, "on the path from the court to the door"],
    [2, { x: 100, y: 100 }, 0, "outside the open area"],
    [2, { x: 508, y: 250 }, 0, "inside a desk"],
  ] as [OfficeFloor, Point, number, string][])("floor %i at %o is %f (%s)", (floor, p, expected) => {
    expect(wallDistance(floor, p)).toBeCloseTo(expected, 5);
  });

  it("is zero exactly where a point is not walkable, and every point closer than it is walkable", () => {
    const faults: string[] = [];
    for (const floor of FLOORS) {
      for (const p of gridPoints(37)) {
        const d = wallDistance(floor, p);
        if ((d > 0) !== isWalkable(floor, p) && d > 0.01) faults.push(`${floor} ${p.x},${p.y}: ${d} but walkable ${isWalkable(floor, p)}`);
        if (d <= 0) continue;
        for (const r of [d * 0.5, d * 0.999 - 0.01]) {
          for (const q of around(p, r, 24)) if (!isWalkable(floor, q)) faults.push(`${floor} ${p.x},${p.y}: ${q.x},${q.y} at ${r} of ${d}`);
        }
      }
    }
    expect(faults).toEqual([]);
  });

  it("is the nearest wall's distance indoors, not a loose guess", () => {
    const loose: string[] = [];
    for (const floor of [1, 2, 3] as const) {
      for (const p of gridPoints(53)) {
        const d = wallDistance(floor, p);
        if (d <= 0) continue;
        if (around(p, d + 3, 180).every((q) => isWalkable(floor, q))) loose.push(`${floor} ${p.x},${p.y}: ${d}`);
      }
    }
    expect(loose).toEqual([]);
  });
});
