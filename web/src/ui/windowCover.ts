"use client";

/*
 * The desktop host hides the page (document.visibilityState "hidden") while
 * its window cannot be seen: minimized, or covered entirely by other
 * windows. Hidden, the page's polls rest. But a covered window is one a
 * person put something over while the app works for them, and they still
 * want to hear when an agent needs them; so the host also says when the
 * window is covered but not minimized, with this flag and this event at the
 * document on every change.
 */

export const WINDOW_COVER_EVENT = "zeb-window-cover";

declare global {
  interface Window {
    __ZEB_WINDOW_COVERED__?: boolean;
  }
}

/** Whether the page is hidden only because other windows cover its window (not minimized). */
export function hiddenByCover(): boolean {
  return document.visibilityState === "hidden" && typeof window !== "undefined" && window.__ZEB_WINDOW_COVERED__ === true;
}

/**
 * Whether work that watches the agents for the person rests: the page is
 * hidden, and not merely because its window is covered.
 */
export function agentWatchRests(): boolean {
  return document.visibilityState === "hidden" && !hiddenByCover();
}
