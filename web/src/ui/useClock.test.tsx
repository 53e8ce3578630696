import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useClock } from "./useClock";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("useClock", () => {
  it("wakes the view only while something on it ages, and reads the time afresh", async () => {
    vi.setSystemTime(1_000_000);
    let renders = 0;
    const { result, rerender } = renderHook(({ active }) => {
      renders += 1;
      return useClock(active, 15_000);
    }, { initialProps: { active: false } });
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(renders).toBe(1);
    // Rendered for another reason, it shows the time of that render.
    rerender({ active: true });
    expect(result.current).toBe(1_060_000);
    for (let i = 0; i < 3; i++) await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(renders).toBe(5);
    expect(result.current).toBe(1_105_000);
    rerender({ active: false });
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(renders).toBe(6);
  });
});
