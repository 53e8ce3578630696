import { describe, expect, it } from "vitest";
import { defaultRoomLayout, type RoomLayout } from "./layout";
import { commitStep, emptyHistory, redoStep, UNDO_LIMIT, undoStep } from "./history";

const layoutNo = (n: number): RoomLayout => ({ ...defaultRoomLayout(), wall: `w${n}` });

describe("editor undo history", () => {
  it("undoes and redoes in order, and a new change empties redo", () => {
    let h = emptyHistory();
    h = commitStep(h, layoutNo(0));
    h = commitStep(h, layoutNo(1));
    const u1 = undoStep(h, layoutNo(2));
    expect(u1?.layout.wall).toBe("w1");
    const u2 = undoStep(u1!.history, u1!.layout);
    expect(u2?.layout.wall).toBe("w0");
    expect(undoStep(u2!.history, u2!.layout)).toBeNull();
    const r1 = redoStep(u2!.history, u2!.layout);
    expect(r1?.layout.wall).toBe("w1");
    expect(commitStep(r1!.history, r1!.layout).future).toEqual([]);
    expect(redoStep(emptyHistory(), layoutNo(0))).toBeNull();
  });

  it("drops the oldest step on the 101st change", () => {
    let h = emptyHistory();
    for (let n = 0; n <= UNDO_LIMIT; n += 1) h = commitStep(h, layoutNo(n));
    expect(UNDO_LIMIT).toBe(100);
    expect(h.past).toHaveLength(100);
    expect(h.past[0].wall).toBe("w1");
    expect(h.past[99].wall).toBe(`w${UNDO_LIMIT}`);
  });
});
