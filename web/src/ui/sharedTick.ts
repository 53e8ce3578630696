"use client";

export interface SharedTick {
  /**
   * Runs `ask` at every tick while the page is visible (and, for a tick that
   * asks when shown, at once when the page becomes visible again); answers
   * the function that leaves the tick.
   */
  join(ask: () => void): () => void;
}

/*
 * One timer for everyone who joins instead of one each: their work runs in
 * the same turn (the terminal panels' foreground questions travel as one
 * call per tick) and wakes the page once, however many have joined. While
 * the page is hidden (the window minimized or covered) the timer stops
 * altogether; becoming visible starts the period afresh, asking everyone at
 * once first unless `askWhenShown` is false.
 */
export function createSharedTick(periodMs: number, askWhenShown = true): SharedTick {
  // Entries, not functions: one may join twice with the same function.
  const askers = new Set<{ ask: () => void }>();
  let timer: ReturnType<typeof setInterval> | null = null;

  const hidden = () => document.visibilityState === "hidden";
  const askAll = () => {
    for (const entry of [...askers]) {
      try {
        entry.ask();
      } catch {
        // One failure is its own; the others are still asked.
      }
    }
  };
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const start = () => {
    if (timer === null && askers.size > 0 && !hidden()) timer = setInterval(askAll, periodMs);
  };
  const onVisibility = () => {
    stop();
    if (hidden()) return;
    if (askWhenShown) askAll();
    start();
  };

  return {
    join(ask) {
      const entry = { ask };
      if (askers.size === 0) document.addEventListener("visibilitychange", onVisibility);
      askers.add(entry);
      start();
      return () => {
        if (!askers.delete(entry) || askers.size > 0) return;
        stop();
        document.removeEventListener("visibilitychange", onVisibility);
      };
    },
  };
}
