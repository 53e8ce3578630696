/*
 * Page-wide helpers the Dots models share: a local-storage reader and writer
 * that never let a missing or throwing storage reach the views, and a small
 * change signal (a counter plus listeners) for each page-wide store.
 */

/** The page's local storage, or null where there is none or it cannot be reached. */
export function dotsStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored text of `key`, or null when it is absent or the storage throws. */
export function readEntry(key: string): string | null {
  try {
    return dotsStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** The stored JSON of `key`, or undefined when it is absent, broken or unreadable. */
export function readJson(key: string): unknown {
  const text = readEntry(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export interface Signal {
  version(): number;
  subscribe(listener: () => void): () => void;
  notify(): void;
}

/** A change counter with listeners; a listener that throws does not stop the others. */
export function createSignal(): Signal {
  let count = 0;
  const listeners = new Set<() => void>();
  return {
    version: () => count,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    notify() {
      count += 1;
      for (const listener of [...listeners]) {
        try {
          listener();
        } catch (error) {
          console.error("[dots] listener failed:", error);
        }
      }
    },
  };
}

/** True for text free of the control characters U+0000..U+001F and U+007F. */
export function hasNoControl(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code <= 0x1f || code === 0x7f) return false;
  }
  return true;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
