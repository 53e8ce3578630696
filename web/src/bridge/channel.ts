import { getCallbackInternals } from "./internals";

export interface OrderedChannel {
  /** The argument value to pass to the command that streams on this channel. */
  arg: string;
  /** Stops delivery, drops held-back messages and releases the host callback. */
  close: () => void;
}

const CHANNEL_PREFIX = "__CHANNEL__:";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/**
 * A per-call stream from the back end. The transport may deliver messages out
 * of order; they reach `onMessage` exactly once each, in index order. A gap
 * holds back everything after it until it is filled.
 */
export function createOrderedChannel<T = unknown>(onMessage: (message: T) => void): OrderedChannel | null {
  const internals = getCallbackInternals();
  if (!internals) return null;

  const pending = new Map<number, T>();
  let nextIndex = 0;
  let endIndex: number | null = null;
  let open = true;
  let callbackId = -1;

  const close = () => {
    if (!open) return;
    open = false;
    pending.clear();
    try {
      internals.unregisterCallback(callbackId);
    } catch {
      // Already gone on the host side.
    }
  };

  const receive = (raw: unknown) => {
    if (!open || !isRecord(raw) || typeof raw.index !== "number") return;
    if ("end" in raw) {
      endIndex = raw.index;
    } else if (raw.index >= nextIndex) {
      // An index below nextIndex was delivered already: a duplicate.
      pending.set(raw.index, raw.message as T);
      while (open && pending.has(nextIndex)) {
        const message = pending.get(nextIndex) as T;
        pending.delete(nextIndex);
        nextIndex += 1;
        onMessage(message);
      }
    }
    if (open && endIndex !== null && nextIndex >= endIndex) close();
  };

  callbackId = internals.transformCallback(receive);
  return { arg: `${CHANNEL_PREFIX}${callbackId}`, close };
}
