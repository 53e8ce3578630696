import { bench, describe } from "vitest";
import { OfficeBuilding, type MemberInput } from "./building";
import type { DotState } from "../../officeMember";
import { assignSeats } from "./seating";

/*
 * One animation frame of the whole office with thirty members over the
 * four floors (the goal is under 2 ms per frame at the median). Members
 * change states from a fixed script; seats are handed over once a second
 * as the view does. Run with bench/office_step/run.sh.
 */

const STATES: DotState[] = ["rest", "work", "ask", "queue", "done", "error", "work", "rest"];
const IDS = Array.from({ length: 30 }, (_, i) => `m${String(i).padStart(2, "0")}`);

function members(now: number) {
  return IDS.map((id, i) => {
    const period = i < 20 ? 47_000 : 300_000;
    const phase = Math.floor((now + i * 13_007) / period);
    const state = STATES[(phase * 5 + i) % STATES.length];
    const activeAt = state === "rest" || state === "done" ? phase * period - i * 13_007 : null;
    return { id, state, role: i === 0 ? ("korvanetor" as const) : null, title: id, cwd: `/w/${id}`, background: false, queuePos: null, idleKnown: true, activeAt };
  });
}

describe("OfficeBuilding", () => {
  const building = new OfficeBuilding();
  const desks = new Map<string, string>();
  let now = 0;
  let nextTick = 0;
  let current = members(0);
  const frame = () => {
    if (now >= nextTick) {
      nextTick += 1_000;
      current = members(now);
      building.update(assignSeats(current, false, desks), false, current, now);
    }
    const inputs: MemberInput[] = current.map((m) => ({ id: m.id, state: m.state, restMs: m.activeAt === null ? 0 : now - m.activeAt }));
    building.step(now, inputs);
    now += 16;
  };
  // Warm up past the first minutes so members are spread over every floor and the yard.
  for (let i = 0; i < 12_000; i += 1) frame();
  bench("step, 30 members", frame, { warmupIterations: 500, iterations: 5_000 });
});
