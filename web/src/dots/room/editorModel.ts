import type { OwnedSet } from "./catalog";
import { autoPlaceItem, isWallPlacement, ROOM_MAX_ITEMS, type FloorPlacement, type Placement, type RoomLayout, type WallPlacement } from "./layout";
import { saveRoom } from "../wallet";
import { commitStep, redoStep, undoStep, type RoomHistory } from "./history";

/*
 * The decorating editor's state changes, free of the page: every change to
 * the room goes through `commitRoom`, which records the undo step and writes
 * the room through.
 */

export interface EditorRoom {
  layout: RoomLayout;
  history: RoomHistory;
  selectedId: string | null;
}

export type CommitOutcome = EditorRoom & { saved: boolean };

export function commitRoom(progress: string, room: EditorRoom, next: RoomLayout, selectedId: string | null = room.selectedId): CommitOutcome {
  const saved = saveRoom(progress, next);
  return { layout: next, history: commitStep(room.history, room.layout), selectedId, saved };
}

const keepSelection = (layout: RoomLayout, id: string | null) => (id !== null && layout.items.some((p) => p.id === id) ? id : null);

/** Steps back (or forward with `redo`); null when there is no step. A selection that vanished is cleared. */
export function stepRoom(progress: string, room: EditorRoom, redo: boolean): CommitOutcome | null {
  const step = redo ? redoStep(room.history, room.layout) : undoStep(room.history, room.layout);
  if (!step) return null;
  const saved = saveRoom(progress, step.layout);
  return { layout: step.layout, history: step.history, selectedId: keepSelection(step.layout, room.selectedId), saved };
}

export type DrawerPlacement = { layout: RoomLayout; placedId: string } | { error: "full"; max: number } | { error: "no-space" };

/** Puts an item from the drawer in the first free spot. */
export function placeFromDrawer(layout: RoomLayout, item: string, placeable: OwnedSet): DrawerPlacement {
  if (layout.items.length >= ROOM_MAX_ITEMS) return { error: "full", max: ROOM_MAX_ITEMS };
  const next = autoPlaceItem(layout, item, placeable);
  if (!next) return { error: "no-space" };
  return { layout: next, placedId: next.items[next.items.length - 1].id };
}

export type NudgeKey = "ArrowUp" | "ArrowDown" | "ArrowLeft" | "ArrowRight";

export const isNudgeKey = (key: string): key is NudgeKey => key === "ArrowUp" || key === "ArrowDown" || key === "ArrowLeft" || key === "ArrowRight";

// Arrows follow the screen: up runs toward wall "R", right toward the far side.
const FLOOR_STEPS: Record<NudgeKey, [number, number]> = { ArrowUp: [-1, 0], ArrowRight: [0, 1], ArrowDown: [1, 0], ArrowLeft: [0, -1] };

/** Where an arrow key moves a placement: the patch for `updateItem`. */
export function nudgePatch(p: Placement, key: NudgeKey): Partial<FloorPlacement> | Partial<WallPlacement> {
  if (!isWallPlacement(p)) {
    const [dx, dy] = FLOOR_STEPS[key];
    return { x: p.x + dx, y: p.y + dy };
  }
  if (key === "ArrowUp") return { h: p.h + 1 };
  if (key === "ArrowDown") return { h: p.h - 1 };
  const leftward = key === "ArrowLeft";
  // The two walls run in opposite directions on screen.
  const step = p.wall === "L" ? (leftward ? 1 : -1) : leftward ? -1 : 1;
  return { pos: p.pos + step };
}
