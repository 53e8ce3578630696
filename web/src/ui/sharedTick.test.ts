import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeVisibility } from "@/test/visibility";
import { createSharedTick } from "./sharedTick";

afterEach(() => {
  vi.useRealTimers();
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
});
