import { describe, expect, it } from "vitest";
import { OfficeBuilding, type MemberInput } from "./building";
import { floorZones, isWalkable, OFFICE_H, OFFICE_W, STREET_POINT, type OfficeFloor } from "./layout";
import { firefighterPoint, firePlace } from "../effects";
import type { DotState } from "../../officeMember";
import { assignSeats, type SeatingMember } from "./seating";

const FRAME = 100;

interface Record_ extends SeatingMember {
  idleKnown: boolean;
  activeAt: number | null;
}

function rec(id: string, state: DotState, activeAt: number | null = 0, extra: Partial<Record_> = {}): Record_ {
  return { id, state, role: null, title: id, cwd: `/w/${id}`, background: false, queuePos: null, idleKnown: true, activeAt, ...extra };
}

/** Drives a building the way the view does: seats and update every second, a step every frame. */
class Office {
  readonly building = new OfficeBuilding();
  private readonly desks = new Map<string, string>();
  now = 0;
  private updatedAt: number | null = null;

  constructor(public members: Record_[], private readonly reduced = false, readonly frame = FRAME) {}

  private inputs(): MemberInput[] {
    return this.members.map((m) => ({ id: m.id, state: m.state, restMs: m.activeAt === null ? 0 : this.now - m.activeAt }));
  }

  tick(): void {
    if (this.updatedAt === null || this.now - this.updatedAt >= 1_000) {
      this.updatedAt = this.now;
      this.building.update(assignSeats(this.members, false, this.desks), this.reduced, this.members, this.now);
    }
    this.building.step(this.now, this.inputs());
  }

  /** Runs until `until` (ms), calling `look` after every frame. */
  run(until: number, look?: (now: number) => void): void {
    for (; this.now <= until; this.now += this.frame) {
      this.tick();
      look?.(this.now);
    }
  }

  where(id: string): { floor: OfficeFloor | null; x: number; y: number; mode: string } | null {
    const floor = this.building.changes.visibleFloor(id);
    const pose = this.building.poseOf(id);
    if (!pose) return null;
    return { floor, x: pose.x * OFFICE_W, y: pose.y * OFFICE_H, mode: pose.mode };
  }

  seatOf(id: string) {
    return this.building.occupiedSeats().find((s) => s.id === id);
  }
}

describe("OfficeBuilding", () => {
  it("places a member seen for the first time at its seat at once", () => {
    const office = new Office([rec("a", "work"), rec("b", "rest")]);
    office.run(0);
    for (const id of ["a", "b"]) {
      const seat = office.seatOf(id)!;
      const at = office.where(id)!;
      expect(at.floor).toBe(seat.floor);
      expect(Math.hypot(at.x - seat.x * OFFICE_W, at.y - seat.y * OFFICE_H)).toBeLessThan(0.5);
      expect(office.building.changes.changes.has(id)).toBe(false);
    }
  });

  it("keeps one idle member indoors and sends two idle for 2 minutes to the yard", () => {
    const alone = new Office([rec("a", "rest", 0, { idleKnown: false })]);
    alone.run(5 * 60_000);
    expect(alone.seatOf("a")!.floor).not.toBe(0);

    const pair = new Office([rec("a", "rest", 0, { idleKnown: true }), rec("b", "done", 0)]);
    pair.run(119_000);
    expect(pair.seatOf("a")!.floor).not.toBe(0);
    pair.run(180_000);
    expect(pair.seatOf("a")!.floor).toBe(0);
    expect(pair.seatOf("b")!.floor).toBe(0);
    expect(pair.building.yard.team("a")).not.toBe(pair.building.yard.team("b"));
    expect(pair.building.departed()).toEqual([]);
  });

  it("a member alone at rest clocks out after 90 s, leaves by the street and comes back to its desk on new work", () => {
    const office = new Office([rec("a", "work", null), rec("w", "work", null)]);
    office.run(10_000);
    const desk = office.seatOf("a")!;
    expect(desk.floor).toBe(2);
    office.members = [rec("a", "rest", 10_000), rec("w", "work", null)];
    const phases = new Set<string>();
    let street = false;
    office.run(150_000, () => {
      phases.add(office.building.commute.phase("a"));
      const at = office.where("a");
      if (at && Math.hypot(at.x - STREET_POINT.x, at.y - STREET_POINT.y) < 3) street = true;
    });
    expect([...phases]).toEqual(expect.arrayContaining(["present", "pack", "leaving", "off"]));
    expect(street).toBe(true);
    expect(office.building.departed()).toEqual(["a"]);
    expect(office.building.departedSince("a")).toBeGreaterThan(100_000);
    expect(office.building.visible(1).some((s) => s.id === "a")).toBe(false);

    office.members = [rec("a", "work", 150_000), rec("w", "work", null)];
    office.run(240_000);
    expect(office.building.departed()).toEqual([]);
    expect(office.seatOf("a")).toMatchObject({ zone: desk.zone, floor: 2 });
    const at = office.where("a")!;
    expect(at.floor).toBe(2);
    expect(Math.hypot(at.x - desk.x * OFFICE_W, at.y - desk.y * OFFICE_H)).toBeLessThan(3);
  });

  it("rides the elevator through exit, boarding, travel, arrival and enter", () => {
    const office = new Office([rec("a", "work", null), rec("w", "work", null)]);
    office.run(5_000);
    expect(office.seatOf("a")!.floor).toBe(2);
    office.members = [rec("a", "ask", null), rec("w", "work", null)];
    const seen: string[] = [];
    office.run(60_000, () => {
      const phase = office.building.changes.changes.get("a")?.phase ?? "settled";
      if (seen[seen.length - 1] !== phase) seen.push(phase);
    });
    // Settled until the next tick hands the building the new seats.
    expect(seen[0]).toBe("settled");
    expect(seen.slice(1)).toEqual(["exit", "boarding", "travel", "arrival", "enter", "settled"]);
    expect(office.where("a")!.floor).toBe(3);
  });

  it("under reduced motion draws members at their seats and changes floors at once", () => {
    const office = new Office([rec("a", "work", null), rec("w", "work", null)], true);
    office.run(2_000);
    office.members = [rec("a", "ask", null), rec("w", "work", null)];
    office.run(3_000);
    expect(office.building.changes.changes.size).toBe(0);
    expect(office.building.visible(3).some((s) => s.id === "a")).toBe(true);
  });

  // Thirty members on every floor, changing states from a fixed script.
  function simulate() {
    const states: DotState[] = ["rest", "work", "ask", "queue", "done", "error", "work", "rest"];
    const ids = Array.from({ length: 30 }, (_, i) => `m${String(i).padStart(2, "0")}`);
    const script = (now: number) => ids.map((id, i) => {
      // Two thirds change every 47 s; the rest stay in a state for 5 min, long enough for the yard.
      const period = i < 20 ? 47_000 : 300_000;
      const phase = Math.floor((now + i * 13_007) / period);
      const state = states[(phase * 5 + i) % states.length];
      const activeAt = state === "rest" || state === "done" ? phase * period - i * 13_007 : null;
      return rec(id, state, activeAt, { role: i === 0 ? "korvanetor" : null, idleKnown: i % 5 !== 0 });
    });
    const office = new Office(script(0));
    const frames: string[] = [];
    const faults: string[] = [];
    for (; office.now <= 10 * 60_000; office.now += FRAME) {
      if (office.now % 1_000 === 0) office.members = script(office.now);
      office.tick();
      const line: string[] = [];
      for (const id of ids) {
        const at = office.where(id);
        if (!at) continue;
        const street = Math.hypot(at.x - STREET_POINT.x, at.y - STREET_POINT.y) < 1e-6;
        if (!street && !(at.x >= 0 && at.x <= OFFICE_W && at.y >= 0 && at.y <= OFFICE_H)) faults.push(`${id} at ${office.now}: ${at.x},${at.y}`);
        if (!Number.isFinite(at.x) || !Number.isFinite(at.y)) faults.push(`${id} at ${office.now} is not finite`);
        line.push(`${id}@${at.floor}:${at.x.toFixed(3)},${at.y.toFixed(3)}`);
      }
      frames.push(line.join(" "));
    }
    return { frames, faults, floors: new Set(frames.join(" ").match(/@\d/g)) };
  }

  it("thirty members over ten minutes: every pose on its floor's canvas, the same on every run", () => {
    const a = simulate();
    expect(a.faults.slice(0, 5)).toEqual([]);
    expect([...a.floors].sort()).toEqual(["@0", "@1", "@2", "@3"]);
    const b = simulate();
    expect(b.frames).toEqual(a.frames);
  }, 300_000);
});

describe("OfficeBuilding fire response", () => {
  /** The view's fire start: a fire at the burning member's desk, the responder's standing point beside it. */
  function fireAt(office: Office, id: string) {
    const seat = office.seatOf(id)!;
    const zone = floorZones(2).find((z) => z.name === seat.zone)!;
    const fire = firePlace(zone, 2);
    const stand = firefighterPoint(zone, [], (p) => isWalkable(2, p));
    return office.building.respondToFire(id, 2, { x: fire.x, y: fire.y }, stand, office.now, office.members.map((m) => ({ id: m.id, state: m.state, restMs: 0 })));
  }

  it("calls an idle member up from the café to a desk on fire; it puts the fire out and goes back", () => {
    const office = new Office([rec("e", "work"), rec("r", "rest", 0), rec("w", "work")]);
    office.run(2_000);
    expect(office.where("r")?.floor).toBe(1);
    office.members[0].state = "error";
    office.run(3_000);
    expect(fireAt(office, "e")).toBe("r");
    let fought = false;
    const extinguished: string[] = [];
    office.run(60_000, () => {
      const pose = office.building.poseOf("r");
      if (office.building.changes.visibleFloor("r") === 2 && pose?.fireId === "e" && pose.act === "extinguish") fought = true;
      extinguished.push(...office.building.floor(2).takeExtinguished());
    });
    expect(fought).toBe(true);
    expect(extinguished).toContain("e");
    // Back at its sofa in the café while the member still burns.
    expect(office.where("r")).toMatchObject({ floor: 1, mode: "home" });
    expect(office.members[0].state).toBe("error");
  });

  it("sends the responder back when the fire ends before it arrives", () => {
    const office = new Office([rec("e", "work"), rec("r", "rest", 0)]);
    office.run(2_000);
    office.members[0].state = "error";
    office.run(3_000);
    expect(fireAt(office, "e")).toBe("r");
    office.members[0].state = "work";
    office.building.cancelFire("e");
    let fought = false;
    office.run(30_000, () => {
      if (office.building.poseOf("r")?.fireId) fought = true;
    });
    expect(fought).toBe(false);
    expect(office.where("r")).toMatchObject({ floor: 1, mode: "home" });
  });

  // The view draws as often as the machine lets it; a loaded one gives the engine a step of 120 ms or more.
  it.each([16, 100, 120, 250])("a café member that fails rides up to its desk with a frame every %i ms", (frame) => {
    const office = new Office([rec("p", "rest", 0), rec("r", "rest", 0), rec("x", "error")], false, frame);
    office.run(20_000);
    expect(office.where("r")).toMatchObject({ floor: 1, mode: "home" });
    office.members[1] = rec("r", "error", 0);
    office.run(21_000);
    // As the view does: the fire at its desk calls the idle café member up too, so both wait for the lift.
    expect(fireAt(office, "r")).toBe("p");
    office.run(110_000);
    const desk = office.seatOf("r")!;
    expect(desk.floor).toBe(2);
    expect(office.building.changes.changes.has("r")).toBe(false);
    const at = office.where("r")!;
    expect(at.floor).toBe(2);
    expect(Math.hypot(at.x - desk.x * OFFICE_W, at.y - desk.y * OFFICE_H)).toBeLessThan(3);
  });

  it("finds nobody when no member is idle", () => {
    const office = new Office([rec("e", "work"), rec("w", "work"), rec("q", "queue")]);
    office.run(2_000);
    office.members[0].state = "error";
    office.run(3_000);
    expect(fireAt(office, "e")).toBeNull();
  });
});
