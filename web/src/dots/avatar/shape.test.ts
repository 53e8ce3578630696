import { describe, expect, it } from "vitest";
import { HEAD_OUTLINES } from "./outlines";
import { headBottom, headTop, outlineAt } from "./shape";

describe("head outlines", () => {
  it("keeps the circle's measured rows and each shape's range", () => {
    const circle = HEAD_OUTLINES.circle;
    expect(circle).toHaveLength(43);
    expect(circle[0]).toEqual([21.9, 53.7, 65.6]);
    expect(circle[21]).toEqual([63.9, 17.3, 102.7]);
    expect(circle[42]).toEqual([105.9, 49.2, 69.8]);
    const ranges: Record<string, [number, number]> = { square: [22.2, 104.2], tri: [25, 103], capsule: [21.5, 105.5], ghost: [25.9, 101.9], star: [23.3, 103.3] };
    for (const [shape, [first, last]] of Object.entries(ranges)) {
      const rows = HEAD_OUTLINES[shape];
      expect([rows[0][0], rows[rows.length - 1][0]], shape).toEqual([first, last]);
      expect([headTop(shape), headBottom(shape)]).toEqual([first - 0.5, last + 0.5]);
    }
  });

  it.each([
    ["circle", 10, [53.7, 65.6]],
    ["circle", 200, [49.2, 69.8]],
    ["circle", 62.9, [17.3, 102.7]],
    ["unknown", 63.9, [17.3, 102.7]],
  ])("reads the outline of %s at y %s between rows and clamped to the ends", (shape, y, expected) => {
    const [l, r] = outlineAt(shape, y);
    expect(l).toBeCloseTo(expected[0], 5);
    expect(r).toBeCloseTo(expected[1], 5);
  });
});
