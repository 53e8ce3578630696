import { describe, expect, it } from "vitest";
import { bubbleFont, fitBubble, placeBubbles, type BubbleRequest, type BubbleScene } from "./bubbles";
import { overlapArea, type Rect } from "./geometry";
import { placeNameTags, tagTexts, tagWidth, type TagRequest } from "./nameTags";
import { radialItems, radialLayout, ringRadius } from "./radial";
import { graphemes, twoLines, units, wrapText } from "./text";

describe("units and grapheme clusters", () => {
  it.each([
    ["abc", 0.56 * 3],
    ["ABC", 0.66 * 3],
    ["il.", 0.32 * 3],
    ["42", 1.2],
    ["a b", 0.56 * 2 + 0.3],
    ["한글", 2],
    ["ｶﾀ", 1.12],
    ["🚀", 1.1],
    ["👍🏽", 1.1],
    ["🇰🇷", 1.1],
    ["1️⃣", 0.6],
    ["e\u0301", 0.56],
  ])("%s is %f units", (text, expected) => {
    expect(units(text)).toBeCloseTo(expected, 6);
  });

  it("keeps flags, skin tones, joined families, keycaps and tag sequences whole", () => {
    expect(graphemes("🇰🇷🇯🇵")).toEqual(["🇰🇷", "🇯🇵"]);
    expect(graphemes("a👍🏽b")).toEqual(["a", "👍🏽", "b"]);
    expect(graphemes("👨‍👩‍👧")).toEqual(["👨‍👩‍👧"]);
    expect(graphemes("#️⃣x")).toEqual(["#️⃣", "x"]);
    expect(graphemes("🏴󠁧󠁢󠁳󠁣󠁴󠁿")).toHaveLength(1);
  });
});

describe("wrapping and fitBubble", () => {
  it("wraps at spaces, splits long words after punctuation, then between clusters as forced breaks", () => {
    expect(wrapText("aaa bbb ccc", 3).lines).toEqual(["aaa", "bbb", "ccc"]);
    expect(wrapText("aaa bbb ccc", 4).lines).toEqual(["aaa bbb", "ccc"]);
    expect(wrapText("aa bb", 4)).toEqual({ lines: ["aa bb"], forced: 0 });
    expect(wrapText("src/dots/office.ts", 6)).toEqual({ lines: ["src/dots/", "office.ts"], forced: 0 });
    const forced = wrapText("abcdefghijklmnop", 4);
    expect(forced.lines.every((line) => units(line) <= 4)).toBe(true);
    expect(forced.forced).toBe(forced.lines.length - 1);
    expect(wrapText("a\u0007b\nc", 10).lines).toEqual(["a b c"]);
  });

  it("never breaks a flag or a skin-toned emoji across lines", () => {
    const text = "🇰🇷".repeat(6) + "👍🏽".repeat(6);
    const { lines } = wrapText(text, 3.4);
    expect(lines.join("")).toBe(text);
    for (const line of lines) expect(graphemes(line).every((g) => g === "🇰🇷" || g === "👍🏽")).toBe(true);
  });

  it("cuts a third line off with … and balances two lines", () => {
    const long = twoLines("one two three four five six seven eight nine ten eleven twelve", 8);
    expect(long.cut).toBe(true);
    expect(long.lines).toHaveLength(2);
    expect(long.lines[1].endsWith("…")).toBe(true);
    expect(units(long.lines[1])).toBeLessThanOrEqual(8);
    // Unbalanced at 14 units: "aaaa bbbb cccc dddd eeee" would leave one word alone on the second line.
    const balanced = twoLines("aaaa bbbb cccc dddd eeee", 12);
    expect(balanced.cut).toBe(false);
    expect(balanced.lines).toHaveLength(2);
    expect(wrapText("aaaa bbbb cccc dddd eeee", 12).lines).toEqual(["aaaa bbbb cccc dddd", "eeee"]);
    expect(balanced.lines).toEqual(["aaaa bbbb cccc", "dddd eeee"]);
  });

  it("sizes chips and full bubbles from the font size and stage width", () => {
    const size = bubbleFont(1200, "work");
    expect(size).toBeCloseTo(11.04, 6);
    expect(bubbleFont(1200, "ask")).toBeCloseTo(11.04 * 1.1, 6);
    expect(bubbleFont(500, "rest")).toBe(10);
    expect(bubbleFont(3000, "rest")).toBe(13);
    const line = Math.round(1.18 * size);
    expect(fitBubble("?", size, 1200, { chip: true })).toEqual({ w: line + 6, h: line + 6, lines: ["?"], cut: false });
    const full = fitBubble("hello there", size, 1200, { icon: true });
    expect(full.lines).toEqual(["hello there"]);
    expect(full.h).toBe(line + 6);
    expect(full.w).toBe(Math.ceil(units("hello there") * size * 1.04 + 1.2 * size + 3 + 12));
    // The line limit is 14 units at most.
    const many = fitBubble("word ".repeat(40), size, 4000);
    expect(many.cut).toBe(true);
    expect(Math.max(...many.lines.map(units))).toBeLessThanOrEqual(14);
  });
});

const stage = { w: 1200, h: 675 };

function request(id: string, x: number, y: number, extra: Partial<BubbleRequest> = {}): BubbleRequest {
  return { id, state: "work", text: "reading the config files", chip: "…", icon: true, direct: false, anchor: { x, y }, eyeY: y + 20, bodyHalf: 30, ...extra };
}

function scene(reqs: BubbleRequest[], extra: Partial<BubbleScene> = {}): BubbleScene {
  const faces = new Map(reqs.map((r): [string, Rect] => [r.id, { x: r.anchor.x - 16, y: r.anchor.y, w: 32, h: 30 }]));
  const bodies = new Map(reqs.map((r): [string, Rect] => [r.id, { x: r.anchor.x - 30, y: r.anchor.y, w: 60, h: 70 }]));
  return { stage, freeLeft: 76, faces, bodies, thoughts: [], monitors: [], ...extra };
}

describe("placeBubbles", () => {
  it("puts a lone bubble above the head, centred", () => {
    const reqs = [request("a", 600, 300)];
    const [b] = placeBubbles(reqs, scene(reqs));
    expect(b.variant).toBe("full");
    expect(b.side).toBe("above");
    expect(b.x + b.w / 2).toBeCloseTo(600, 6);
    expect(b.y + b.h).toBe(295);
    expect(b.dim).toBe(false);
  });

  it("gives two members close together bubbles that do not overlap, the asking one first and in place", () => {
    const reqs = [request("w", 640, 300), request("q", 600, 300, { state: "ask", text: "which branch should I use?", chip: "?" })];
    const placed = placeBubbles(reqs, scene(reqs));
    expect(placed.map((b) => b.id)).toEqual(["q", "w"]);
    const [ask, work] = placed;
    expect(ask.variant).toBe("full");
    expect(ask.side).toBe("above");
    expect(overlapArea(ask, work)).toBe(0);
    // The working member's bubble had to give way: beside its head, smaller, a chip or dimmed.
    expect(work.side !== "above" || work.variant !== "full" || work.dim || Math.abs(work.x + work.w / 2 - 640) > 1).toBe(true);
  });

  it("gives an asking member without any room its chip anyway, and others nothing", () => {
    const wall: Rect = { x: 0, y: 0, w: 1200, h: 675 };
    const reqs = [request("q", 600, 300, { state: "ask", chip: "?" }), request("r", 900, 300, { state: "rest" })];
    const placed = placeBubbles(reqs, scene(reqs, { thoughts: [wall] }));
    expect(placed).toHaveLength(1);
    expect(placed[0]).toMatchObject({ id: "q", variant: "chip", lines: ["?"] });
  });

  it("skips members standing in the floor buttons' margin and dims a bubble that must cover a monitor", () => {
    const reqs = [request("left", 40, 300), request("m", 600, 300, { text: "x" })];
    const monitors: Rect[] = [{ x: 300, y: 150, w: 600, h: 250 }];
    const placed = placeBubbles(reqs, scene(reqs, { monitors }));
    expect(placed.map((b) => b.id)).toEqual(["m"]);
    expect(placed[0].dim).toBe(true);
  });

  it("keeps the previous variant while it still fits", () => {
    const reqs = [request("a", 600, 300)];
    const [b] = placeBubbles(reqs, scene(reqs, { previous: new Map([["a", "chip"]]) }));
    expect(b.variant).toBe("chip");
  });
});

describe("name tags", () => {
  it("reads the name and, except at rest, the stay; shortens to four characters", () => {
    expect(tagTexts("Moriarty", "work", "3h 5m")).toEqual({ full: "Moriarty · 3h 5m", suffix: " · 3h 5m", short: "Mori" });
    expect(tagTexts("모리", "rest", "3h")).toMatchObject({ full: "모리", short: "모리" });
    expect(tagTexts("", "work", null).short).toBe("동료");
    expect(tagWidth("모리", " · 5m")).toBeCloseTo(27 + 2 * 12 + (0.3 + 0.55 + 0.3 + 0.55 + 0.55) * 10, 6);
  });

  const tag = (id: string, x: number, y: number, state: TagRequest["state"] = "work"): TagRequest => ({ id, state, name: `Name-${id}`, stay: "12m", feet: { x, y }, bodyHalf: 30 });

  it("centres a tag 2 px under the feet, moves a second one aside, and never overlaps them", () => {
    const tags = placeNameTags([tag("a", 600, 400), tag("b", 610, 400, "rest")], { stage, freeLeft: 76, bubbles: [], bodies: new Map() });
    const [a, b] = tags;
    expect(a).toMatchObject({ id: "a", y: 402, displaced: false, short: false });
    expect(a.x + a.w / 2).toBeCloseTo(600, 6);
    expect(b.displaced).toBe(true);
    expect(overlapArea({ x: a.x - 4, y: a.y - 4, w: a.w + 8, h: a.h + 8 }, b)).toBe(0);
  });

  it("falls back to the short tag in place when nothing else fits, and reuses the last position", () => {
    const crowd: Rect[] = [{ x: 0, y: 0, w: 1200, h: 675 }];
    const [t] = placeNameTags([tag("a", 600, 400)], { stage, freeLeft: 76, bubbles: crowd, bodies: new Map() });
    expect(t).toMatchObject({ short: true, text: "Name", displaced: false });
    const last = { x: 500, y: 500, w: 120, h: 22, short: false };
    const [again] = placeNameTags([tag("a", 600, 400)], { stage, freeLeft: 76, bubbles: [], bodies: new Map(), previous: new Map([["a", last]]) });
    expect(again).toMatchObject({ x: 500, y: 500 });
  });
});

describe("radial menu", () => {
  it.each([
    [{ hasRoom: true, atHome: true, state: "rest", reduced: false, yard: false }, ["chat", "card", "room", "come"]],
    [{ hasRoom: false, atHome: false, state: "work", reduced: false, yard: false }, ["chat", "card", "home"]],
    [{ hasRoom: true, atHome: true, state: "ask", reduced: false, yard: false }, ["chat", "card", "room"]],
    [{ hasRoom: true, atHome: true, state: "rest", reduced: false, yard: true }, ["chat", "card", "room"]],
    [{ hasRoom: true, atHome: false, state: "rest", reduced: true, yard: false }, ["chat", "card", "room"]],
  ])("%o has %o", (facts, items) => {
    expect(radialItems(facts)).toEqual(items);
  });

  it.each([1, 2, 3, 4, 5])("lays out %i items on a ring clear of each other, starting at the top", (n) => {
    expect(ringRadius(n)).toBe(n === 1 ? 70 : Math.max(70, 50 / (2 * Math.sin(Math.PI / n))));
    const area = { w: 1200, h: 675 };
    const layout = radialLayout(n, { x: 600, y: 340 }, area, []);
    expect(layout.items).toHaveLength(n);
    expect(layout.items[0].x).toBeCloseTo(layout.centre.x, 6);
    expect(layout.items[0].y).toBeCloseTo(layout.centre.y - layout.radius, 6);
    const boxes = layout.items.map((p) => ({ x: p.x - 32, y: p.y - 22, w: 64, h: 66 }));
    for (let i = 0; i < n; i += 1) for (let j = i + 1; j < n; j += 1) expect(overlapArea(boxes[i], boxes[j])).toBe(0);
    for (const b of boxes) expect(b.x >= 6 && b.y >= 6 && b.x + b.w <= area.w - 6 && b.y + b.h <= area.h - 6).toBe(true);
  });

  it("moves the ring off obstacles and into the area near an edge", () => {
    const area = { w: 1200, h: 675 };
    const tagBox: Rect = { x: 560, y: 220, w: 80, h: 40 };
    const layout = radialLayout(5, { x: 600, y: 340 }, area, [tagBox]);
    const boxes = layout.items.map((p) => ({ x: p.x - 32, y: p.y - 22, w: 64, h: 66 }));
    expect(boxes.every((b) => overlapArea(b, tagBox) === 0)).toBe(true);
    const corner = radialLayout(3, { x: 10, y: 10 }, area, []);
    for (const p of corner.items) expect(p.x - 32 >= 6 && p.y - 22 >= 6).toBe(true);
  });
});
