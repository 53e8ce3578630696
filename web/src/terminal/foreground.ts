import { invokeDesktopStrict, type CommandInvoker, type ForegroundAgent } from "@/bridge";

/*
 * What runs in a tab's foreground, asked of the back end. Questions asked in
 * one turn of the event loop (the panels' shared tick below, the agents' tab
 * list, the phone's) go out as one `term_foregrounds` call, detected against
 * one process table, instead of one call per tab. A question asked alone
 * stays one `term_foreground` call.
 */

type Waiter = { resolve: (agent: ForegroundAgent | null) => void; reject: (error: unknown) => void };

export type ForegroundQuery = (id: string) => Promise<ForegroundAgent | null>;

export function createForegroundQuery(invoke: CommandInvoker): ForegroundQuery {
  let pending: Map<string, Waiter[]> | null = null;

  async function flush(asked: Map<string, Waiter[]>): Promise<void> {
    const ids = [...asked.keys()];
    const settle = (id: string, answer: { agent: ForegroundAgent | null } | { error: unknown }) => {
      for (const w of asked.get(id) ?? []) {
        if ("agent" in answer) w.resolve(answer.agent);
        else w.reject(answer.error);
      }
    };
    try {
      if (ids.length === 1) {
        settle(ids[0], { agent: (await invoke("term_foreground", { id: ids[0] })) ?? null });
        return;
      }
      const answers = await invoke("term_foregrounds", { ids });
      for (const id of ids) {
        if (answers && Object.prototype.hasOwnProperty.call(answers, id)) settle(id, { agent: answers[id] });
        else settle(id, { error: new Error(`term_foregrounds: no answer for ${id}`) });
      }
    } catch (error) {
      for (const id of ids) settle(id, { error });
    }
  }

  return (id) =>
    new Promise((resolve, reject) => {
      if (!pending) {
        const asked = new Map<string, Waiter[]>();
        pending = asked;
        // Everything asked before the next task joins this call.
        setTimeout(() => {
          pending = null;
          void flush(asked);
        }, 0);
      }
      const waiters = pending.get(id) ?? [];
      waiters.push({ resolve, reject });
      pending.set(id, waiters);
    });
}

/** The page's own query, through the desktop bridge. */
export const foregroundOf: ForegroundQuery = createForegroundQuery(invokeDesktopStrict);

/** How often an open panel asks what runs in its tab. */
export const FOREGROUND_POLL_MS = 3000;

export interface ForegroundTick {
  /**
   * Runs `ask` at every tick while the page is visible, and at once when the
   * page becomes visible again; answers the function that leaves the tick.
   */
  join(ask: () => void): () => void;
}

/*
 * One timer for every open panel instead of one each: the panels' questions
 * are asked in the same turn and so travel as one call per tick, however
 * many tabs are open. While the page is hidden (the window minimized or
 * covered) the timer stops altogether; becoming visible asks every tab at
 * once and starts the period afresh.
 */
export function createForegroundTick(periodMs = FOREGROUND_POLL_MS): ForegroundTick {
  // Entries, not functions: a panel may join twice with the same function.
  const askers = new Set<{ ask: () => void }>();
  let timer: ReturnType<typeof setInterval> | null = null;

  const hidden = () => document.visibilityState === "hidden";
  const askAll = () => {
    for (const entry of [...askers]) {
      try {
        entry.ask();
      } catch {
        // One panel's failure is its own; the others are still asked.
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
    askAll();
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

/** The tick the page's terminal panels share. */
export const foregroundTick: ForegroundTick = createForegroundTick();
