import { vi } from "vitest";
import type { HostCallback, ZebInternals } from "@/bridge/internals";

type Handler = (cmd: string, args: Record<string, unknown> | undefined) => unknown;

/**
 * A stand-in for the desktop host's injected internals object. It keeps the
 * registered callbacks and event subscriptions so a test can emit events and
 * channel messages the way the host does.
 */
export function installFakeHost(handler: Handler = () => null) {
  const callbacks = new Map<number, HostCallback>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextEvent = 100;

  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === "plugin:event|listen") {
      const id = nextEvent++;
      listeners.set(id, { event: String(args?.event), handler: Number(args?.handler) });
      return id;
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(Number(args?.eventId));
      return null;
    }
    return handler(cmd, args);
  });

  const internals: Required<ZebInternals> = {
    invoke,
    transformCallback: vi.fn((fn: HostCallback) => {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    }),
    unregisterCallback: vi.fn((id: number) => {
      callbacks.delete(id);
    }),
  };
  window.__ZEB_INTERNALS__ = internals;

  return {
    internals,
    invoke,
    callbacks,
    listeners,
    /** Delivers an event the way the host does: {event, id, payload} to each listener's callback. */
    emit(event: string, payload: unknown) {
      for (const [id, entry] of listeners) {
        if (entry.event === event) callbacks.get(entry.handler)?.({ event, id, payload });
      }
    },
    /** Delivers one raw message to the callback named by a channel argument. */
    send(channelArg: string, message: unknown) {
      const id = Number(channelArg.slice("__CHANNEL__:".length));
      callbacks.get(id)?.(message);
    },
  };
}
