import { describe, expect, it } from "vitest";
import { grain, hash2, valueNoise } from "./texture";

// Values worked out separately with exact integer arithmetic.
describe("texture noise", () => {
  it.each([
    { p: [0, 0, 0], want: 0 },
    { p: [1, 0, 0], want: 0.5081244610501743 },
    { p: [0, 1, 0], want: 0.7682745544631674 },
    { p: [0, 0, 1], want: 0.009704737926298924 },
    { p: [5, 9, 3], want: 0.6725293215533088 },
  ])("hashes $p", ({ p, want }) => {
    expect(hash2(p[0], p[1], p[2])).toBeCloseTo(want, 12);
  });

  it("meets the corner hashes at whole points and blends between them", () => {
    expect(valueNoise(1, 0, 16)).toBeCloseTo(hash2(1, 0, 0), 12);
    expect(valueNoise(0.5, 0, 16)).toBeCloseTo((hash2(0, 0, 0) + hash2(1, 0, 0)) / 2, 12);
    expect(valueNoise(0.5, 0.5, 16, 3)).toBeCloseTo((hash2(0, 0, 3) + hash2(1, 0, 3) + hash2(0, 1, 3) + hash2(1, 1, 3)) / 4, 12);
  });

  it("wraps at its period so tiles meet without a seam", () => {
    for (const [x, y] of [[0.3, 2.7], [15.6, 4.1], [7, 15.9]]) {
      expect(valueNoise(x + 16, y, 16, 2)).toBeCloseTo(valueNoise(x, y, 16, 2), 12);
      expect(valueNoise(x, y + 16, 16, 2)).toBeCloseTo(valueNoise(x, y, 16, 2), 12);
    }
    // The last column blends back into the first.
    expect(valueNoise(15.999999, 3, 16)).toBeCloseTo(valueNoise(0, 3, 16), 4);
  });

  it("keeps the grain within its amount around 1", () => {
    for (let x = 0; x < 128; x += 7) {
      for (let y = 0; y < 128; y += 5) {
        const g = grain(x, y, 3, 0.03);
        expect(Math.abs(g - 1)).toBeLessThanOrEqual(0.03 * 0.75);
      }
    }
    expect(grain(10, 20, 3, 0)).toBe(1);
  });
});
