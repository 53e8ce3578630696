import { officeDaylight } from "../daylight";
import { describe, expect, it } from "vitest";
import { deskGeometry, floorZones } from "./building/layout";
import {
  confettiPieces, deskLamps, lunchFood, paneClip, paneSegments, deskRewards, firefighterPoint, firePlace, fireworksBursts, floorSlide, heatPuffs, machineSteam, rewardKinds, sprayPuffs, shaftPolygon, sunShafts, daylightVars,
  weatherParticles,
} from "./effects";

const zone = (floor: 1 | 2 | 3, name: string) => floorZones(floor).find((z) => z.name === name)!;

describe("sun shafts", () => {
  it("pushes each pane's edge down by the shaft length and sideways by the sun's angle", () => {
    const { shafts, opacity } = sunShafts([[100, 200], [300, 360]], { shaftAngle: 45, shaftLength: 200, shaftAlpha: 0.5 });
    expect(opacity).toBeCloseTo(0.11);
    expect(shafts).toHaveLength(2);
    const [a, b, c, d] = shafts[0].points;
    expect(a).toEqual([100, 164]);
    expect(b).toEqual([200, 164]);
    expect(c[0]).toBeCloseTo(400);
    expect(c[1]).toBe(364);
    expect(d[0]).toBeCloseTo(300);
  });

  it.each([
    ["a sun leaning the other way", -30, 100, 1, -57.735],
    ["a sun straight overhead", 0, 80, 1, 0],
  ])("%s shifts the foot by tan(angle) x length", (_name, angle, length, alpha, shift) => {
    const { shafts } = sunShafts([[0, 10]], { shaftAngle: angle, shaftLength: length, shaftAlpha: alpha });
    expect(shafts[0].points[3][0]).toBeCloseTo(shift, 2);
  });

  it("draws nothing when the sun casts no shaft (night)", () => {
    expect(sunShafts([[0, 10]], { shaftAngle: 20, shaftLength: 300, shaftAlpha: 0 })).toEqual({ shafts: [], opacity: 0 });
  });
});

describe("daylight drawn in steps", () => {
  // 12:30 and 17:50 at the office (UTC+9) on 21 June 2026.
  const noon = Date.UTC(2026, 5, 21, 3, 30);
  const dusk = Date.UTC(2026, 5, 21, 8, 50);
  const drawn = (moment: number) => {
    const d = officeDaylight(moment, "auto", "clear");
    return { vars: daylightVars(d), shafts: sunShafts([[260, 405], [435, 550]], d.sun).shafts.map((s) => shaftPolygon(s.points)) };
  };

  it.each([["noon", noon], ["dusk", dusk]])("a second of sun at %s leaves the root's variables and the shafts as drawn", (_, at) => {
    expect(drawn(at + 1_000)).toEqual(drawn(at));
  });

  it("still follows the sun over half an hour", () => {
    const before = drawn(dusk);
    const after = drawn(dusk + 30 * 60_000);
    expect(after.vars["--shadow-x"]).not.toBe(before.vars["--shadow-x"]);
    expect(after.shafts).not.toEqual(before.shafts);
  });

  it("draws shaft corners in whole px", () => {
    expect(shaftPolygon([[100.4, 164], [200.6, 164], [257.7, 364.2]])).toBe("100,164 201,164 258,364");
  });
});

describe("window panes", () => {
  it("stops the sky at the top of furniture standing in front of a window", () => {
    // A cabinet from x 240 to 300 whose top is at y 100, a low table that does not reach the window, and a tall shelf covering a whole pane.
    const obstacles = [[240, 100, 300, 300], [500, 400, 600, 500], [690, 20, 830, 200]] as const;
    expect(paneSegments([[260, 405], [435, 550], [695, 822]], 26, 138, obstacles)).toEqual([
      { x0: 260, x1: 300, bottom: 100 },
      { x0: 300, x1: 405, bottom: 164 },
      { x0: 435, x1: 550, bottom: 164 },
    ]);
  });

  it("clips what falls behind a pane to its visible outline", () => {
    const segments = paneSegments([[260, 405]], 26, 138, [[240, 100, 300, 300]]);
    expect(paneClip([260, 405], segments, 26, 1)).toBe("polygon(0px 0px, 145px 0px, 145px 138px, 40px 138px, 40px 74px, 0px 74px)");
    const covered = paneSegments([[100, 200]], 26, 138, [[120, 20, 150, 300]]);
    expect(paneClip([100, 200], covered, 26, 0.5)).toBe("polygon(0px 0px, 50px 0px, 50px 69px, 25px 69px, 25px 0px, 10px 0px, 10px 69px, 0px 69px)");
  });

  it("keeps a pane whole when nothing stands in front of it", () => {
    expect(paneSegments([[10, 20]], 26, 138, [])).toEqual([{ x0: 10, x1: 20, bottom: 164 }]);
  });
});

describe("lunch", () => {
  const lunch = (extra: object) => ({ kind: "lunch", end: 2_000, arrived: false, ...extra });
  it.each([
    ["a working member without a place to walk to", lunch({}), "work", false, ["sandwich"]],
    ["a resting member once it sits at its place", lunch({ target: { x: 1, y: 2 }, arrived: true }), "rest", false, ["lunchbox", "soup"]],
    ["a member still walking to its place", lunch({ target: { x: 1, y: 2 } }), "rest", false, []],
    ["under reduced motion, walking or not", lunch({ target: { x: 1, y: 2 } }), "done", true, ["lunchbox", "soup"]],
    ["after the lunch ended", lunch({ end: 500 }), "work", false, []],
    ["a pet, not a lunch", { kind: "pet", end: 2_000, arrived: false }, "rest", false, []],
  ] as const)("%s", (_name, action, state, reduced, want) => {
    expect(lunchFood(action, state, reduced, 1_000)).toEqual(want);
  });
});

describe("floor slide", () => {
  it.each([
    [1, 2, false, "up"],
    [3, 0, false, "down"],
    [null, 2, false, null],
    [2, 2, false, null],
    [1, 3, true, null],
  ] as const)("from %s to %s (reduced %s) slides %s", (from, to, reduced, want) => {
    expect(floorSlide(from, to, reduced)).toBe(want);
  });
});

describe("steam and weather", () => {
  it("puts the granted machine puffs 7 px and 0.9 s apart over the coffee machine", () => {
    expect(machineSteam(3)).toEqual([
      { x: 1424, y: 180, width: 16, delay: 0 },
      { x: 1431, y: 180, width: 16, delay: 0.9 },
      { x: 1438, y: 180, width: 16, delay: 1.8 },
    ]);
    expect(machineSteam(0)).toEqual([]);
  });

  it("deals weather particles round-robin over the panes with their own places and speeds", () => {
    const rain = weatherParticles(12, 5, "rain");
    expect(rain.map((p) => p.pane)).toEqual([0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1]);
    expect(rain[1]).toEqual({ pane: 1, left: 52, delay: -0.37, duration: 1.3 });
    expect(rain[2].left).toBe(15 + 74 % 70);
    expect(weatherParticles(3, 2, "snow").map((p) => p.duration)).toEqual([4, 5, 6]);
    expect(weatherParticles(4, 0, "rain")).toEqual([]);
  });
});

describe("desk lamps", () => {
  const live = new Set(["w1"]);
  it("lights the desk a working member sits at and the remembered desk of an asking one", () => {
    const lamps = deskLamps(2, [
      { id: "w1", state: "work", zone: "desk1", chief: false },
      { id: "a1", state: "ask", zone: "approval1", desk: "desk3", chief: false },
      { id: "r1", state: "rest", zone: "desk4", chief: false },
    ], false, live);
    expect(lamps.map((l) => [l.id, l.zone, l.live])).toEqual([["w1", "desk1", true], ["a1", "desk3", false]]);
    const d = zone(2, "desk1");
    const g = deskGeometry(2, "desk1")!;
    expect(lamps[0]).toMatchObject({ x: d.x + 0.5 * g.w - 5, y: d.y - g.dy + 0.36 * g.w - 5 });
  });

  it("lights nothing for a zone without a drawn desk, and an asking chief lights its own desk", () => {
    expect(deskLamps(1, [{ id: "w", state: "work", zone: "sofa1", chief: false }], false, live)).toEqual([]);
    const chief = deskLamps(3, [{ id: "c", state: "ask", zone: "lead", desk: "desk2", chief: true }], false, live);
    expect(chief.map((l) => l.zone)).toEqual(["lead"]);
  });
});

describe("desk rewards", () => {
  it.each([
    [1, "shell", []],
    [2, "shell", ["mug"]],
    [4, undefined, ["mug", "plant"]],
    [6, "read", ["mug", "plant", "books"]],
    [6, "other", ["mug", "plant"]],
    [9, "data", ["mug", "plant", "database", "trophy"]],
  ] as const)("level %s with title %s puts %j on the desk", (level, title, want) => {
    expect(rewardKinds(level, title)).toEqual(want);
  });

  it("lines them up 23 px apart at the remembered desk", () => {
    const rewards = deskRewards(2, [{ id: "m", zone: "sofa1", desk: "desk2", level: 4 }], false);
    const d = zone(2, "desk2");
    const g = deskGeometry(2, "desk2")!;
    expect(rewards).toEqual([
      { id: "m", kind: "mug", x: d.x - 0.7 * g.w, y: d.y - g.dy + 0.2 * g.w },
      { id: "m", kind: "plant", x: d.x - 0.7 * g.w + 23, y: d.y - g.dy + 0.2 * g.w },
    ]);
    expect(deskRewards(1, [{ id: "m", zone: "sofa1", level: 9 }], false)).toEqual([]);
  });
});

describe("fireworks and confetti", () => {
  it("fires three bursts 0.32 s apart with six sparks at 60° steps reaching the launch height", () => {
    const bursts = fireworksBursts(2, 0.5, ["#a", "#b", "#c"]);
    expect(bursts.map((b) => [b.color, b.delay])).toEqual([["#a", 0], ["#b", 0.32], ["#c", 0.64]]);
    for (const b of bursts) {
      expect(b.sparks).toHaveLength(6);
      for (const s of b.sparks) expect(Math.hypot(s.dx, s.dy)).toBeCloseTo(64, 1);
    }
    expect(bursts[0].sparks[0]).toEqual({ dx: 64, dy: 0 });
  });

  it("throws each confetti piece on its own path with its colour and timing", () => {
    const pieces = confettiPieces("abc", 16);
    expect(pieces).toHaveLength(16);
    const q = 0.3 * 3;
    expect(pieces[0]).toEqual({ x: Math.round(Math.cos(q) * 28), y: Math.round(-24 - 34 * Math.abs(Math.sin(q))), turn: -180, color: "#f2b705", delay: 0, duration: 1800 });
    expect(pieces[1]).toMatchObject({ color: "#ff5fa2", delay: 40, duration: 1760, turn: -83 });
    expect(pieces[5]).toMatchObject({ color: "#ff7a2f", delay: 40, turn: -55 });
    for (const p of pieces) expect(p.y).toBeLessThan(0);
  });

  it("steams a hot member: the granted puffs, one static puff without budget, a blush only at stage 2", () => {
    expect(heatPuffs(2, 3)).toEqual({ puffs: [{ left: 18, animated: true }, { left: 37, animated: true }, { left: 56, animated: true }], blush: true });
    expect(heatPuffs(1, 0)).toEqual({ puffs: [{ left: 18, animated: false }], blush: false });
    expect(heatPuffs(0, 3)).toEqual({ puffs: [], blush: false });
  });
});

describe("fires", () => {
  it("burns at the desk: up by its depth and down by half its width, bigger at the lead desk", () => {
    const d = zone(2, "desk1");
    const g = deskGeometry(2, "desk1")!;
    expect(firePlace(d, 2)).toEqual({ x: d.x, y: d.y - g.dy + g.w / 2, w: 0.48 * 106, h: 0.62 * 106, body: 106 });
    expect(firePlace({ x: 500, y: 600, name: "sofa1" }, 1)).toMatchObject({ y: 535, body: 106 });
    expect(firePlace(zone(3, "lead"), 3).body).toBe(132);
  });

  it("sends the firefighter to the walkable side that keeps clear of others", () => {
    const z = { x: 500, y: 600, name: "desk1" };
    const left = { x: 500 - 1.04 * 106, y: 600 - 0.38 * 106 };
    const right = { x: 500 + 1.04 * 106, y: 600 - 0.38 * 106 };
    expect(firefighterPoint(z, [], () => true)).toEqual(left);
    expect(firefighterPoint(z, [left], () => true)).toEqual(right);
    expect(firefighterPoint(z, [right], (p) => p.x > 500)).toEqual(right);
  });

  it("spreads the spray over ±0.2 rad toward the fire", () => {
    const puffs = sprayPuffs({ x: 0, y: 0 }, { x: 100, y: 0 }, 5);
    expect(puffs.map((p) => p.angle)).toEqual([-0.2, -0.1, 0, 0.1, 0.2].map((a) => expect.closeTo(a, 6)));
    expect(puffs[0].reach).toBe(100);
    expect(sprayPuffs({ x: 0, y: 0 }, { x: 1, y: 1 }, 0)).toEqual([]);
  });
});
