import { describe, expect, it } from "vitest";
import { catchUpSteps, ENGINE_STEP_MS, FrameLoop, HIDDEN_STEP_MS, motionOf, REST_STEP_MS, type FrameTimers, type FrameWork, type Motion } from "./frameLoop";
import { FloorEngine, type EngineInput } from "./engine/floorEngine";
import { floorZones, OFFICE_H, OFFICE_W } from "./building/layout";
import { OfficeBuilding } from "./building/building";
import { assignSeats } from "./building/seating";
import { officeMember } from "./fixtures";

/*
 * The office's frame loop: frames while something moves, a slow step while
 * nothing does, frames again as soon as a step or a wake finds a change.
 */

/** Timers the test runs by hand: the pending frame and the pending timer with its delay. */
function handTimers() {
  const state = { frame: null as ((ms: number) => void) | null, timer: null as { run: () => void; ms: number } | null, frames: 0 };
  const timers: FrameTimers = {
    requestFrame: (run) => {
      state.frame = run;
      state.frames += 1;
      return state.frames;
    },
    cancelFrame: () => {
      state.frame = null;
    },
    setTimer: (run, ms) => {
      state.timer = { run, ms };
      return 1 as unknown as ReturnType<typeof setTimeout>;
    },
    clearTimer: () => {
      state.timer = null;
    },
  };
  const frame = (ms = 0) => {
    const run = state.frame!;
    state.frame = null;
    run(ms);
  };
  const timer = () => {
    const t = state.timer!;
    state.timer = null;
    t.run();
  };
  return { state, timers, frame, timer };
}

/** Work whose answers the test sets; counts steps and draws. */
function scriptedWork() {
  const answers = { tick: false, draw: false, changed: false, motion: "none" as Motion };
  const counts = { steps: 0, draws: 0 };
  const work: FrameWork = {
    tick: () => answers.tick,
    step: () => {
      counts.steps += 1;
    },
    draw: () => {
      counts.draws += 1;
      return answers.draw;
    },
    changed: () => {
      const c = answers.changed;
      answers.changed = false;
      return c;
    },
    motion: () => answers.motion,
  };
  return { answers, counts, work };
}

describe("FrameLoop", () => {
  it.each<[string, Partial<{ tick: boolean; draw: boolean; changed: boolean; motion: Motion }>, "frame" | number]>([
    ["a member walks on a floor shown", { motion: "shown" }, "frame"],
    ["the camera still eases (a floor view is busy)", { draw: true }, "frame"],
    ["a time-lapse runs", { tick: true }, "frame"],
    ["the building changed and the view was drawn again", { changed: true }, "frame"],
    ["only a floor out of sight moves", { motion: "hidden" }, HIDDEN_STEP_MS],
    ["nothing moves", {}, REST_STEP_MS],
  ])("after a frame in which %s it asks for %s", (_, answer, next) => {
    const { state, timers, frame } = handTimers();
    const { answers, work } = scriptedWork();
    const loop = new FrameLoop(work, timers);
    loop.wake();
    Object.assign(answers, answer);
    frame();
    if (next === "frame") {
      expect(state.frame).not.toBeNull();
      expect(state.timer).toBeNull();
    } else {
      expect(state.frame).toBeNull();
      expect(state.timer?.ms).toBe(next);
      expect(loop.running).toBe(false);
    }
  });

  it("asleep, steps the building on its timer and asks for frames once a step starts something", () => {
    const { state, timers, frame, timer } = handTimers();
    const { answers, counts, work } = scriptedWork();
    const loop = new FrameLoop(work, timers);
    loop.wake();
    frame();
    expect(counts).toEqual({ steps: 1, draws: 1 });
    // Asleep: the timer steps but draws nothing, and sleeps again while nothing changes.
    timer();
    timer();
    expect(counts).toEqual({ steps: 3, draws: 1 });
    expect(state.frame).toBeNull();
    // A time slot starts a trip on a floor shown: frames again.
    answers.motion = "shown";
    timer();
    expect(state.frame).not.toBeNull();
    expect(state.timer).toBeNull();
    frame();
    expect(counts.draws).toBe(2);
  });

  it("wakes at once on a change from outside, asks for one frame at a time and stops for good", () => {
    const { state, timers, frame } = handTimers();
    const { work } = scriptedWork();
    const loop = new FrameLoop(work, timers);
    loop.wake();
    frame();
    expect(state.timer).not.toBeNull();
    loop.wake();
    loop.wake();
    expect(state.timer).toBeNull();
    expect(state.frames).toBe(2);
    loop.stop();
    expect(state.frame).toBeNull();
    loop.wake();
    expect(state.frames).toBe(2);
    expect(state.timer).toBeNull();
  });

  it("counts motion on the floors shown only", () => {
    expect(motionOf(new Set(), [2])).toBe("none");
    expect(motionOf(new Set([1]), [2])).toBe("hidden");
    expect(motionOf(new Set([1, 2]), [2])).toBe("shown");
    expect(motionOf(new Set([0]), [3, 2, 1, 0])).toBe("shown");
  });
});

describe("FloorEngine.moving", () => {
  const zone = floorZones(1).find((z) => z.name === "sofa5")!;
  const input = (state: EngineInput["state"]): EngineInput =>
    ({ id: "a", state, floor: 1, zone: "sofa5", homeX: zone.x / OFFICE_W, homeY: zone.y / OFFICE_H, restMs: 30 * 60_000 });

  it("is still at its seat, moves from a command's first step until it stands at the front, and is still again", () => {
    const engine = new FloorEngine(1);
    let now = 0;
    const frame = (state: EngineInput["state"] = "rest") => {
      engine.step(now, [input(state)]);
      now += 16;
    };
    // A sleepy member takes no trips: once seated it stays still frame after frame.
    frame();
    expect(engine.moving()).toBe(true);
    frame();
    expect(engine.moving()).toBe(false);
    for (let i = 0; i < 200; i += 1) frame();
    expect(engine.moving()).toBe(false);

    expect(engine.command("a", "come", now)).toBe(true);
    frame();
    // Standing up comes first: no step yet, but the loop must keep its frames.
    expect(engine.pose("a")!.rise).toBe(true);
    expect(engine.moving()).toBe(true);
    let frames = 0;
    while (engine.moving() && frames < 2_000) {
      frame();
      frames += 1;
    }
    expect(engine.pose("a")!.mode).toBe("dwell");
    expect(frames).toBeGreaterThan(30);
    // A state change that sends it elsewhere starts motion again on the very next step.
    frame("queue");
    expect(engine.moving()).toBe(true);
  });
});

describe("OfficeBuilding.changedOn", () => {
  it("reports a pose that changed on a floor out of sight only to that floor, and the building's own changes to all", () => {
    const building = new OfficeBuilding();
    const members = [officeMember(1, "rest", { idleKnown: false }), officeMember(2, "rest", { idleKnown: false })];
    let now = Date.UTC(2026, 5, 21, 3, 30);
    const inputs = members.map((m) => ({ id: m.id, state: m.state, restMs: 40 * 60_000 }));
    building.update(assignSeats(members, false, new Map()), false, members, now);
    // The first steps seat everybody: the building itself changed, which every floor draws.
    building.step(now, inputs);
    expect(building.changedOn([2])).toBe(true);
    building.ack();
    for (let i = 0; i < 10; i += 1) {
      now += 16;
      building.step(now, inputs);
    }
    building.ack();
    expect(building.visible(1).map((s) => s.id)).toEqual(["m01", "m02"]);
    // Called to the front, a café Dot gets up: a change on 1F that 2F does not draw.
    expect(building.floor(1).command("m01", "come", now)).toBe(true);
    now += 16;
    building.step(now, inputs);
    expect(building.motion()).toEqual(new Set([1]));
    expect(building.changedOn([2])).toBe(false);
    expect(building.changedOn([1])).toBe(true);
    expect(building.changedOn([3, 2, 1, 0])).toBe(true);
  });
});

describe("catchUpSteps", () => {
  it.each<[string, number | null, number, number[]]>([
    ["a first step", null, 1000, [1000]],
    ["a frame's gap", 1000, 1016, [1016]],
    ["exactly one engine step", 1000, 1000 + ENGINE_STEP_MS, [1000 + ENGINE_STEP_MS]],
    ["a slow step out of sight", 1000, 1500, [1100, 1200, 1300, 1400, 1500]],
    ["a gap too long to make up (the page was hidden)", 1000, 61_000, [61_000]],
  ])("%s", (_, last, now, moments) => {
    expect(catchUpSteps(last, now)).toEqual(moments);
  });

  it("keeps a walk out of sight at the pace it has on screen", () => {
    // The same café Dot called to the front, stepped at frame rate in one
    // building and on the slow timer out of sight in the other.
    const walk = (stepEvery: number) => {
      const building = new OfficeBuilding();
      const members = [officeMember(1, "rest", { idleKnown: false })];
      let now = Date.UTC(2026, 5, 21, 3, 30);
      const inputs = members.map((m) => ({ id: m.id, state: m.state, restMs: 40 * 60_000 }));
      building.update(assignSeats(members, false, new Map()), false, members, now);
      for (let i = 0; i <= 10; i += 1) building.step(now + 16 * i, inputs);
      now += 160;
      expect(building.floor(1).command("m01", "come", now)).toBe(true);
      building.step(now, inputs);
      const start = building.floor(1).pose("m01")!;
      let last = now;
      for (let t = stepEvery; t <= 1500; t += stepEvery) {
        for (const moment of catchUpSteps(last, now + t)) building.step(moment, inputs);
        last = now + t;
      }
      const end = building.floor(1).pose("m01")!;
      return Math.hypot(end.x - start.x, end.y - start.y);
    };
    const onScreen = walk(16);
    expect(onScreen).toBeGreaterThan(0);
    const outOfSight = walk(HIDDEN_STEP_MS) / onScreen;
    expect(outOfSight).toBeGreaterThan(0.9);
    expect(outOfSight).toBeLessThan(1.1);
  });
});
