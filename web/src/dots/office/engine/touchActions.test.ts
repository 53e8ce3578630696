import { describe, expect, it } from "vitest";
import { FLOOR_SPOTS, isWalkable } from "../building/layout";
import { TouchActions, type TouchMember } from "./touchActions";

const m = (id: string, state: TouchMember["state"], x = 500, y = 500, commanded = false): TouchMember => ({ id, state, x, y, commanded });

describe("touch actions", () => {
  it("pets a free member for 1.5 s and refuses asking, failing, queued or commanded ones", () => {
    const touch = new TouchActions();
    touch.update(0, [m("a", "work"), m("b", "ask"), m("c", "error"), m("d", "queue"), m("e", "rest", 0, 0, true)], true);
    expect(touch.pet("a", 0)).toBe(true);
    expect(["b", "c", "d", "e"].map((id) => touch.pet(id, 0))).toEqual([false, false, false, false]);
    touch.update(1499, [m("a", "work")], true);
    expect(touch.get("a")?.kind).toBe("pet");
    touch.update(1500, [m("a", "work")], true);
    expect(touch.get("a")).toBeUndefined();
  });

  it("drops an action whose member changed state or left, and everything when inactive", () => {
    const touch = new TouchActions();
    touch.update(0, [m("a", "rest"), m("b", "rest")], true);
    touch.pet("a", 0);
    touch.pet("b", 0);
    touch.update(100, [m("a", "work"), m("b", "rest")], true);
    expect(touch.get("a")).toBeUndefined();
    expect(touch.get("b")).toBeDefined();
    touch.update(200, [m("b", "rest")], false);
    expect(touch.all()).toEqual([]);
  });

  it("moves an idle member to the nearest free spot of a suitable kind and keeps it 3 minutes after arrival", () => {
    const touch = new TouchActions();
    touch.update(0, [m("a", "rest"), m("b", "work", 1150, 290)], true);
    expect(touch.move("b", { x: 1150, y: 280 }, FLOOR_SPOTS[1], 0)).toBe(false);
    expect(touch.move("a", { x: 1150, y: 280 }, FLOOR_SPOTS[1], 0)).toBe(true);
    // coffee1 at (1150, 280) is within 60 px of b, so the next nearest spot is taken
    expect(touch.get("a")!.target!.id).not.toBe("coffee1");
    touch.arrive("a", 60_000);
    expect(touch.get("a")!.end).toBe(60_000 + 180_000);
  });

  it("starts a 2-minute lunch, seats idle members apart, lets workers eat at their seats, and ends when pressed twice", () => {
    const touch = new TouchActions();
    const members = [m("c", "rest"), m("a", "done"), m("w", "work", 1390, 680), m("q", "queue")];
    touch.update(0, members, true);
    expect(touch.toggleLunch(0)).toBe(true);
    expect(touch.lunchUntil()).toBe(120_000);
    const a = touch.get("a")!.target!;
    const c = touch.get("c")!.target!;
    expect(Math.hypot(a.x - c.x, a.y - c.y)).toBeGreaterThanOrEqual(60);
    for (const spot of [a, c]) {
      expect(Math.hypot(spot.x - 1390, spot.y - 680)).toBeGreaterThanOrEqual(60);
      expect(spot.kind === "meet" || spot.kind === "coffee").toBe(true);
      if (spot.id.startsWith("lunch")) expect(isWalkable(1, spot)).toBe(true);
    }
    expect(touch.get("w")).toMatchObject({ kind: "lunch", target: undefined, arrived: true });
    expect(touch.get("q")).toBeUndefined();
    expect(touch.toggleLunch(10)).toBe(false);
    expect(touch.all()).toEqual([]);
    touch.toggleLunch(20);
    touch.update(120_020, members, true);
    expect(touch.lunchUntil()).toBeNull();
    expect(touch.all()).toEqual([]);
  });
});
