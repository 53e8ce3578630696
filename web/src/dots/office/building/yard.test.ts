import { describe, expect, it } from "vitest";
import { OFFICE_H, OFFICE_W, courtPoint } from "./layout";
import { assignSeats, type SeatingMember } from "./seating";
import { YardGame, type YardMember } from "./yard";

type Member = SeatingMember & YardMember;
const T0 = Date.parse("2026-06-17T03:00:00Z");
const idle = (id: string, sinceMs: number, extra: Partial<Member> = {}): Member => ({
  id, state: "rest", role: null, title: "", cwd: "", background: false, queuePos: null, idleKnown: true, activeAt: T0 - sinceMs, ...extra,
});
const run = (roster: YardGame, members: Member[], now = T0) => roster.adjust(assignSeats(members, false, new Map()), members, now);

describe("yard roster", () => {
  it("never sends one idle member out alone", () => {
    const roster = new YardGame();
    const seats = run(roster, [idle("a", 10 * 60_000), idle("w", 0, { state: "work" })]);
    expect(seats.find((s) => s.id === "a")!.floor).toBe(1);
    expect(roster.preventsDeparture("a")).toBe(false);
  });

  it("sends two members idle for 2 minutes out as two teams of one player, no keeper", () => {
    const roster = new YardGame();
    const seats = run(roster, [idle("b", 120_000), idle("a", 120_000)]);
    expect(seats.map((s) => [s.id, s.floor, s.zone])).toEqual([["a", 0, "yard-0-0"], ["b", 0, "yard-1-1"]]);
    expect(roster.role("a")).toEqual({ team: 0, slot: 0, player: true, keeper: false });
    const a = seats.find((s) => s.id === "a")!;
    expect({ x: a.x * OFFICE_W, y: a.y * OFFICE_H }).toEqual(courtPoint(0.29, 0.5));
    expect(a.size).toBe(88 / OFFICE_W);
    expect(roster.preventsDeparture("a") && roster.preventsDeparture("b")).toBe(true);
  });

  it("waits for 2 minutes of idling and lets players go back once active", () => {
    const roster = new YardGame();
    expect(run(roster, [idle("a", 119_000), idle("b", 200_000)]).every((s) => s.floor === 1)).toBe(true);
    expect(roster.preventsDeparture("a")).toBe(true);
    expect(run(roster, [idle("a", 121_000), idle("b", 200_000)]).every((s) => s.floor === 0)).toBe(true);
    const back = run(roster, [idle("a", 0, { state: "work" }), idle("b", 200_000)]);
    // the one left on the roster keeps playing; only joining needs two
    expect(back.map((s) => [s.id, s.floor])).toEqual([["a", 2], ["b", 0]]);
  });

  it("fields three a side with keepers and benches the rest, up to twelve", () => {
    const roster = new YardGame();
    const members = Array.from({ length: 14 }, (_, i) => idle(`m${String(i).padStart(2, "0")}`, 300_000));
    const seats = run(roster, members);
    const out = seats.filter((s) => s.floor === 0);
    expect(out).toHaveLength(12);
    expect(out.filter((s) => s.zone.startsWith("yard-bench-"))).toHaveLength(2);
    expect(roster.role("m00")).toMatchObject({ team: 0, keeper: true, player: true });
    expect(roster.role("m01")).toMatchObject({ team: 1, keeper: true, player: true });
    expect(roster.formationPoint("m00")).toEqual(courtPoint(0.08, 0.52));
    const three = new YardGame();
    run(three, Array.from({ length: 6 }, (_, i) => idle(`p${i}`, 300_000)));
    expect(["p0", "p1", "p2", "p3", "p4", "p5"].map((id) => three.role(id)!.keeper)).toEqual([true, true, false, false, false, false]);
  });

  it("leaves the router, background work and unknown idleness inside", () => {
    const roster = new YardGame();
    const seats = run(roster, [idle("r", 300_000, { role: "korvanetor" }), idle("b", 300_000, { background: true }), idle("u", 300_000, { idleKnown: false }), idle("x", 300_000)]);
    expect(seats.filter((s) => s.floor === 0)).toEqual([]);
  });
});

describe("futsal", () => {
  /** Players stand at their destinations at once; the game runs in 50 ms frames. */
  function play(members: Member[], seconds: number) {
    const game = new YardGame();
    const phases: string[] = [];
    let shots = 0;
    let last = "";
    for (let t = 0; t <= seconds * 1000; t += 50) {
      const now = T0 + t;
      const seats = game.adjust(assignSeats(members, false, new Map()), members, now);
      const poses = new Map(seats.filter((s) => s.floor === 0).map((s) => [s.id, { x: s.x * OFFICE_W, y: s.y * OFFICE_H }]));
      game.step(now, poses, false);
      if (game.phase !== last) {
        phases.push(game.phase);
        if (game.phase === "shot") shots += 1;
        last = game.phase;
      }
    }
    return { game, phases, shots };
  }

  it("plays three a side with keepers, scores, and misses every fourth shot", () => {
    const members = Array.from({ length: 6 }, (_, i) => idle(`p${i}`, 300_000));
    const { game, phases, shots } = play(members, 240);
    expect(phases).toEqual(expect.arrayContaining(["restart", "dribble", "pass", "shot", "goal"]));
    expect(shots).toBeGreaterThanOrEqual(4);
    const goals = game.score[0] + game.score[1];
    expect(goals).toBe(shots - Math.floor(shots / 4) - (phases[phases.length - 1] === "shot" ? 1 : 0));
    expect(game.action("p0")).toMatch(/catch|highfive/);
    const ball = game.ball();
    expect(Number.isFinite(ball.x) && Number.isFinite(ball.y) && ball.visible).toBe(true);
  });

  it("puts the ball back on the centre spot when quiet and waits without two players", () => {
    const game = new YardGame();
    const members = [idle("a", 300_000), idle("b", 300_000)];
    game.adjust(assignSeats(members, false, new Map()), members, T0);
    game.step(T0, new Map([["a", { x: 600, y: 400 }], ["b", { x: 1000, y: 400 }]]), false);
    expect(game.phase).toBe("restart");
    game.step(T0 + 50, new Map(), true);
    expect(game.ball()).toMatchObject({ x: 832, y: 416, roll: 0, phase: "waiting" });
    const lone = new YardGame();
    lone.step(T0, new Map(), false);
    expect(lone.phase).toBe("waiting");
    expect(lone.ball().visible).toBe(false);
  });
});
