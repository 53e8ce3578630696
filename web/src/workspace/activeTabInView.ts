/**
 * Keeps each card's active tab in sight in its tab strip. The dock scrolls
 * a tab into view when it is activated, but not when its strip narrows
 * afterwards: the overflow control that appears once tabs overflow, or a
 * smaller window, leaves the active tab cut off at the strip's end, under
 * that control.
 */

/** A tab's place in its strip and the strip's scrolled view, in the strip's own pixels. */
export interface StripView {
  /** The tab's left edge from the strip's content start. */
  tabLeft: number;
  tabWidth: number;
  scrollLeft: number;
  /** The strip's visible width. */
  viewWidth: number;
}

/**
 * The scroll position that shows the whole tab with the least movement, or
 * null when it is already wholly in view. A tab wider than the view is
 * shown from its start.
 */
export function scrollTarget({ tabLeft, tabWidth, scrollLeft, viewWidth }: StripView): number | null {
  if (!(viewWidth > 0) || !(tabWidth > 0)) return null;
  const tabRight = tabLeft + tabWidth;
  if (tabLeft >= scrollLeft && tabRight <= scrollLeft + viewWidth) return null;
  if (tabWidth >= viewWidth || tabLeft < scrollLeft) return Math.max(0, Math.floor(tabLeft));
  return Math.max(0, Math.ceil(tabRight - viewWidth));
}

const STRIP = ".dv-tabs-container";
const ACTIVE_TAB = ".dv-tab.dv-active-tab";

/** Scrolls `strip` so that its active tab lies wholly inside it. */
export function revealActiveTab(strip: HTMLElement): void {
  const tab = strip.querySelector<HTMLElement>(ACTIVE_TAB);
  if (!tab || tab.closest(STRIP) !== strip) return;
  // Measured by the boxes on screen: the tab's offset parent need not be the strip.
  const s = strip.getBoundingClientRect();
  const t = tab.getBoundingClientRect();
  const target = scrollTarget({ tabLeft: t.left - s.left + strip.scrollLeft, tabWidth: t.width, scrollLeft: strip.scrollLeft, viewWidth: strip.clientWidth });
  if (target === null) return;
  strip.scrollLeft = target;
  // The dock's scroll bar keeps its own copy of the offset, read from the
  // strip's scroll event, and writes it back on its next frame; the event
  // comes only after that frame, so the copy would undo this scroll. Told
  // at once, it keeps the new offset.
  strip.dispatchEvent(new Event("scroll"));
}

/**
 * Watches every tab strip under `root`: whenever a strip changes size, and
 * whenever the dock's layout changes (`onLayoutChange`, which also tells of
 * a new active tab or a new card), its active tab is brought back into
 * view on the next frame. Answers the function that stops watching.
 */
export function keepActiveTabsInView(root: HTMLElement, onLayoutChange: (listener: () => void) => { dispose(): void }): () => void {
  const watched = new Set<HTMLElement>();
  const pending = new Set<HTMLElement>();
  let frame = 0;
  const flush = () => {
    frame = 0;
    for (const strip of pending) if (strip.isConnected) revealActiveTab(strip);
    pending.clear();
  };
  const want = (strip: HTMLElement) => {
    pending.add(strip);
    if (!frame) frame = requestAnimationFrame(flush);
  };
  const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver((entries) => entries.forEach((e) => want(e.target as HTMLElement)));
  const scan = () => {
    for (const strip of watched) {
      if (strip.isConnected) continue;
      watched.delete(strip);
      resize?.unobserve(strip);
    }
    for (const strip of Array.from(root.querySelectorAll<HTMLElement>(STRIP))) {
      if (!watched.has(strip)) {
        watched.add(strip);
        resize?.observe(strip);
      }
      want(strip);
    }
  };
  scan();
  const subscription = onLayoutChange(scan);
  return () => {
    subscription.dispose();
    resize?.disconnect();
    if (frame) cancelAnimationFrame(frame);
    watched.clear();
    pending.clear();
  };
}
