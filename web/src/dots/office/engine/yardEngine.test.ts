import { describe, expect, it } from "vitest";
import type { EngineInput } from "./floorEngine";
import { OFFICE_H, OFFICE_W } from "../building/layout";
import { YardEngine } from "./yardEngine";

const player = (extra: Partial<EngineInput> = {}): EngineInput => ({
  id: "y", state: "rest", floor: 0, zone: "yard-0-0", homeX: 500 / OFFICE_W, homeY: 400 / OFFICE_H, restMs: 0, ...extra,
});

describe("YardEngine", () => {
  it("walks from the door to the court at 96 px/s and plays there", () => {
    const engine = new YardEngine();
    const input = player({ transit: "enter" });
    const at: { x: number; y: number }[] = [];
    const faces = new Set<number>();
    for (let now = 0; now <= 8_000; now += 100) {
      engine.step(now, [input]);
      const pose = engine.pose("y")!;
      at.push({ x: pose.x * OFFICE_W, y: pose.y * OFFICE_H });
      faces.add(pose.face);
    }
    expect(at[0]).toEqual({ x: 832, y: 836 });
    const first = Math.hypot(at[1].x - at[0].x, at[1].y - at[0].y);
    // 96 px/s for 0.1 s along the route (a corner may shorten the straight distance).
    expect(first).toBeGreaterThan(8);
    expect(first).toBeLessThanOrEqual(9.6 + 1e-9);
    const end = engine.pose("y")!;
    expect(end.mode).toBe("enter");
    expect(end.act).toBe("futsal");
    // The court lies up and to the left of the door: it turned left on the way.
    expect(faces.has(-1)).toBe(true);
    expect(Math.hypot(end.x * OFFICE_W - 500, end.y * OFFICE_H - 400)).toBeLessThan(0.5);
  });

  it.each([
    ["highfive", "highfive", "cheer"],
    ["catch", "catch", null],
    [null, "futsal", null],
  ] as const)("a member at its place with routine %s acts %s", (routine, act, say) => {
    const engine = new YardEngine();
    engine.step(0, [player({ routine })]);
    expect(engine.pose("y")).toMatchObject({ mode: "home", act, say });
  });

  it("a held member does not move", () => {
    const engine = new YardEngine();
    for (let now = 0; now <= 2_000; now += 100) engine.step(now, [player({ transit: "enter", hold: true })]);
    expect(engine.pose("y")!.x * OFFICE_W).toBe(832);
  });
});
