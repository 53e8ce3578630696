import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachCursorBlink, BLINK_HALF_PERIOD_MS, BLINK_OFF_CLASS, BLINK_TIMEOUT_MS } from "./cursorBlink";

// A host as xterm's DOM renderer fills it: a text area that takes focus and
// the cursor's cell, marked as blinking while blinking is on.
function fixture() {
  const host = document.createElement("div");
  const input = document.createElement("textarea");
  const cursor = document.createElement("span");
  cursor.className = "xterm-cursor xterm-cursor-blink xterm-cursor-block";
  host.append(input, cursor);
  document.body.append(host);
  const moves = new Set<() => void>();
  const typing = new Set<(data: string) => void>();
  const view = {
    onCursorMove: (l: () => void) => (moves.add(l), { dispose: () => moves.delete(l) }),
    onData: (l: (data: string) => void) => (typing.add(l), { dispose: () => typing.delete(l) }),
  };
  const off = () => host.classList.contains(BLINK_OFF_CLASS);
  // The cursor's state at each half period from now, `n` of them.
  const phases = (n: number) =>
    Array.from({ length: n }, () => {
      vi.advanceTimersByTime(BLINK_HALF_PERIOD_MS);
      return off() ? "off" : "on";
    });
  return { host, input, cursor, view, off, phases, move: () => moves.forEach((l) => l()), type: () => typing.forEach((l) => l("x")), listeners: () => moves.size + typing.size };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("attachCursorBlink", () => {
  it("steps the blink while the view has focus and stops, cursor shown, when focus leaves", () => {
    const f = fixture();
    const stop = attachCursorBlink(f.host, f.view);
    expect(f.phases(2)).toEqual(["on", "on"]);
    f.input.focus();
    expect(f.phases(4)).toEqual(["off", "on", "off", "on"]);
    vi.advanceTimersByTime(BLINK_HALF_PERIOD_MS);
    expect(f.off()).toBe(true);
    f.input.blur();
    expect(f.off()).toBe(false);
    expect(f.phases(3)).toEqual(["on", "on", "on"]);
    stop();
  });

  it("shows the cursor solid again when it moves or a key is typed", () => {
    const f = fixture();
    const stop = attachCursorBlink(f.host, f.view);
    f.input.focus();
    for (const act of [f.move, f.type]) {
      vi.advanceTimersByTime(BLINK_HALF_PERIOD_MS);
      expect(f.off()).toBe(true);
      vi.advanceTimersByTime(BLINK_HALF_PERIOD_MS / 2);
      act();
      expect(f.off()).toBe(false);
      // A whole half period on from the move, not from the last step.
      vi.advanceTimersByTime(BLINK_HALF_PERIOD_MS - 1);
      expect(f.off()).toBe(false);
      vi.advanceTimersByTime(1);
      expect(f.off()).toBe(true);
      act();
    }
    stop();
  });

  it("stops, cursor shown, after the timeout without a move or a key, and blinks again after either", () => {
    const f = fixture();
    const stop = attachCursorBlink(f.host, f.view);
    f.input.focus();
    const half = BLINK_TIMEOUT_MS / BLINK_HALF_PERIOD_MS;
    const first = f.phases(half);
    expect(first.filter((p) => p === "off")).toHaveLength(half / 2);
    expect(first.at(-1)).toBe("on");
    // Held on from here, whatever time passes: no timer is left running.
    expect(f.phases(half * 3)).toEqual(Array(half * 3).fill("on"));
    expect(vi.getTimerCount()).toBe(0);
    for (const act of [f.type, f.move]) {
      act();
      expect(f.phases(2)).toEqual(["off", "on"]);
      vi.advanceTimersByTime(BLINK_TIMEOUT_MS);
      expect(f.phases(3)).toEqual(["on", "on", "on"]);
    }
    stop();
  });

  it("leaves a cursor that does not blink shown", () => {
    const f = fixture();
    const stop = attachCursorBlink(f.host, f.view);
    f.input.focus();
    vi.advanceTimersByTime(BLINK_HALF_PERIOD_MS);
    expect(f.off()).toBe(true);
    // Blinking turned off (the preference, or the program in the tab).
    f.cursor.classList.remove("xterm-cursor-blink");
    expect(f.phases(3)).toEqual(["on", "on", "on"]);
    stop();
  });

  it("stops while the page is hidden and when detached", () => {
    const f = fixture();
    const stop = attachCursorBlink(f.host, f.view);
    f.input.focus();
    let state = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    try {
      state = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
      expect(f.phases(3)).toEqual(["on", "on", "on"]);
      state = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
      expect(f.phases(2)).toEqual(["off", "on"]);
      vi.advanceTimersByTime(BLINK_HALF_PERIOD_MS);
      stop();
      expect(f.off()).toBe(false);
      expect(f.listeners()).toBe(0);
      f.input.blur();
      f.input.focus();
      expect(f.phases(3)).toEqual(["on", "on", "on"]);
    } finally {
      delete (document as unknown as Record<string, unknown>).visibilityState;
    }
  });
});
