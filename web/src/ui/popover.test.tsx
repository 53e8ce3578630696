import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { describe, expect, it } from "vitest";
import { placeInside, usePopover } from "./popover";

const VIEW = { width: 1280, height: 800 };

describe("placeInside", () => {
  it.each([
    // The header's game-mode button a little way in from the left edge: lined up by its right edge it would start off-screen.
    ["end-aligned near the left edge", { left: 100, top: 8, bottom: 32, right: 200 }, { width: 340, height: 300 }, {}, { left: 4, top: 38 }],
    ["end-aligned away from the edges", { left: 900, top: 8, bottom: 32, right: 1000 }, { width: 340, height: 300 }, {}, { left: 660, top: 38 }],
    ["start-aligned near the right edge", { left: 1200, top: 8, bottom: 32, right: 1260 }, { width: 340, height: 300 }, { align: "start" }, { left: 936, top: 38 }],
    ["above by choice, in a strip at the foot", { left: 1100, top: 776, bottom: 796, right: 1270 }, { width: 260, height: 200 }, { side: "above" }, { left: 1010, bottom: 30 }],
    ["below when above is too short", { left: 10, top: 40, bottom: 60, right: 200 }, { width: 260, height: 200 }, { side: "above" }, { left: 4, top: 66 }],
    ["on the larger side, height capped", { left: 10, top: 300, bottom: 320, right: 200 }, { width: 260, height: 900 }, {}, { left: 4, top: 326, maxHeight: 474 }],
  ] as const)("%s", (_name, anchor, size, placement, expected) => {
    expect(placeInside(anchor, size, VIEW, placement)).toEqual(expected);
  });

  it("keeps a popover wider than the window inside it", () => {
    const at = placeInside({ left: 10, top: 8, bottom: 32, right: 60 }, { width: 500, height: 100 }, { width: 300, height: 600 });
    expect(at.left).toBe(4);
  });
});

function Harness() {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const style = usePopover(open, () => setOpen(false), anchor, pop, { width: 200 });
  return (
    <div>
      <button ref={anchor} type="button" onClick={() => setOpen((o) => !o)}>
        anchor
      </button>
      <p data-testid="elsewhere">elsewhere</p>
      {open ? (
        <div ref={pop} data-testid="pop" style={style}>
          <button type="button">inside</button>
        </div>
      ) : null}
    </div>
  );
}

describe("usePopover", () => {
  it("closes on Escape and on a press outside, not on a press inside", async () => {
    render(<Harness />);
    const openIt = async () => act(async () => void fireEvent.click(screen.getByText("anchor")));
    await openIt();
    expect(screen.getByTestId("pop").style.position).toBe("fixed");
    await act(async () => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(screen.queryByTestId("pop")).toBeNull();
    await openIt();
    await act(async () => void fireEvent.pointerDown(screen.getByText("inside")));
    expect(screen.queryByTestId("pop")).not.toBeNull();
    await act(async () => void fireEvent.pointerDown(screen.getByTestId("elsewhere")));
    expect(screen.queryByTestId("pop")).toBeNull();
  });
});
