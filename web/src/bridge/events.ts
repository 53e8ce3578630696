import type { EventName, EventPayload } from "./commands";
import { getCallbackInternals, getInternals } from "./internals";

export type Unsubscribe = () => void;

const noop: Unsubscribe = () => {};

interface HostEvent {
  event?: string;
  id?: number;
  payload?: unknown;
}

/**
 * Subscribes to a back-end event; the handler receives the payload only.
 * Resolves to a do-nothing unsubscribe in an ordinary browser.
 */
export async function listenDesktopStrict<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
): Promise<Unsubscribe> {
  if (!getInternals()) return noop;
  const internals = getCallbackInternals();
  if (!internals) throw new Error(`desktop event bridge unavailable (event "${event}")`);

  const callbackId = internals.transformCallback((message) => {
    handler((message as HostEvent | null)?.payload as EventPayload<E>);
  });
  let eventId: unknown;
  try {
    eventId = await internals.invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: callbackId,
    });
  } catch (error) {
    safeUnregister(internals, callbackId);
    throw error;
  }

  let active = true;
  return () => {
    if (!active) return;
    active = false;
    internals.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    safeUnregister(internals, callbackId);
  };
}

/** Soft form of `listenDesktopStrict`: a failure is logged and gives a do-nothing unsubscribe. */
export async function listenDesktop<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
): Promise<Unsubscribe> {
  try {
    return await listenDesktopStrict(event, handler);
  } catch (error) {
    console.error(`[bridge] listen to ${event} failed:`, error);
    return noop;
  }
}

function safeUnregister(internals: { unregisterCallback(id: number): void }, id: number): void {
  try {
    internals.unregisterCallback(id);
  } catch {
    // The host may already have dropped it.
  }
}
