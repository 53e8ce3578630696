import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeVisibility } from "@/test/visibility";
import { createSharedTick } from "./sharedTick";
import { WINDOW_COVER_EVENT } from "./windowCover";

/** What the desktop host says of its window: covered (but not minimized) or not. */
function cover(covered: boolean) {
  window.__ZEB_WINDOW_COVERED__ = covered;
  document.dispatchEvent(new Event(WINDOW_COVER_EVENT));
}

afterEach(() => {
  vi.useRealTimers();
  delete window.__ZEB_WINDOW_COVERED__;
});

describe("the shared tick", () => {
  it.each([
    { askWhenShown: true, askedOnShow: 1 },
    { askWhenShown: false, askedOnShow: 0 },
  ])("asks every panel once a period on one timer, none while hidden (askWhenShown $askWhenShown)", ({ askWhenShown, askedOnShow }) => {
    vi.useFakeTimers();
    const page = fakeVisibility();
    try {
      const tick = createSharedTick(1000, askWhenShown);
      const asked = [0, 0, 0];
      const leave = asked.map((_, i) => tick.join(() => void (asked[i] += 1)));
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersByTime(3000);
      expect(asked).toEqual([3, 3, 3]);

      page.show("hidden");
      expect(vi.getTimerCount()).toBe(0);
      vi.advanceTimersByTime(10_000);
      expect(asked).toEqual([3, 3, 3]);

      page.show("visible");
      expect(asked).toEqual(Array(3).fill(3 + askedOnShow));
      vi.advanceTimersByTime(1000);
      expect(asked).toEqual(Array(3).fill(4 + askedOnShow));

      leave[0]();
      vi.advanceTimersByTime(1000);
      expect(asked).toEqual([4 + askedOnShow, 5 + askedOnShow, 5 + askedOnShow]);
      leave[1]();
      leave[2]();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      page.restore();
    }
  });

  // The host hides the page of a covered window and says so before (or, as
  // the messages happen to arrive, after) the document turns hidden.
  it.each([
    // Hidden first, the tick stops for a moment and asks at once when the flag comes.
    { order: "flag first", again: 0, hide: (page: ReturnType<typeof fakeVisibility>) => (cover(true), page.show("hidden")) },
    { order: "hidden first", again: 1, hide: (page: ReturnType<typeof fakeVisibility>) => (page.show("hidden"), cover(true)) },
  ])("keeps ticking while the window is only covered, and rests once minimized ($order)", ({ again, hide }) => {
    vi.useFakeTimers();
    const page = fakeVisibility();
    try {
      const watching = createSharedTick(1000, true, { whileCovered: true });
      const other = createSharedTick(1000);
      let watched = 0;
      let polled = 0;
      watching.join(() => void (watched += 1));
      other.join(() => void (polled += 1));
      vi.advanceTimersByTime(2000);
      expect([watched, polled]).toEqual([2, 2]);

      hide(page);
      vi.advanceTimersByTime(5000);
      watched -= again;
      expect([watched, polled]).toEqual([7, 2]);

      // Minimized under the cover: the host takes the flag back, the document stays hidden.
      cover(false);
      expect(vi.getTimerCount()).toBe(0);
      vi.advanceTimersByTime(5000);
      expect([watched, polled]).toEqual([7, 2]);

      // Covered again, then uncovered: asked at once when it starts again, and
      // the period goes on undisturbed when the window is seen.
      cover(true);
      expect(watched).toBe(8);
      vi.advanceTimersByTime(500);
      page.show("visible");
      cover(false);
      expect([watched, polled]).toEqual([8, 3]);
      vi.advanceTimersByTime(500);
      expect(watched).toBe(9);
    } finally {
      page.restore();
    }
  });

  it("a covered window's flag alone does not wake a tick whose page is visible", () => {
    vi.useFakeTimers();
    const tick = createSharedTick(1000, true, { whileCovered: true });
    let asked = 0;
    tick.join(() => void (asked += 1));
    cover(true);
    cover(false);
    vi.advanceTimersByTime(1000);
    expect(asked).toBe(1);
  });
});
