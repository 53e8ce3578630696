import { describe, expect, it } from "vitest";
import { FloorChanges, type ChangePose } from "./floorChanges";
import { DOOR_POINT, OFFICE_H, OFFICE_W, type OfficeFloor } from "./layout";
import type { Seat } from "./seating";

const seat = (id: string, floor: OfficeFloor, x: number, y: number, zone = "z"): Seat => ({ id, zone, floor, x: x / OFFICE_W, y: y / OFFICE_H, size: 0.06 });
const atDoor = (floor: OfficeFloor): ChangePose => ({ ...DOOR_POINT, floor });
const atSeat = (s: Seat): ChangePose => ({ x: s.x * OFFICE_W, y: s.y * OFFICE_H, floor: s.floor });

describe("floor changes", () => {
  it("places a member seen for the first time at its seat at once", () => {
    const fc = new FloorChanges();
    fc.update([seat("a", 2, 500, 300)], 0, false);
    expect(fc.changes.size).toBe(0);
    expect(fc.visibleFloor("a")).toBe(2);
  });

  it("walks to the door, boards for 350 ms, travels 600 ms, arrives 350 ms and walks in", () => {
    const fc = new FloorChanges();
    const cafe = seat("a", 1, 155, 640);
    fc.update([seat("a", 2, 500, 300)], 0, false);
    fc.update([cafe], 1000, false);
    const poses = new Map<string, ChangePose>([["a", { x: 600, y: 500, floor: 2 }]]);
    fc.advance(1100, (id) => poses.get(id));
    expect(fc.changes.get("a")!.phase).toBe("exit");
    expect(fc.elevator(2, 1100, (id) => poses.get(id)).phase).toBe("exit");
    poses.set("a", atDoor(2));
    fc.advance(2000, (id) => poses.get(id));
    expect(fc.changes.get("a")!.phase).toBe("boarding");
    expect(fc.transit("a")).toEqual({ transit: "exit", hold: true });
    expect(fc.elevator(2, 2175, (id) => poses.get(id))).toEqual({ open: 0.5, display: 2, direction: "down", phase: "boarding" });
    fc.advance(2349, (id) => poses.get(id));
    expect(fc.changes.get("a")!.phase).toBe("boarding");
    fc.advance(2350, (id) => poses.get(id));
    expect(fc.visibleFloor("a")).toBeNull();
    fc.advance(2950, (id) => poses.get(id));
    expect(fc.changes.get("a")!.phase).toBe("arrival");
    expect(fc.visibleFloor("a")).toBe(1);
    fc.advance(3300, (id) => poses.get(id));
    expect(fc.changes.get("a")!.phase).toBe("enter");
    poses.set("a", atSeat(cafe));
    fc.advance(3400, (id) => poses.get(id));
    expect(fc.changes.size).toBe(0);
    expect(fc.settled.get("a")).toEqual(cafe);
  });

  it("lets the second member wait at the door until the first has left the elevator area", () => {
    const fc = new FloorChanges();
    fc.update([seat("a", 2, 500, 300), seat("b", 2, 700, 300)], 0, false);
    fc.update([seat("a", 1, 155, 640), seat("b", 1, 285, 640)], 10, false);
    const poses = new Map<string, ChangePose>([["a", atDoor(2)], ["b", atDoor(2)]]);
    const pose = (id: string) => poses.get(id);
    fc.advance(100, pose);
    expect([fc.changes.get("a")!.phase, fc.changes.get("b")!.phase]).toEqual(["boarding", "exit"]);
    for (const t of [450, 1050, 1400]) fc.advance(t, pose);
    expect(fc.changes.get("a")!.phase).toBe("enter");
    poses.set("a", { x: DOOR_POINT.x - 100, y: DOOR_POINT.y - 50, floor: 1 });
    fc.advance(1500, pose);
    expect(fc.changes.get("b")!.phase).toBe("exit");
    poses.set("a", { x: 300, y: 640, floor: 1 });
    fc.advance(1600, pose);
    expect(fc.changes.get("b")!.phase).toBe("boarding");
  });

  it("cancels a trip sent back while still walking to the door, and follows a new destination after", () => {
    const fc = new FloorChanges();
    const desk = seat("a", 2, 500, 300);
    fc.update([desk], 0, false);
    fc.update([seat("a", 1, 155, 640)], 10, false);
    fc.update([desk], 20, false);
    expect(fc.changes.size).toBe(0);
    fc.update([seat("a", 1, 155, 640)], 30, false);
    fc.advance(40, () => atDoor(2));
    fc.update([seat("a", 3, 844, 231)], 50, false);
    expect(fc.changes.get("a")!.to.floor).toBe(3);
  });

  it("goes between the yard and the upper floors by the café's door", () => {
    const fc = new FloorChanges();
    fc.update([seat("a", 2, 500, 300)], 0, false);
    fc.update([seat("a", 0, 600, 400, "yard-0-0")], 10, false);
    expect(fc.changes.get("a")!.to).toMatchObject({ zone: "yard-door", floor: 1 });
  });

  it("moves at once under reduced motion", () => {
    const fc = new FloorChanges();
    fc.update([seat("a", 2, 500, 300)], 0, false);
    fc.update([seat("a", 1, 155, 640)], 10, true);
    expect(fc.changes.size).toBe(0);
    expect(fc.visibleFloor("a")).toBe(1);
  });
});
