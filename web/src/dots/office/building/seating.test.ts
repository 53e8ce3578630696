import { describe, expect, it } from "vitest";
import { DOOR_POINT, FLOOR_OBSTACLES, OFFICE_H, OFFICE_W, courtPoint, floorZones, inCourt, isWalkable } from "./layout";
import { assignSeats, type SeatingMember } from "./seating";

const member = (id: string, state: SeatingMember["state"], extra: Partial<SeatingMember> = {}): SeatingMember => ({
  id, state, role: null, title: "", cwd: "", background: false, queuePos: null, ...extra,
});
const zonesOf = (seats: ReturnType<typeof assignSeats>) => Object.fromEntries(seats.map((s) => [s.id, `${s.floor}:${s.zone}`]));

describe("office frame", () => {
  it("keeps the tables' shapes and walkable rules", () => {
    expect(floorZones(1).map((z) => z.name)).not.toContain("sofa3");
    expect(floorZones(2)).toHaveLength(24);
    expect(floorZones(2, true).find((z) => z.name === "desk8")).toEqual({ name: "desk8", x: 1140, y: 500 });
    expect(FLOOR_OBSTACLES[2]).toContainEqual([1190 - 59 + 6, 668 - 24, 1190 + 59 - 6, 668 + 4]);
    expect(courtPoint(0, 0)).toEqual({ x: 220, y: 220 });
    expect(courtPoint(1, 1)).toEqual({ x: 1584, y: 580 });
    expect(inCourt({ x: 85, y: 575 }, 0)).toBe(true);
    expect(inCourt({ x: 85, y: 575 }, 8)).toBe(false);
    expect(isWalkable(1, DOOR_POINT)).toBe(true);
    expect(isWalkable(2, { x: 508, y: 250 })).toBe(false);
    expect(isWalkable(2, { x: 100, y: 230 })).toBe(false);
    expect(isWalkable(0, { x: 832, y: 620 })).toBe(true);
  });
});

describe("assignSeats", () => {
  it("seats the chair at lead and five asks at approval1 to approval4 and floor3-extra1", () => {
    const seats = assignSeats(
      [member("e", "ask"), member("a", "ask"), member("r", "rest", { role: "korvanetor" }), member("d", "ask"), member("c", "ask"), member("b", "ask")],
      false,
      new Map(),
    );
    expect(zonesOf(seats)).toEqual({ r: "3:lead", a: "3:approval1", b: "3:approval2", c: "3:approval3", d: "3:approval4", e: "3:floor3-extra1" });
    const lead = seats.find((s) => s.id === "r")!;
    expect(lead).toMatchObject({ x: 844 / OFFICE_W, y: 231 / OFFICE_H, size: 132 / OFFICE_W });
  });

  it("fills desk1 to desk9 and then floor2-extra1 with ten workers", () => {
    const workers = Array.from({ length: 10 }, (_, i) => member(`w${String(i).padStart(2, "0")}`, "work"));
    const seats = assignSeats(workers, false, new Map());
    expect(seats.map((s) => s.zone)).toEqual([...Array.from({ length: 9 }, (_, i) => `desk${i + 1}`), "floor2-extra1"]);
  });

  it("keeps a worker's desk through a café trip even when a smaller id arrived meanwhile", () => {
    const desks = new Map<string, string>();
    assignSeats([member("m", "work"), member("n", "work")], false, desks);
    expect(desks.get("n")).toBe("desk2");
    expect(zonesOf(assignSeats([member("m", "work"), member("n", "rest"), member("a", "work")], false, desks))).toEqual({ m: "2:desk1", n: "1:sofa1", a: "2:desk3" });
    expect(zonesOf(assignSeats([member("m", "work"), member("n", "work"), member("a", "work")], false, desks))).toMatchObject({ n: "2:desk2" });
    assignSeats([member("m", "work")], false, desks);
    expect([...desks.keys()]).toEqual(["m"]);
  });

  it("ranks the secretary by title and folder and sends each state to its floor", () => {
    const seats = assignSeats(
      [
        member("s2", "work", { title: "ZEB korv" }),
        member("s1", "rest", { title: "zebkorv main", cwd: "/w/zeb-korvane/" }),
        member("q2", "queue", { queuePos: 2 }),
        member("q1", "queue", { queuePos: 1 }),
        member("bg", "rest", { background: true }),
        member("err", "error"),
        member("bga", "ask", { background: true }),
      ],
      false,
      new Map(),
    );
    expect(zonesOf(seats)).toEqual({ s1: "3:secretary", s2: "2:desk2", q1: "1:queue1", q2: "1:queue2", bg: "1:bar1", err: "2:desk1", bga: "3:approval1" });
  });

  it("puts members beyond the zones on overflow points spread over the floor", () => {
    const many = Array.from({ length: 40 }, (_, i) => member(`r${String(i).padStart(2, "0")}`, "rest"));
    const seats = assignSeats(many, false, new Map());
    // 15 sofas and 6 extra zones, then 19 overflow points
    const overflow = seats.filter((s) => s.zone.startsWith("overflow"));
    expect(overflow.map((s) => s.zone)).toEqual(Array.from({ length: 19 }, (_, i) => `overflow${i + 1}`));
    for (const s of overflow) {
      const p = { x: s.x * OFFICE_W, y: s.y * OFFICE_H };
      expect(isWalkable(1, p)).toBe(true);
      expect(Math.hypot(p.x - DOOR_POINT.x, p.y - DOOR_POINT.y)).toBeGreaterThan(150);
    }
    expect(assignSeats(many, false, new Map())).toEqual(seats);
  });
});

describe("seat kinds and desks", () => {
  it.each([
    [3, "approval2", null, "sofa", 0.14, 0.86],
    [3, "approval2", { moving: false, atHome: false, x: 0, y: 0 }, undefined, 0, 0],
    [1, "floor1-extra1", { moving: false, atHome: false, tripAct: "coffee", x: 1150, y: 280 }, "bar", 0.12, 0.91],
    [1, "sofa1", { moving: false, atHome: false, tripAct: "chat", x: 1200, y: 600 }, "board", 0.16, 0.83],
    [1, "sofa1", { moving: false, atHome: false, tripAct: "chat", x: 1100, y: 600 }, undefined, 0, 0],
    [1, "bar3", null, "bar", 0.14, 0.86],
    [1, "sofa4", null, "massage", 0.14, 0.84],
    [1, "sofa9", null, "dining", 0.17, 0.86],
    [1, "sofa16", null, "board", 0.14, 0.86],
    [1, "sofa2", null, "sofa", 0.14, 0.86],
    [1, "sofa2", { moving: true, atHome: true, x: 0, y: 0 }, undefined, 0, 0],
    [1, "queue1", null, undefined, 0, 0],
    [2, "desk1", null, undefined, 0, 0],
  ] as const)("floor %i %s %j", async (floor, zone, pose, kind, drop, squash) => {
    const { seatKind } = await import("./layout");
    const look = seatKind(floor, zone, pose);
    expect(look).toEqual(kind === undefined ? null : { kind, drop, squash });
  });

  it("places monitors by desk", async () => {
    const { deskGeometry } = await import("./layout");
    expect(deskGeometry(2, "desk9")!.monitors.map((m) => m.dx)).toEqual([-42.5, 42.5]);
    expect(deskGeometry(2, "desk3")).toMatchObject({ dy: 125, w: 68 });
    expect(deskGeometry(3, "lead")!.monitors[0]).toMatchObject({ dx: -82, width: 0.86 * 64 });
    expect(deskGeometry(1, "sofa1")).toBeNull();
  });
});
