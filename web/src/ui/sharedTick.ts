"use client";

import { agentWatchRests, WINDOW_COVER_EVENT } from "./windowCover";

export interface SharedTick {
  /**
   * Runs `ask` at every tick while the page is visible (and, for a tick that
   * asks when shown, at once when the page becomes visible again); answers
   * the function that leaves the tick.
   */
  join(ask: () => void): () => void;
}

export interface SharedTickOptions {
  /**
   * Keeps ticking while the page is hidden only because other windows cover
   * its window (not minimized): for what tells the person that an agent
   * needs them.
   */
  whileCovered?: boolean;
}

/*
 * One timer for everyone who joins instead of one each: their work runs in
 * the same turn (the terminal panels' foreground questions travel as one
 * call per tick) and wakes the page once, however many have joined. While
 * the page is hidden (the window minimized or covered) the timer stops
 * altogether, unless it runs `whileCovered` and the window is only covered;
 * starting again begins the period afresh, asking everyone at once first
 * unless `askWhenShown` is false. Between seen and covered the period goes
 * on undisturbed.
 */
export function createSharedTick(periodMs: number, askWhenShown = true, options: SharedTickOptions = {}): SharedTick {
  const whileCovered = options.whileCovered === true;
  // Entries, not functions: one may join twice with the same function.
  const askers = new Set<{ ask: () => void }>();
  let timer: ReturnType<typeof setInterval> | null = null;

  const rests = () => (whileCovered ? agentWatchRests() : document.visibilityState === "hidden");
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
    if (timer === null && askers.size > 0 && !rests()) timer = setInterval(askAll, periodMs);
  };
  const onChange = () => {
    if (rests()) {
      stop();
      return;
    }
    if (timer !== null) return;
    if (askWhenShown) askAll();
    start();
  };
  const listen = (on: boolean) => {
    const method = on ? document.addEventListener : document.removeEventListener;
    method.call(document, "visibilitychange", onChange);
    if (whileCovered) method.call(document, WINDOW_COVER_EVENT, onChange);
  };

  return {
    join(ask) {
      const entry = { ask };
      if (askers.size === 0) listen(true);
      askers.add(entry);
      start();
      return () => {
        if (!askers.delete(entry) || askers.size > 0) return;
        stop();
        listen(false);
      };
    },
  };
}
