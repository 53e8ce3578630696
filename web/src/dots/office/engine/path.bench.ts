import { bench, describe } from "vitest";
import { clearPathCache, findPath } from "./path";

/*
 * Uncached route searches across the café and the office floor (the goal is
 * under 1 ms per route). Run with bench/office_step/run.sh.
 */

const TRIPS: [1 | 2, { x: number; y: number }, { x: number; y: number }][] = [
  [1, { x: 155, y: 660 }, { x: 1455, y: 720 }],
  [1, { x: 832, y: 836 }, { x: 725, y: 260 }],
  [2, { x: 508, y: 330 }, { x: 1402, y: 356 }],
  [2, { x: 832, y: 836 }, { x: 484, y: 500 }],
  [2, { x: 236, y: 746 }, { x: 1236, y: 276 }],
];

describe("findPath", () => {
  let next = 0;
  bench("uncached route", () => {
    clearPathCache();
    const [floor, from, to] = TRIPS[next % TRIPS.length];
    next += 1;
    findPath(floor, from, to);
  }, { warmupIterations: 20, iterations: 200 });
});
