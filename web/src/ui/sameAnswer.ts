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

/** A state updater that keeps the held value when `next` says the same: `setState(keepIfSame(answer))`. */
export function keepIfSame<T>(next: T): (held: T) => T {
  return (held) => (sameAnswer(held, next) ? held : next);
}
