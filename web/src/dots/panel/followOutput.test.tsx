import { act, fireEvent, render } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { isAtEnd, linesDropped, useFollowOutput } from "./followOutput";

/*
 * jsdom lays nothing out, so the box's heights come from the number of lines
 * it holds (20 px a line, 100 px seen), scrollTop is clamped as a browser
 * clamps it, and each line's box is worked out from its place.
 */

const LINE = 20;
const SEEN = 100;

const realRect = HTMLElement.prototype.getBoundingClientRect;
beforeAll(() => {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const box = this.closest<HTMLElement>("[data-testid=box]");
    if (this.hasAttribute("data-line") && box) {
      const top = [...box.children].indexOf(this) * LINE - box.scrollTop;
      return { top, bottom: top + LINE, height: LINE, left: 0, right: 100, width: 100, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    }
    if (this === box) return { top: 0, bottom: SEEN, height: SEEN, left: 0, right: 100, width: 100, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
    return realRect.call(this);
  };
});
afterAll(() => {
  HTMLElement.prototype.getBoundingClientRect = realRect;
});

/** The last `keep` lines of "line-from" to "line-to", as a screen read gives them. */
const tail = (to: number, keep = 1000) => Array.from({ length: Math.min(to, keep) }, (_, i) => `line-${to - Math.min(to, keep) + i + 1}`);

function Box({ lines, subject = "a" }: { lines: string[]; subject?: string }) {
  const { ref, onScroll, text, firstLine, held, follow } = useFollowOutput<HTMLDivElement>(lines.join("\n"), subject);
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
    <>
      <div data-testid="box" ref={attach} onScroll={onScroll}>
        {text.split("\n").map((line, i) => (
          <div key={firstLine + i} data-line="">
            {line}
          </div>
        ))}
      </div>
      {held ? (
        <button type="button" onClick={follow}>
          new output
        </button>
      ) : null}
    </>
  );
}

function setup(lines: string[]) {
  const view = render(<Box lines={lines} />);
  const box = () => view.getByTestId("box");
  const scrollTo = (top: number) => {
    box().scrollTop = top;
    fireEvent.scroll(box());
  };
  const end = () => box().scrollHeight - SEEN;
  /** The first line the box shows. */
  const firstSeen = () => box().children[Math.floor(box().scrollTop / LINE)]?.textContent;
  return { view, box, scrollTo, end, firstSeen };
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

describe("linesDropped", () => {
  it.each([
    ["the same text", "a\nb\nc", "a\nb\nc", 1, 0],
    ["lines added below", "a\nb\nc", "a\nb\nc\nd", 1, 0],
    ["a window of the last lines moved on by two", "a\nb\nc\nd", "c\nd\ne\nf", 2, 2],
    ["the line being written changed as well", "a\nb\nc\n> typ", "b\nc\n> typed\nnext", 1, 1],
    ["a status line further down redrawn while the window moved on", "a\nb\nc\nd\ne\nf\ng\nh\n✻ 3s\n>", "c\nd\ne\nf\ng\nh\ni\nj\n✻ 4s\n>", 2, 2],
    ["repeated lines: the run below tells them apart", "x\n\nx\n\nx\ny\nz\n", "\nx\n\nx\ny\nz\nw\n", 2, 1],
    ["the line looked at left the top", "a\nb\nc\nd", "c\nd\ne\nf", 1, null],
    ["the screen cleared", "a\nb\nc", "x\ny", 1, null],
  ])("%s", (_, prev, next, at, want) => {
    expect(linesDropped(prev.split("\n"), next.split("\n"), at)).toBe(want);
  });
});

describe("useFollowOutput", () => {
  it("opens at the end and follows every new line", () => {
    const { view, box, end } = setup(tail(50));
    expect(box().scrollTop).toBe(end());
    for (const n of [51, 60, 90]) {
      view.rerender(<Box lines={tail(n)} />);
      expect(box().scrollTop).toBe((n - 5) * LINE);
    }
  });

  it("stays where the person scrolled up to, and follows again once they are back at the end", () => {
    const { view, box, scrollTo, end, firstSeen } = setup(tail(50));
    scrollTo(300);
    view.rerender(<Box lines={tail(70)} />);
    expect(box().scrollTop).toBe(300);
    expect(firstSeen()).toBe("line-16");
    scrollTo(end());
    view.rerender(<Box lines={tail(80)} />);
    expect(box().scrollTop).toBe(end());
    expect(box().scrollTop).toBe(75 * LINE);
  });

  it("keeps the lines in sight while older ones leave the top of a full window, and holds them once they would be gone", () => {
    const { view, box, scrollTo, end, firstSeen } = setup(tail(200, 160));
    scrollTo(60 * LINE + 7);
    expect(firstSeen()).toBe("line-101");
    const element = box().children[60];
    view.rerender(<Box lines={tail(203, 160)} />);
    expect(firstSeen()).toBe("line-101");
    view.rerender(<Box lines={tail(230, 160)} />);
    expect(firstSeen()).toBe("line-101");
    expect(box().scrollTop).toBe(30 * LINE + 7);
    // The line stayed the same element: a selection in it survives.
    expect(box().children[30]).toBe(element);
    expect(view.queryByRole("button", { name: "new output" })).toBeNull();
    // Its lines would be gone: the box keeps the text being read, and the rest waits.
    for (const n of [300, 400, 1000]) {
      view.rerender(<Box lines={tail(n, 160)} />);
      expect(firstSeen()).toBe("line-101");
      expect(box().children[0].textContent).toBe("line-71");
    }
    view.getByRole("button", { name: "new output" });
    scrollTo(end());
    expect(box().children[0].textContent).toBe("line-841");
    expect(box().scrollTop).toBe(end());
    expect(view.queryByRole("button", { name: "new output" })).toBeNull();
    view.rerender(<Box lines={tail(1010, 160)} />);
    expect(box().scrollTop).toBe(end());
    expect(box().lastElementChild!.textContent).toBe("line-1010");
  });

  it("holds the text being read when the screen is cleared, and shows the new output on request", () => {
    const { view, box, scrollTo, end, firstSeen } = setup(tail(50));
    scrollTo(200);
    view.rerender(<Box lines={["$ clear", "$ "]} />);
    expect(firstSeen()).toBe("line-11");
    fireEvent.click(view.getByRole("button", { name: "new output" }));
    expect(box().textContent).toBe("$ clear$ ");
    view.rerender(<Box lines={tail(50)} />);
    expect(box().scrollTop).toBe(end());
  });

  it("follows again when another source is shown, or the box is shown anew", () => {
    const { view, box, scrollTo, end } = setup(tail(50));
    scrollTo(100);
    view.rerender(<Box lines={tail(60)} subject="b" />);
    expect(box().scrollTop).toBe(end());
    scrollTo(100);
    act(() => view.rerender(<></>));
    view.rerender(<Box lines={tail(60)} subject="b" />);
    expect(box().scrollTop).toBe(end());
    view.rerender(<Box lines={tail(61)} subject="b" />);
    expect(box().scrollTop).toBe(end());
  });
});
