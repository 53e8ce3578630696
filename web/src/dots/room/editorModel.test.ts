import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STARTER_IDS } from "./catalog";
import { defaultRoomLayout, withRotation, type Placement, type RoomLayout } from "./layout";
import { loadRoom, resetWalletsForTests } from "../wallet";
import { commitRoom, nudgePatch, placeFromDrawer, stepRoom, type EditorRoom } from "./editorModel";
import { emptyHistory } from "./history";

const KEY = "proj-e";

beforeEach(() => {
  window.localStorage.clear();
  resetWalletsForTests();
});
afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  resetWalletsForTests();
});

const start = (): EditorRoom => ({ layout: defaultRoomLayout(), history: emptyHistory(), selectedId: null });

function fullRoom(): RoomLayout {
  const items: Placement[] = [];
  for (let n = 0; n < 60; n += 1) items.push(withRotation({ id: `i${n + 1}`, item: "plant_small", x: n % 8, y: Math.floor(n / 8) }, 0));
  return { ...defaultRoomLayout(), items };
}

describe("editor changes", () => {
  it("writes each change through and steps back and forth", () => {
    const placed = placeFromDrawer(start().layout, "chair", STARTER_IDS);
    if ("error" in placed) throw new Error("no place");
    expect(placed.placedId).toBe("i5");
    const after = commitRoom(KEY, start(), placed.layout, placed.placedId);
    expect(after.saved).toBe(true);
    expect(loadRoom(KEY)?.items).toHaveLength(5);
    const back = stepRoom(KEY, after, false);
    expect(back?.layout.items).toHaveLength(4);
    expect(back?.selectedId).toBeNull();
    expect(loadRoom(KEY)?.items).toHaveLength(4);
    expect(stepRoom(KEY, back!, false)).toBeNull();
    expect(stepRoom(KEY, back!, true)?.layout.items).toHaveLength(5);
  });

  it("keeps a change it could not write for this run and says so", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const next = { ...defaultRoomLayout(), wall: "starry" };
    const after = commitRoom(KEY, start(), next);
    expect(after.saved).toBe(false);
    expect(loadRoom(KEY)?.wall).toBe("starry");
    expect(after.history.past).toHaveLength(1);
  });

  it.each([
    { what: "a full room", layout: fullRoom(), item: "chair", want: { error: "full", max: 60 } },
    { what: "no free spot for a bed", layout: { ...fullRoom(), items: fullRoom().items.slice(0, 59) }, item: "bed", want: { error: "no-space" } },
  ])("refuses a drawer item in $what", ({ layout, item, want }) => {
    expect(placeFromDrawer(layout, item, STARTER_IDS)).toEqual(want);
  });
});

describe("nudging", () => {
  const chair = withRotation({ id: "c", item: "chair", x: 3, y: 3 }, 0);
  const onL: Placement = { id: "w", item: "wall_clock", wall: "L", pos: 3, h: 1 };
  const onR: Placement = { id: "w", item: "wall_clock", wall: "R", pos: 3, h: 1 };
  it.each([
    { p: chair, key: "ArrowUp" as const, want: { x: 2, y: 3 } },
    { p: chair, key: "ArrowRight" as const, want: { x: 3, y: 4 } },
    { p: chair, key: "ArrowDown" as const, want: { x: 4, y: 3 } },
    { p: chair, key: "ArrowLeft" as const, want: { x: 3, y: 2 } },
    { p: onL, key: "ArrowLeft" as const, want: { pos: 4 } },
    { p: onL, key: "ArrowRight" as const, want: { pos: 2 } },
    { p: onR, key: "ArrowLeft" as const, want: { pos: 2 } },
    { p: onR, key: "ArrowRight" as const, want: { pos: 4 } },
    { p: onR, key: "ArrowUp" as const, want: { h: 2 } },
    { p: onL, key: "ArrowDown" as const, want: { h: 0 } },
  ])("moves $p.item on $key", ({ p, key, want }) => {
    expect(nudgePatch(p, key)).toEqual(want);
  });
});
