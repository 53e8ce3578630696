import { describe, expect, it, vi } from "vitest";
import { clapping, FloorEngine, homeAct, socialSpeaker, type EngineInput, type Pose, type SocialActivity } from "./floorEngine";
import { floorZones, OFFICE_H, OFFICE_W, wallDistance, type OfficeFloor, type Point } from "../building/layout";
import type { DotState } from "../../officeMember";

const FRAME = 100;

// Several cases step a whole floor through simulated hours frame by frame:
// about two seconds of work on a quiet machine, many times that when every
// core is busy. They wait for nothing but the CPU, so the bound is generous.
vi.setConfig({ testTimeout: 180_000 });

function seat(floor: OfficeFloor, zone: string): Point {
  const z = floorZones(floor).find((row) => row.name === zone)!;
  return { x: z.x, y: z.y };
}

function member(id: string, state: DotState, floor: OfficeFloor, at: Point, extra: Partial<EngineInput> = {}): EngineInput {
  return { id, state, floor, zone: "z", homeX: at.x / OFFICE_W, homeY: at.y / OFFICE_H, restMs: 0, ...extra };
}

const px = (pose: Pose): Point => ({ x: pose.x * OFFICE_W, y: pose.y * OFFICE_H });
const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

/** Steps an engine frame by frame, calling `look` after each frame. */
function run(engine: FloorEngine, inputs: (now: number) => EngineInput[], from: number, to: number, look?: (now: number) => void): void {
  for (let now = from; now <= to; now += FRAME) {
    engine.step(now, inputs(now));
    look?.(now);
  }
}

const CAFE_SEATS = ["sofa1", "sofa2", "sofa4", "sofa5", "sofa6", "sofa7", "sofa8", "sofa9", "sofa10", "sofa11", "sofa12", "sofa13", "sofa14"];

describe("FloorEngine trips", () => {
  it("lets at most four members be on free trips at once, and idle members do go", () => {
    const engine = new FloorEngine(1);
    const inputs = CAFE_SEATS.map((zone, i) => member(`m${String(i).padStart(2, "0")}`, "rest", 1, seat(1, zone)));
    let most = 0;
    run(engine, () => inputs, 0, 10 * 60_000, () => {
      most = Math.max(most, engine.freeTrips());
    });
    expect(most).toBe(4);
  });

  it("a member idle for 30 minutes sleeps at its seat and takes no trips", () => {
    const engine = new FloorEngine(1);
    const home = seat(1, "sofa5");
    const sleepy = [member("sleepy", "rest", 1, home, { restMs: 30 * 60_000 })];
    const acts = new Set<string | null>();
    run(engine, () => sleepy, 0, 10 * 60_000, () => {
      const pose = engine.pose("sleepy")!;
      expect(pose.mode).toBe("home");
      expect(dist(px(pose), home)).toBeLessThan(0.5);
      acts.add(pose.act);
    });
    expect([...acts]).toEqual(["sleep"]);

    // The same member rested for a minute less does leave its seat.
    const awake = new FloorEngine(1);
    let left = false;
    run(awake, () => [member("sleepy", "rest", 1, home, { restMs: 29 * 60_000 })], 0, 10 * 60_000, () => {
      left ||= awake.pose("sleepy")!.mode !== "home";
    });
    expect(left).toBe(true);
  });

  // The walker enters at full speed and heads for its seat; another member may sit on the way.
  const walk = (home: string, sitter: Point | null) => {
    const engine = new FloorEngine(1);
    const walker = member("walker", "rest", 1, seat(1, home), { spawn: { x: 1100, y: 800 } });
    const list = sitter ? [walker, member("sitter", "queue", 1, sitter)] : [walker];
    const out: { now: number; pace: number; at: Point }[] = [];
    run(engine, () => list, 0, 15_000, (now) => {
      const pose = engine.pose("walker")!;
      if (pose.mode === "walk" && pose.pace !== null && pose.pace > 0) out.push({ now, pace: pose.pace, at: px(pose) });
    });
    return out;
  };
  const drops = <F extends { now: number; pace: number }>(frames: F[]) =>
    frames.filter((f, i) => i > 0 && f.now - frames[i - 1].now === FRAME && f.pace <= 0.4 * frames[i - 1].pace);

  it("a walker routes around a seated member without slowing down", () => {
    const sitter = seat(1, "floor1-extra3");
    const closest = (frames: { at: Point }[]) => Math.min(...frames.map((f) => dist(f.at, sitter)));
    const around = walk("sofa11", sitter);
    const straight = walk("sofa11", null);
    expect(closest(straight)).toBeLessThan(106);
    expect(closest(around)).toBeGreaterThanOrEqual(106);
    expect(drops(around)).toEqual([]);
    expect(drops(straight)).toEqual([]);
  });

  it("a walker that must pass close to a seated member slows to 35 % for 1.5 s", () => {
    // Bar stools stand 95 px apart: the way to one passes its neighbour.
    const frames = walk("bar2", seat(1, "bar1"));
    const [drop, again] = drops(frames);
    expect(drop).toBeDefined();
    expect(again).toBeUndefined();
    const before = frames[frames.indexOf(drop) - 1].pace;
    expect(drop.pace).toBeGreaterThanOrEqual(Math.floor(0.35 * before) - 1);
    expect(drop.pace).toBeLessThanOrEqual(Math.ceil(0.35 * before) + 1);
    for (const f of frames.filter((f) => f.now >= drop.now && f.now < drop.now + 1_500)) expect(f.pace).toBeLessThanOrEqual(drop.pace);
    const after = frames.find((f) => f.now >= drop.now + 1_500);
    expect(after!.pace).toBeGreaterThan(1.5 * drop.pace);
    expect(drops(walk("bar2", null))).toEqual([]);
  });
});

describe("FloorEngine home acts", () => {
  it.each([
    ["error", {}, 0, "error"],
    ["work", { chief: true }, 0, "paper"],
    ["ask", {}, 0, "approval"],
    ["queue", {}, 0, "queue"],
    ["work", { kind: "shell" }, 1_000, "shell"],
    ["work", {}, 1_000, "type"],
    ["rest", { restMs: 30 * 60_000 }, 0, "sleep"],
  ] as const)("%s %j after %d ms acts %s", (state, extra, inState, act) => {
    expect(homeAct({ id: "a", state, restMs: 0, ...extra }, 1_000_000, 1_000_000 - inState)).toBe(act);
  });

  it("a worker takes a stretch and a water break every two minutes only after three minutes of work", () => {
    const seen = new Set<string>();
    for (let t = 0; t < 180_000; t += 100) seen.add(homeAct({ id: "w", state: "work", restMs: 0 }, t, 0));
    expect([...seen]).toEqual(["type"]);
    const later = new Set<string>();
    for (let t = 180_000; t < 300_000; t += 100) later.add(homeAct({ id: "w", state: "work", restMs: 0 }, t, 0));
    expect([...later].sort()).toEqual(["stretch", "type", "water"]);
  });
});

describe("FloorEngine greetings", () => {
  // Two idle members walking home from points 110 px apart.
  const pair = (slotStart: number) => {
    const engine = new FloorEngine(1);
    const list = [
      member("ga", "rest", 1, seat(1, "sofa5"), { spawn: { x: 800, y: 700 } }),
      member("gb", "rest", 1, seat(1, "sofa6"), { spawn: { x: 910, y: 700 } }),
    ];
    engine.step(slotStart, list);
    return engine;
  };

  it("greets only in 15 s slots whose hash allows it, for 2.2 to 4 s", async () => {
    const { unitHash } = await import("../building/hash");
    let yes = -1;
    let no = -1;
    for (let slot = 0; slot < 50 && (yes < 0 || no < 0); slot += 1) {
      if (unitHash("ga", "gb", slot, "greet") < 0.7) yes = yes < 0 ? slot : yes;
      else no = no < 0 ? slot : no;
    }
    const greeting = pair(yes * 15_000);
    expect(greeting.pose("ga")!.mode).toBe("greet");
    expect(greeting.pose("ga")!.with).toBe("gb");
    expect(greeting.pose("gb")!.act).toBe("chat");
    expect(greeting.pose("ga")!.face).toBe(1);
    expect(greeting.pose("gb")!.face).toBe(-1);
    const length = 2_200 + Math.floor(1_800 * unitHash("ga", "gb", yes, "len"));
    const list = [
      member("ga", "rest", 1, seat(1, "sofa5"), { spawn: { x: 800, y: 700 } }),
      member("gb", "rest", 1, seat(1, "sofa6"), { spawn: { x: 910, y: 700 } }),
    ];
    greeting.step(yes * 15_000 + length - 100, list);
    expect(greeting.pose("ga")!.mode).toBe("greet");
    greeting.step(yes * 15_000 + length, list);
    expect(greeting.pose("ga")!.mode).toBe("walk");

    expect(pair(no * 15_000).pose("ga")!.mode).toBe("walk");
  });

  it("after a greeting the pair does not greet again for 25 s, even in slots that allow it", async () => {
    const { unitHash } = await import("../building/hash");
    const allows = (slot: number) => unitHash("ga", "gb", slot, "greet") < 0.7;
    // A slot that allows a greeting and whose next slot allows one too.
    let first = 0;
    while (!(allows(first) && allows(first + 1))) first += 1;
    const engine = pair(first * 15_000);
    const list = [
      member("ga", "rest", 1, seat(1, "sofa5"), { spawn: { x: 800, y: 700 } }),
      member("gb", "rest", 1, seat(1, "sofa6"), { spawn: { x: 910, y: 700 } }),
    ];
    expect(engine.pose("ga")!.mode).toBe("greet");
    const ends = first * 15_000 + 2_200 + Math.floor(1_800 * unitHash("ga", "gb", first, "len"));
    engine.step(ends, list);
    expect(engine.pose("ga")!.mode).toBe("walk");
    // Each step moves a walker at most 0.12 s worth, so the pair is still at greeting distance.
    const apart = () => dist(px(engine.pose("ga")!), px(engine.pose("gb")!));

    const next = (first + 1) * 15_000;
    expect(next).toBeLessThan(ends + 25_000);
    engine.step(next, list);
    expect(apart()).toBeGreaterThanOrEqual(98);
    expect(apart()).toBeLessThanOrEqual(122);
    expect(engine.pose("ga")!.mode).toBe("walk");

    // The first allowing slot that starts once the pause is over greets again.
    let later = Math.ceil((ends + 25_000) / 15_000);
    while (!allows(later)) later += 1;
    engine.step(later * 15_000, list);
    expect(apart()).toBeGreaterThanOrEqual(98);
    expect(apart()).toBeLessThanOrEqual(122);
    expect(engine.pose("ga")!.mode).toBe("greet");
  });
});

describe("FloorEngine social activities", () => {
  const idleCafe = (n: number) => CAFE_SEATS.slice(0, n).map((zone, i) => member(`s${i}`, "rest", 1, seat(1, zone)));

  it("plans no coffee chat in the first four minutes and no plane in the first 3.5", () => {
    const engine = new FloorEngine(1);
    const inputs = idleCafe(8);
    const first = new Map<string, number>();
    run(engine, () => inputs, 0, 30 * 60_000, (now) => {
      for (const activity of engine.socialActivities()) if (!first.has(activity.kind)) first.set(activity.kind, now);
    });
    expect(first.get("coffee")).toBeGreaterThanOrEqual(240_000);
    if (first.has("plane")) expect(first.get("plane")).toBeGreaterThanOrEqual(210_000);
    for (const activity of engine.socialActivities()) expect(activity.members.length).toBeGreaterThanOrEqual(2);
  });

  it("a board game waits while someone else sits at the game table", () => {
    const games = (withSitter: boolean) => {
      const engine = new FloorEngine(1);
      const inputs = [...idleCafe(6), ...(withSitter ? [member("table", "queue", 1, seat(1, "sofa15"))] : [])];
      let boards = 0;
      run(engine, () => inputs, 0, 40 * 60_000, () => {
        if (engine.socialActivities().some((a) => a.kind === "board")) boards += 1;
      });
      return boards;
    };
    expect(games(false)).toBeGreaterThan(0);
    expect(games(true)).toBe(0);
  });

  it("floor 3 has no social activities", () => {
    const engine = new FloorEngine(3);
    const inputs = ["floor3-extra1", "floor3-extra2", "floor3-extra3", "floor3-extra4"].map((zone, i) => member(`t${i}`, "rest", 3, seat(3, zone)));
    run(engine, () => inputs, 0, 20 * 60_000, () => expect(engine.socialActivities()).toHaveLength(0));
  });
});

describe("social activity details", () => {
  const activity = (kind: SocialActivity["kind"], duration: number): SocialActivity => ({
    id: `${kind}:1:a,b,c`, kind, members: ["a", "b", "c"], states: ["rest", "rest", "rest"], targets: [], createdAt: 0, startAt: 10_000, duration, winner: "b",
  });

  it("coffee chat speakers take 3 s turns in member order", () => {
    const chat = activity("coffee", 60_000);
    expect([10_000, 12_999, 13_000, 16_000, 19_000].map((t) => socialSpeaker(chat, t))).toEqual(["a", "a", "b", "c", "a"]);
    expect(socialSpeaker({ ...chat, startAt: null }, 20_000)).toBeNull();
    expect(socialSpeaker(activity("board", 28_000), 12_000)).toBeNull();
  });

  it.each([
    ["relay", 2_400, "a", 10_000, true],
    ["board", 28_000, "b", 10_000 + 25_000, false],
    ["board", 28_000, "b", 10_000 + 25_700, true],
    ["board", 28_000, "a", 10_000 + 27_000, false],
    ["plane", 2_400, "b", 10_000 + 1_100, false],
    ["plane", 2_400, "b", 10_000 + 1_200, true],
    ["plane", 2_400, "a", 10_000 + 2_000, false],
    ["coffee", 60_000, "a", 20_000, false],
  ] as const)("%s (%d ms): %s claps at %d: %s", (kind, duration, id, now, claps) => {
    expect(clapping(activity(kind, duration), id, now)).toBe(claps);
  });
});

describe("FloorEngine commands and fires", () => {
  it("'come' calls a member to the front and is refused for ask, error and queue members", () => {
    const engine = new FloorEngine(1);
    const list = [member("c", "rest", 1, seat(1, "sofa7")), ...(["ask", "error", "queue"] as const).map((s) => member(s, s, 1, seat(1, "sofa9")))];
    engine.step(0, list);
    for (const s of ["ask", "error", "queue"]) expect(engine.command(s, "come", 0)).toBe(false);
    expect(engine.command("c", "come", 0)).toBe(true);
    run(engine, () => list, 100, 1_000);
    expect(engine.pose("c")!.say).toBe("come");
    expect(engine.command("c", "home", 1_000)).toBe(true);
    run(engine, () => list, 1_100, 30_000);
    expect(engine.pose("c")!.mode).toBe("home");
    expect(engine.command("nobody", "home", 30_000)).toBe(false);
  });

  it("the nearest idle member puts out a fire and it is reported once", () => {
    const engine = new FloorEngine(1);
    const near = seat(1, "sofa8");
    const list = [
      member("burning", "error", 1, seat(1, "sofa7")),
      member("near", "rest", 1, near),
      member("far", "rest", 1, seat(1, "sofa14")),
      member("worker", "work", 1, seat(1, "sofa9")),
    ];
    engine.step(0, list);
    expect(engine.respondToFire("burning", { x: 420, y: 470 }, 0)).toBe("near");
    const acts = new Set<string | null>();
    const fired: string[] = [];
    run(engine, () => list, 100, 30_000, () => {
      acts.add(engine.pose("near")!.act);
      fired.push(...engine.takeExtinguished());
    });
    expect(acts.has("extinguish")).toBe(true);
    expect(fired).toEqual(["burning"]);
  });

  it("a responder's trip ends when the burning member leaves error", () => {
    const engine = new FloorEngine(1);
    const list = (state: DotState) => [member("burning", state, 1, seat(1, "sofa7")), member("near", "rest", 1, seat(1, "sofa14"))];
    engine.step(0, list("error"));
    engine.respondToFire("burning", { x: 420, y: 470 }, 0);
    engine.step(100, list("error"));
    expect(engine.pose("near")!.fireId).toBe("burning");
    engine.step(200, list("work"));
    expect(engine.pose("near")!.fireId).toBeNull();
    expect(engine.takeExtinguished()).toEqual([]);
  });
});

describe("FloorEngine high fives and touch", () => {
  it("two members that finish together walk to the coffee and high-five once", () => {
    const engine = new FloorEngine(2);
    const list = (state: DotState) => [member("h1", state, 2, seat(2, "desk4")), member("h2", state, 2, seat(2, "desk8"))];
    run(engine, () => list("work"), 0, 1_000);
    const fives: { now: number; id: string; with: string | null }[] = [];
    run(engine, () => list("done"), 1_100, 40_000, (now) => {
      for (const id of ["h1", "h2"]) {
        const pose = engine.pose(id)!;
        if (pose.act === "highfive") fives.push({ now, id, with: pose.with });
      }
    });
    const of = (id: string) => fives.filter((f) => f.id === id);
    expect(of("h1").length).toBeGreaterThan(0);
    expect(of("h1").every((f) => f.with === "h2")).toBe(true);
    expect(of("h2").every((f) => f.with === "h1")).toBe(true);
    // One high five of 1.7 s: consecutive frames only.
    const times = of("h1").map((f) => f.now);
    expect(times[times.length - 1] - times[0]).toBeLessThan(1_700);
    expect(times.length).toBe((times[times.length - 1] - times[0]) / FRAME + 1);
  });

  it("a petted member stops where it is for 1.5 s and then goes on", () => {
    const engine = new FloorEngine(1);
    const list = [member("p", "rest", 1, seat(1, "sofa5"), { spawn: { x: 900, y: 760 } })];
    run(engine, () => list, 0, 1_500);
    const before = engine.pose("p")!;
    expect(before.mode).toBe("walk");
    expect(engine.touch.pet("p", 1_500)).toBe(true);
    const held: Point[] = [];
    run(engine, () => list, 1_600, 2_900, () => {
      const pose = engine.pose("p")!;
      expect(pose.act).toBe("pet");
      held.push(px(pose));
    });
    for (const at of held) expect(dist(at, held[0])).toBeLessThan(1);
    run(engine, () => list, 3_000, 3_500);
    expect(engine.pose("p")!.act).not.toBe("pet");
    expect(engine.pose("p")!.mode).toBe("walk");
  });
});

describe("FloorEngine frames", () => {
  // Members of one floor changing states every few seconds, from a seeded table.
  function script(floor: OfficeFloor, count: number) {
    const zones = floorZones(floor).slice(0, count);
    const states: DotState[] = ["rest", "work", "ask", "queue", "done", "error"];
    return (now: number): EngineInput[] => zones.map((zone, i) => {
      const phase = Math.floor((now + i * 7_919) / 41_000);
      const state = states[(phase * 7 + i * 3) % states.length];
      return member(`f${floor}-${String(i).padStart(2, "0")}`, state, floor, { x: zone.x, y: zone.y },
        { kind: state === "work" ? (["type", "read", "shell", "web", "agent", "think"] as const)[(phase + i) % 6] : undefined });
    });
  }

  it("gives finite poses on the canvas, the same on every run, with greetings apart by 25 s", () => {
    const record = () => {
      const frames: string[] = [];
      const greetEnds = new Map<string, number>();
      const faults: string[] = [];
      let offsets = 0;
      for (const floor of [1, 2, 3] as const) {
        const engine = new FloorEngine(floor);
        const inputs = script(floor, 10);
        const greeting = new Map<string, number>();
        run(engine, inputs, 0, 10 * 60_000, (now) => {
          for (const [id, pose] of engine.poses()) {
            if (!(pose.x >= 0 && pose.x <= 1 && pose.y >= 0 && pose.y <= 1)) faults.push(`${id} at ${now}: ${pose.x},${pose.y}`);
            // Making way never moves a figure further than the nearest wall or obstacle.
            const off = engine.yieldOffset(id)!;
            const pos = { x: pose.x * OFFICE_W - off.x, y: pose.y * OFFICE_H - off.y };
            const room = Math.max(0, wallDistance(floor, pos) - 0.1);
            if (Math.hypot(off.x, off.y) > room + 1e-6) faults.push(`${id} at ${now}: offset ${Math.hypot(off.x, off.y)} beyond ${room}`);
            if (off.x !== 0 || off.y !== 0) offsets += 1;
            frames.push(`${id}:${pose.x.toFixed(5)},${pose.y.toFixed(5)},${pose.mode},${pose.act}`);
            if (pose.mode === "greet" && !greeting.has(id)) {
              const ended = greetEnds.get(id);
              if (ended !== undefined && now - ended < 25_000) faults.push(`${id} greeted again ${now - ended} ms after a greeting`);
              greeting.set(id, now);
            } else if (pose.mode !== "greet" && greeting.has(id)) {
              greeting.delete(id);
              greetEnds.set(id, now);
            }
          }
          if (engine.freeTrips() > 4) faults.push(`${engine.freeTrips()} on free trips at ${now}`);
        });
      }
      return { frames, faults, offsets };
    };
    const a = record();
    expect(a.faults).toEqual([]);
    expect(a.frames.length).toBeGreaterThan(0);
    expect(a.offsets).toBeGreaterThan(0);
    expect(record().frames).toEqual(a.frames);
  }, 180_000);

  it("reports a change only when something drawn changed, and reset forgets everyone", () => {
    const engine = new FloorEngine(1);
    const list = [member("a", "work", 1, seat(1, "sofa5"), { kind: "type" })];
    engine.step(0, list);
    expect(engine.changed()).toBe(true);
    engine.ack();
    engine.step(100, list);
    expect(engine.changed()).toBe(false);
    engine.reset();
    expect(engine.poses().size).toBe(0);
  });
});
