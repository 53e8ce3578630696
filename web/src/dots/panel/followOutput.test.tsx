import { act, fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { isAtEnd, useFollowOutput } from "./followOutput";

/*
 * jsdom lays nothing out, so the box's heights come from the number of lines
 * it holds (20 px a line, 100 px seen) and scrollTop is clamped as a browser
 * clamps it.
 */

const LINE = 20;
const SEEN = 100;

function Box({ lines, subject = "a" }: { lines: number; subject?: string }) {
  const { ref, onScroll } = useFollowOutput<HTMLDivElement>(lines, subject);
  const attach = (el: HTMLDivElement | null) => {
    if (el && !Object.getOwnPropertyDescriptor(el, "scrollHeight")) {
      let top = 0;
      Object.defineProperty(el, "clientHeight", { get: () => SEEN });
      Object.defineProperty(el, "scrollHeight", { get: () => Math.max(SEEN, el.childElementCount * LINE) });
      Object.defineProperty(el, "scrollTop", {
        get: () => top,
        set: (v: number) => {
          top = Math.max(0, Math.min(v, el.scrollHeight - SEEN));
        },
      });
    }
    ref(el);
  };
  return (
    <div data-testid="box" ref={attach} onScroll={onScroll}>
      {Array.from({ length: lines }, (_, i) => (
        <div key={i}>{i}</div>
      ))}
    </div>
  );
}

function setup(lines: number) {
  const view = render(<Box lines={lines} />);
  const box = () => view.getByTestId("box");
  const scrollTo = (top: number) => {
    box().scrollTop = top;
    fireEvent.scroll(box());
  };
  const end = () => box().scrollHeight - SEEN;
  return { view, box, scrollTo, end };
}

describe("isAtEnd", () => {
  it.each([
    [{ scrollTop: 900, scrollHeight: 1000, clientHeight: 100 }, true],
    [{ scrollTop: 894.5, scrollHeight: 1000, clientHeight: 100 }, true],
    [{ scrollTop: 880, scrollHeight: 1000, clientHeight: 100 }, false],
    [{ scrollTop: 0, scrollHeight: 80, clientHeight: 100 }, true],
  ])("%o at the end: %s", (m, expected) => {
    expect(isAtEnd(m)).toBe(expected);
  });
});

describe("useFollowOutput", () => {
  it("opens at the end and follows every new line", () => {
    const { view, box, end } = setup(50);
    expect(box().scrollTop).toBe(end());
    for (const n of [51, 60, 90]) {
      view.rerender(<Box lines={n} />);
      expect(box().scrollTop).toBe((n - 5) * LINE);
    }
  });

  it("stays where the person scrolled up to, and follows again once they are back at the end", () => {
    const { view, box, scrollTo, end } = setup(50);
    scrollTo(300);
    view.rerender(<Box lines={70} />);
    expect(box().scrollTop).toBe(300);
    scrollTo(end());
    view.rerender(<Box lines={80} />);
    expect(box().scrollTop).toBe(end());
    expect(box().scrollTop).toBe(75 * LINE);
  });

  it("follows again when another source is shown, or the box is shown anew", () => {
    const { view, box, scrollTo, end } = setup(50);
    scrollTo(100);
    view.rerender(<Box lines={60} subject="b" />);
    expect(box().scrollTop).toBe(end());
    scrollTo(100);
    act(() => view.rerender(<></>));
    view.rerender(<Box lines={60} subject="b" />);
    expect(box().scrollTop).toBe(end());
    view.rerender(<Box lines={61} subject="b" />);
    expect(box().scrollTop).toBe(end());
  });
});
