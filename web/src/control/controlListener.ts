/**
 * The page's side of the control socket: on every "control-ping" the queued
 * requests are taken with `control_take`, each is performed without waiting
 * for the others, and each answer goes back with `control_respond`.
 */
import { listenDesktop, type Unsubscribe } from "@/bridge/events";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { perform as performRequest, type ControlAnswer, type ControlContext } from "./liveContext";

export interface ControlRequest {
  id: string;
  method: string;
  params: unknown;
}

export interface ControlListenerOptions {
  /** The performer; the workspace's own by default. */
  perform?: (method: string, params: unknown, context: ControlContext) => Promise<ControlAnswer>;
  /** The workspace context of one request. */
  context?: () => ControlContext;
}

function isRequest(value: unknown): value is ControlRequest {
  if (!value || typeof value !== "object") return false;
  const r = value as Record<string, unknown>;
  return typeof r.id === "string" && typeof r.method === "string";
}

/** Takes what waits in the queue and performs it; resolves when every answer was handed back. */
export async function takeAndPerform(options: ControlListenerOptions = {}): Promise<void> {
  const run = options.perform ?? performRequest;
  let taken: unknown;
  try {
    taken = await invokeDesktopStrict("control_take");
  } catch {
    return; // the next ping tries again
  }
  if (!Array.isArray(taken)) return;
  await Promise.all(
    taken.filter(isRequest).map(async (req) => {
      const params = req.params ?? {};
      let response: ControlAnswer;
      try {
        response = await run(req.method, params, options.context ? options.context() : {});
      } catch (error) {
        response = { error: error instanceof Error ? error.message : String(error) };
      }
      try {
        await invokeDesktopStrict("control_respond", { id: req.id, response });
      } catch {
        // The client has given up already; nothing waits for this answer.
      }
    }),
  );
}

/** Listens for "control-ping" in the desktop application; a do-nothing unsubscribe elsewhere. */
export function startControlListener(options: ControlListenerOptions = {}): Unsubscribe {
  if (!isDesktopShell()) return () => {};
  let gone = false;
  let off: Unsubscribe | null = null;
  void listenDesktop("control-ping", () => {
    void takeAndPerform(options);
  }).then((unsubscribe) => {
    if (gone) unsubscribe();
    else {
      off = unsubscribe;
      // Requests queued while the page was loading pinged no one yet.
      void takeAndPerform(options);
    }
  });
  return () => {
    gone = true;
    off?.();
  };
}
