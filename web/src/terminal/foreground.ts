import { invokeDesktopStrict, type CommandInvoker, type ForegroundAgent } from "@/bridge";
import { createSharedTick, type SharedTick } from "@/ui/sharedTick";

/*
 * What runs in a tab's foreground, asked of the back end. Questions asked in
 * one turn of the event loop (the panels' shared tick below) go out as one
 * `term_foregrounds` call, detected against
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
        // Everything asked in this turn joins this call. A microtask, not
        // a timer: the shared tick's questions go out in the same wake of
        // the page as the tick itself.
        queueMicrotask(() => {
          pending = null;
          void flush(asked);
        });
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

export type ForegroundTick = SharedTick;

/*
 * It keeps ticking while the window is only covered: an agent that starts
 * waiting then is seen, and the person told, as in a window that is merely
 * unfocused. A minimized window rests.
 */
export function createForegroundTick(periodMs = FOREGROUND_POLL_MS): ForegroundTick {
  return createSharedTick(periodMs, true, { whileCovered: true });
}

/** The tick the page's terminal panels share. */
export const foregroundTick: ForegroundTick = createForegroundTick();
