/**
 * The desktop host's side of the bridge.
 *
 * The native host injects one object at document start (a user script that
 * runs before any page script), as `window.__ZEB_INTERNALS__`. In an ordinary
 * browser the object is absent and the bridge degrades quietly. The bridge
 * looks the object up on every call, never caching it, so a page that was
 * loaded before injection finished still sees it later.
 *
 * What the front end calls, and what it expects back:
 *
 *   invoke(cmd: string, args?: object, options?: object): Promise<unknown>
 *     Runs the back-end command `cmd`. `args` is the JSON argument object, or
 *     `undefined` when the command takes none. `options` is reserved and the
 *     front end does not pass it today. The promise resolves with the
 *     command's JSON result (null for none) and rejects with the command's
 *     failure value unchanged (normally one string).
 *
 *   transformCallback(fn: (message: unknown) => void, once?: boolean): number
 *     Registers `fn` and returns a numeric id that the host can later use to
 *     call it. With `once` true the host drops it after the first call.
 *
 *   unregisterCallback(id: number): void
 *     Forgets the callback. Messages for an unknown id are dropped by the host.
 *
 * Events. To subscribe, the front end registers a callback and then calls
 *     invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: <callback id> })
 * which resolves to a numeric event id. For every emission of `event` the host
 * calls the callback with one object { event, id, payload }, where `id` is that
 * event id and `payload` the emitted JSON value. To unsubscribe:
 *     invoke("plugin:event|unlisten", { event, eventId })
 *
 * Ordered channels. A command argument whose value is the text
 * "__CHANNEL__:<callback id>" names a channel. The host delivers each data
 * message as { index, message } (index counts from 0) and finishes with the
 * end marker { index, end: true }, whose index is the number of data messages
 * sent. Deliveries may arrive in any order; the front end reorders by index.
 */

export type HostCallback = (message: unknown) => void;

export interface ZebInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: Record<string, unknown>): Promise<unknown>;
  transformCallback?(fn: HostCallback, once?: boolean): number;
  unregisterCallback?(id: number): void;
}

declare global {
  interface Window {
    __ZEB_INTERNALS__?: ZebInternals;
  }
}

/** The injected internals object, or null outside the desktop host. */
export function getInternals(): ZebInternals | null {
  if (typeof window === "undefined") return null;
  const internals = window.__ZEB_INTERNALS__;
  if (!internals || typeof internals.invoke !== "function") return null;
  return internals;
}

/** Internals that can also register callbacks (needed for events and channels). */
export function getCallbackInternals(): Required<ZebInternals> | null {
  const internals = getInternals();
  if (!internals) return null;
  if (typeof internals.transformCallback !== "function" || typeof internals.unregisterCallback !== "function") {
    return null;
  }
  return internals as Required<ZebInternals>;
}

export function isDesktopShell(): boolean {
  return getInternals() !== null;
}
