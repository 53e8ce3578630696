import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { tabStore } from "@/tabs/store";
import { Computer, useScreenText } from "./Computer";
import { itemOf, SCREEN_LINES } from "./model";

/*
 * The computer view with its real screen reads under fake timers: the tab's
 * screen is a stream of 20 lines a second, read as the last 160 lines like a
 * terminal gives them. jsdom lays nothing out, so the screen box is 100 px
 * high, every line 20 px, and scrollTop is clamped as a browser clamps it.
 */

const LINE = 20;
const SEEN = 100;
const RATE_MS = 50;

const boxOf = () => document.querySelector(".dot-screen") as HTMLElement;
const linesOf = (box: HTMLElement) => [...box.querySelectorAll<HTMLElement>("[data-line]")];

const realRect = HTMLElement.prototype.getBoundingClientRect;
const realTop = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop")!;
const realHeight = Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight")!;
const realClient = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
const tops = new WeakMap<Element, number>();
beforeAll(() => {
  const isBox = (el: Element) => el.classList.contains("dot-screen");
  const heightOf = (el: Element) => Math.max(SEEN, linesOf(el as HTMLElement).length * LINE);
  Object.defineProperty(Element.prototype, "scrollHeight", { configurable: true, get(this: Element) { return isBox(this) ? heightOf(this) : 0; } });
  Object.defineProperty(Element.prototype, "clientHeight", { configurable: true, get(this: Element) { return isBox(this) ? SEEN : 0; } });
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get(this: Element) {
      return tops.get(this) ?? 0;
    },
    set(this: Element, v: number) {
      if (isBox(this)) tops.set(this, Math.max(0, Math.min(v, heightOf(this) - SEEN)));
    },
  });
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const box = this.closest<HTMLElement>(".dot-screen");
    const rect = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 100, width: 100, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
    if (box && this === box) return rect(0, SEEN);
    if (box && this.hasAttribute("data-line")) return rect(linesOf(box).indexOf(this) * LINE - box.scrollTop, LINE);
    return realRect.call(this);
  };
});
afterAll(() => {
  HTMLElement.prototype.getBoundingClientRect = realRect;
  Object.defineProperty(Element.prototype, "scrollTop", realTop);
  Object.defineProperty(Element.prototype, "scrollHeight", realHeight);
  Object.defineProperty(Element.prototype, "clientHeight", realClient);
});

/** A shell printing a line every 50 ms since `start`; the cursor waits on an empty line below. */
function stream(start: number) {
  return (n = 60) => {
    const printed = Math.floor((Date.now() - start) / RATE_MS);
    const rows = Array.from({ length: printed }, (_, i) => `tick ${i + 1}`).concat("");
    return rows.slice(-n).join("\n");
  };
}

function View({ panelId }: { panelId: string }) {
  const text = useScreenText(true, panelId);
  const item = itemOf(tabStore.get(panelId)!, { getPanel: (id) => ({ id, title: "loop", api: { setActive: () => {} } }) }, false);
  return <Computer selected={item} screen={text} onHide={() => {}} onTakeOver={() => {}} />;
}

const pass = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const scrollBy = (dy: number) => {
  const box = boxOf();
  box.scrollTop += dy;
  fireEvent.scroll(box);
};
/** The text of the first line the box shows. */
const topLine = () => linesOf(boxOf())[Math.floor(boxOf().scrollTop / LINE)]?.textContent;
/** The newest printed line the box shows (the cursor's empty line below it left out). */
const lastLineSeen = () => {
  const first = Math.floor(boxOf().scrollTop / LINE);
  const seen = linesOf(boxOf()).slice(first, first + SEEN / LINE).map((line) => line.textContent ?? "");
  return seen.filter((text) => text.trim() !== "").pop();
};
const atEnd = () => boxOf().scrollTop === boxOf().scrollHeight - SEEN;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearInterval", "clearTimeout", "Date"] });
  tabStore.reset();
  tabStore.register({ panelId: "p1", screenText: stream(Date.now()) });
});

afterEach(() => {
  tabStore.reset();
  vi.useRealTimers();
});

describe("computer view under a fast stream", () => {
  it("keeps the person's top line for 30 s after they scroll up, and follows again at the end", async () => {
    render(<View panelId="p1" />);
    await pass(20_000);
    expect(linesOf(boxOf())).toHaveLength(SCREEN_LINES);
    expect(atEnd()).toBe(true);
    // The person at the end sees each read's new lines.
    const seenBefore = lastLineSeen();
    await pass(750);
    expect(lastLineSeen()).not.toBe(seenBefore);
    expect(atEnd()).toBe(true);

    scrollBy(-4 * LINE);
    const reading = topLine();
    expect(reading).toMatch(/^tick \d+$/);
    for (let s = 0; s < 30; s += 1) {
      await pass(1000);
      expect(topLine()).toBe(reading);
    }
    // Newer output waits, and says so.
    screen.getByRole("button", { name: "↓ 새 출력 보기" });

    scrollBy(10_000);
    expect(atEnd()).toBe(true);
    expect(screen.queryByRole("button", { name: "↓ 새 출력 보기" })).toBeNull();
    const nowPrinted = (20_750 + 30_000) / RATE_MS;
    expect(Number(lastLineSeen()!.replace("tick ", ""))).toBeGreaterThanOrEqual(nowPrinted - 20);
    const back = lastLineSeen();
    await pass(750);
    expect(atEnd()).toBe(true);
    expect(lastLineSeen()).not.toBe(back);
  });

  it("the new-output button brings the person back to the end, which follows again", async () => {
    render(<View panelId="p1" />);
    await pass(10_000);
    scrollBy(-150 * LINE);
    const reading = topLine();
    await pass(3_000);
    expect(topLine()).toBe(reading);
    fireEvent.click(screen.getByRole("button", { name: "↓ 새 출력 보기" }));
    expect(atEnd()).toBe(true);
    const first = lastLineSeen();
    await pass(1_500);
    expect(atEnd()).toBe(true);
    expect(lastLineSeen()).not.toBe(first);
  });
});
