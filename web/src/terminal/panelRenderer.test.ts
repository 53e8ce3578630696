import { afterEach, describe, expect, it, vi } from "vitest";
import { hasBox, wantsWebgl, watchBox } from "./panelRenderer";

describe("panel renderer", () => {
  it("holds WebGL only for a panel that is shown, has a size and is on a visible page", () => {
    const rows: Array<[boolean, boolean, boolean, boolean]> = [
      [true, true, false, true],
      [false, true, false, false],
      [true, false, false, false],
      [true, true, true, false],
      [false, false, true, false],
    ];
    for (const [shown, box, pageHidden, want] of rows) expect(wantsWebgl(shown, box, pageHidden)).toBe(want);
  });

  describe("watching an element's box", () => {
    let callback: (() => void) | null = null;
    const disconnect = vi.fn();
    afterEach(() => {
      vi.unstubAllGlobals();
      callback = null;
    });

    it("reports the first state, then only changes, until stopped", () => {
      vi.stubGlobal(
        "ResizeObserver",
        class {
          constructor(cb: () => void) {
            callback = cb;
          }
          observe() {}
          disconnect() {
            disconnect();
          }
        },
      );
      const el = document.createElement("div");
      let size = { width: 0, height: 0 };
      el.getBoundingClientRect = () => ({ ...size, x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON: () => ({}) }) as DOMRect;
      const seen: boolean[] = [];
      const stop = watchBox(el, (b) => seen.push(b));
      expect(hasBox(el)).toBe(false);
      size = { width: 300, height: 200 };
      callback?.();
      size = { width: 310, height: 200 };
      callback?.();
      size = { width: 0, height: 0 };
      callback?.();
      expect(seen).toEqual([false, true, false]);
      stop();
      expect(disconnect).toHaveBeenCalledTimes(1);
    });
  });
});
