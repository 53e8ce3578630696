import { describe, expect, it } from "vitest";
import { CommuteTracker, type CommuteMember, type CommutePose } from "./commute";
import { DOOR_POINT, OFFICE_H, OFFICE_W, STREET_POINT } from "./layout";
import { assignSeats, type Seat, type SeatingMember } from "./seating";

type Member = SeatingMember & CommuteMember;
const T0 = Date.parse("2026-06-17T03:00:00Z");
const member = (state: Member["state"], activeAt: number, extra: Partial<Member> = {}): Member => ({
  id: "m", state, role: null, title: "", cwd: "", background: false, queuePos: null, idleKnown: true, activeAt, ...extra,
});

/** Ticks once a second; every member is at once at home on the seat it was given (a walker that arrives instantly). */
function simulate(tracker: CommuteTracker, script: (now: number) => Member[], from: number, to: number, instant = false) {
  const desks = new Map<string, string>();
  const poses = new Map<string, CommutePose>();
  const previous = new Map<string, Seat>();
  const log: { now: number; phase: string; seat: Seat | undefined }[] = [];
  for (let now = from; now <= to; now += 1000) {
    const members = script(now);
    const seats = tracker.adjust(assignSeats(members, false, desks), members, previous, now, instant, (id) => poses.get(id));
    poses.clear();
    for (const seat of seats) {
      poses.set(seat.id, { x: seat.x * OFFICE_W, y: seat.y * OFFICE_H, floor: seat.floor, home: true });
      previous.set(seat.id, seat);
    }
    log.push({ now, phase: tracker.phase("m"), seat: seats.find((s) => s.id === "m") });
  }
  return log;
}

describe("commute", () => {
  it("packs after 90 s of rest, walks to the street, disappears, and comes back through the door to its desk", () => {
    const tracker = new CommuteTracker();
    const back = T0 + 200_000;
    const log = simulate(tracker, (now) => [now < T0 + 5000 ? member("work", now) : now < back ? member("rest", T0 + 5000) : member("work", back)], T0, T0 + 230_000);
    const at = (t: number) => log.find((entry) => entry.now === t)!;
    expect(at(T0).seat!.zone).toBe("desk1");
    expect(at(T0 + 94_000).phase).toBe("present");
    expect(at(T0 + 95_000).phase).toBe("pack");
    const leaving = log.find((entry) => entry.phase === "leaving")!;
    expect(leaving.now - (T0 + 95_000)).toBeGreaterThanOrEqual(2200);
    expect(leaving.seat).toMatchObject({ zone: "clock-out", floor: 1, x: STREET_POINT.x / OFFICE_W, y: STREET_POINT.y / OFFICE_H });
    const off = log.find((entry) => entry.phase === "off")!;
    expect(off.seat).toBeUndefined();
    expect(tracker.offSince("m") ?? off.now).toBe(off.now);
    expect(at(back).seat).toMatchObject({ zone: "clock-in", x: DOOR_POINT.x / OFFICE_W });
    expect(at(back + 1000).phase).toBe("desk");
    expect(at(back + 1000).seat!.zone).toBe("desk1");
    expect(at(back + 2000).phase).toBe("present");
  });

  it("never clocks out a member the yard roster protects, nor a done or background one", () => {
    for (const m of [member("rest", T0, { protected: true }), member("done", T0), member("rest", T0, { background: true }), member("rest", T0, { idleKnown: false })]) {
      const tracker = new CommuteTracker();
      const log = simulate(tracker, () => [m], T0, T0 + 200_000);
      expect(log.every((entry) => entry.phase === "present")).toBe(true);
    }
  });

  it("leaves and returns at once in instant mode", () => {
    const tracker = new CommuteTracker();
    const log = simulate(tracker, (now) => [now < T0 + 100_000 ? member("rest", T0) : member("work", T0 + 100_000)], T0, T0 + 102_000, true);
    const at = (t: number) => log.find((entry) => entry.now === t)!;
    expect(at(T0 + 90_000).phase).toBe("off");
    expect(at(T0 + 100_000).phase).toBe("present");
    expect(at(T0 + 100_000).seat!.floor).toBe(2);
  });

  it("counts the 90 s from when it could first leave, and a new activity restarts them", () => {
    const tracker = new CommuteTracker();
    const log = simulate(tracker, (now) => [member("rest", now < T0 + 60_000 ? T0 - 3_600_000 : T0 + 60_000)], T0, T0 + 149_000);
    expect(log.every((entry) => entry.phase === "present")).toBe(true);
  });
});
