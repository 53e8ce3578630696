import { useSyncExternalStore } from "react";

/*
 * Where the page's top banners go. The workspace keeps a row for them right
 * under its header, so that a banner that shows up later takes room from the
 * dock below instead of pushing the header's controls away from under the
 * pointer. Until a row is there (the workspace still loading), whoever shows
 * a banner places it at the top of the window itself.
 */

let slot: HTMLElement | null = null;
const listeners = new Set<() => void>();

/** Called with the row's element when it mounts, and with null when it goes. */
export function setBannerSlot(el: HTMLElement | null): void {
  if (el === slot) return;
  slot = el;
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The element that top banners are rendered into, or null while no row is mounted. */
export function useBannerSlot(): HTMLElement | null {
  return useSyncExternalStore(
    subscribe,
    () => slot,
    () => null,
  );
}
