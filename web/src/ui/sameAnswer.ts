import { useCallback, useRef, useState } from "react";

/*
 * Polls that hand each answer to React state re-render on every answer,
 * even when it says what the last one said (a fresh object each time).
 * Keeping the held value when the new one is equal lets React skip the
 * render altogether.
 */

/** Whether two answers (plain JSON values) say the same. */
export function sameAnswer(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

/**
 * State that polls hand their answers to: `[value, offer]`. An answer that
 * says what the held one says is not handed to React at all. Handing it over
 * and letting React keep the old value is not the same: React queues every
 * update it skips on the component's hook and only drops them when the
 * component renders again, so a poll whose answer never changes (a chip
 * asked every 2 s at rest) piled up an update, its answer and its updater
 * at every tick, for as long as the window stayed open.
 */
export function useAnswerState<T>(initial: T | (() => T)): [T, (next: T) => void] {
  const [value, setValue] = useState<T>(initial);
  const held = useRef<T>(value);
  const offer = useCallback((next: T) => {
    if (sameAnswer(held.current, next)) return;
    held.current = next;
    setValue(() => next);
  }, []);
  return [value, offer];
}
