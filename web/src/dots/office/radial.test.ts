import { describe, expect, it } from "vitest";
import { overlapArea, type Rect } from "./geometry";
import { itemBox, layoutStillClear, nameFontSize, radialLayout, type LabelSize } from "./radial";

const area = { w: 940, h: 480 };
const clear = (a: Rect, b: Rect) => overlapArea(a, b) === 0;

describe("radial menu placement with real label widths", () => {
  // Japanese and English labels are wider than the round buttons: the ring
  // must make room for them, and keep them off the tags and bubbles.
  const wide: LabelSize[] = [
    { w: 60, h: 16 },
    { w: 52, h: 16 },
    { w: 74, h: 16 },
    { w: 80, h: 16 },
  ];

  it("keeps every label off its neighbours and off the centre", () => {
    const layout = radialLayout(4, { x: 470, y: 240 }, area, [], wide);
    expect(layout.boxes).toEqual(layout.items.map((p, i) => itemBox(p, wide[i])));
    const middle = { x: layout.centre.x - 26, y: layout.centre.y - 26, w: 52, h: 52 };
    for (let i = 0; i < 4; i += 1) {
      expect(layout.boxes[i].w).toBe(Math.max(44, wide[i].w));
      expect(clear(layout.boxes[i], middle)).toBe(true);
      for (let j = i + 1; j < 4; j += 1) expect(clear(layout.boxes[i], layout.boxes[j])).toBe(true);
    }
  });

  it("moves off a speech bubble above and name tags beside the member", () => {
    const member = { x: 300, y: 250 };
    const obstacles: Rect[] = [
      { x: 250, y: 150, w: 150, h: 40 }, // the member's own bubble
      { x: 272, y: 292, w: 60, h: 18 }, // its name tag
      { x: 380, y: 280, w: 70, h: 18 }, // the neighbour's tag
    ];
    const layout = radialLayout(4, member, area, obstacles, wide);
    for (const b of layout.boxes) for (const o of obstacles) expect(clear(b, o), `${JSON.stringify(b)} over ${JSON.stringify(o)}`).toBe(true);
  });

  it("covers as little as it can when every place touches something", () => {
    // Tags strewn every 60 px over a small floor: no ring is clear of all.
    const obstacles: Rect[] = [];
    for (let x = 10; x < 400; x += 60) for (let y = 10; y < 300; y += 60) obstacles.push({ x, y, w: 40, h: 16 });
    const small = { w: 400, h: 300 };
    const layout = radialLayout(4, { x: 200, y: 150 }, small, obstacles, wide);
    const covered = (boxes: Rect[]) => boxes.reduce((sum, b) => sum + obstacles.reduce((s, o) => s + overlapArea(b, o), 0), 0);
    // The plain ring around the member, as the menu drew it before, covers more.
    const plain = [0, 1, 2, 3].map((i) => itemBox({ x: 200 + 90 * Math.cos(((-90 + 90 * i) * Math.PI) / 180), y: 150 + 90 * Math.sin(((-90 + 90 * i) * Math.PI) / 180) }, wide[i]));
    expect(covered(layout.boxes)).toBeLessThan(covered(plain));
    for (const b of layout.boxes) expect(b.x >= 6 && b.y >= 6 && b.x + b.w <= small.w - 6 && b.y + b.h <= small.h - 6).toBe(true);
  });
});

describe("the name in the menu's centre", () => {
  // Every character 11 px wide at 11 px, as CJK text is.
  const square = (text: string, px: number) => [...text].length * px;
  it.each([
    ["Dot", 11],
    ["터미널", 11],
    ["터미널 12", 11],
    ["ターミナル", 8],
    ["クッションチェア", 7],
    ["ごく長い名前のドットさんです", 7],
  ])("%s is drawn at %f px", (name, px) => {
    expect(nameFontSize(name, square)).toBe(px);
  });
  it("fits the longest word on one line of the button", () => {
    for (const name of ["터미널", "ターミナル", "Claude Code"]) {
      const px = nameFontSize(name, square);
      const widest = Math.max(...name.split(" ").map((w) => square(w, px)));
      expect(widest).toBeLessThanOrEqual(42);
    }
  });
});

describe("a menu already open", () => {
  it("stays put while nothing walks under it, and moves off a tag that does", () => {
    const layout = radialLayout(3, { x: 470, y: 240 }, area, []);
    expect(layoutStillClear(layout, area, [{ x: 20, y: 20, w: 60, h: 18 }])).toBe(true);
    const under = layout.boxes[1];
    const walkedIn = { x: under.x + 4, y: under.y + 30, w: 60, h: 18 };
    expect(layoutStillClear(layout, area, [walkedIn])).toBe(false);
    const moved = radialLayout(3, { x: 470, y: 240 }, area, [walkedIn]);
    for (const b of moved.boxes) expect(clear(b, walkedIn)).toBe(true);
    // A smaller window that cuts the ring off moves it too.
    expect(layoutStillClear(layout, { w: 500, h: 260 }, [])).toBe(false);
  });
});
