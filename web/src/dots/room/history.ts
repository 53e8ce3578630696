import type { RoomLayout } from "./layout";

/*
 * The decorating editor's undo history: whole layouts, newest last. Every
 * change goes through `commitStep`, so the limit and the emptied redo list
 * hold for all of them.
 */

export const UNDO_LIMIT = 100;

export interface RoomHistory {
  past: readonly RoomLayout[];
  future: readonly RoomLayout[];
}

export const emptyHistory = (): RoomHistory => ({ past: [], future: [] });

/** Records the layout from before a change; the oldest step goes past the limit. */
export function commitStep(history: RoomHistory, before: RoomLayout): RoomHistory {
  const past = [...history.past, before];
  return { past: past.length > UNDO_LIMIT ? past.slice(past.length - UNDO_LIMIT) : past, future: [] };
}

/** The layout to go back to and the history after it, or null when there is nothing to undo. */
export function undoStep(history: RoomHistory, current: RoomLayout): { layout: RoomLayout; history: RoomHistory } | null {
  if (history.past.length === 0) return null;
  const layout = history.past[history.past.length - 1];
  return { layout, history: { past: history.past.slice(0, -1), future: [...history.future, current] } };
}

export function redoStep(history: RoomHistory, current: RoomLayout): { layout: RoomLayout; history: RoomHistory } | null {
  if (history.future.length === 0) return null;
  const layout = history.future[history.future.length - 1];
  return { layout, history: { past: [...history.past, current], future: history.future.slice(0, -1) } };
}

/** Applies `clean` to every step, so that no undo or redo can bring back what it removed. */
export function mapHistory(history: RoomHistory, clean: (layout: RoomLayout) => RoomLayout): RoomHistory {
  return { past: history.past.map(clean), future: history.future.map(clean) };
}
