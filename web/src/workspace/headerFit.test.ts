import { describe, expect, it } from "vitest";
import { scrollTarget } from "./activeTabInView";
import { fitActions, type FitItem, type FitStep } from "./headerFit";

const ITEMS: FitItem[] = [
  { id: "terminal", full: 120, icon: 32 },
  { id: "settings", full: 60, icon: 32 },
  { id: "help", full: 70 },
  { id: "about", full: 50 },
];
const STEPS: FitStep[] = [
  { id: "about", to: "menu" },
  { id: "help", to: "menu" },
  { id: "terminal", to: "icon" },
  { id: "help", to: "icon" }, // no icon: skipped
  { id: "settings", to: "menu" },
  { id: "terminal", to: "menu" },
];
const GAP = 8;
const MORE = 30;

describe("the header's actions fitted to the room left", () => {
  // Whole: 120+60+70+50 and four gaps = 332. With the menu: its button and one more gap.
  it.each([
    ["everything fits", 332, { terminal: "full", settings: "full", help: "full", about: "full" }],
    ["one pixel short: the rarest entry goes into the menu", 331, { terminal: "full", settings: "full", help: "full", about: "menu" }],
    ["short of one more: help follows", 300, { terminal: "full", settings: "full", help: "menu", about: "menu" }],
    ["then the terminal becomes an icon", 200, { terminal: "icon", settings: "full", help: "menu", about: "menu" }],
    ["a step without an icon is passed over", 100, { terminal: "icon", settings: "menu", help: "menu", about: "menu" }],
    ["at the last, everything is in the menu", 20, { terminal: "menu", settings: "menu", help: "menu", about: "menu" }],
  ])("%s (room %i)", (_what, room, want) => {
    expect(fitActions(ITEMS, STEPS, { room, gap: GAP, more: MORE })).toEqual(want);
  });

  it("shows each shown action at its own width and counts the menu's button once", () => {
    // The terminal's icon 32 and settings 60, each with its gap, then the menu's button 30 and its gap: 146.
    const at = (room: number) => fitActions(ITEMS, STEPS, { room, gap: GAP, more: MORE });
    expect(at(146).settings).toBe("full");
    expect(at(145).settings).toBe("menu");
  });

  it("shows everything whole before the header has been laid out", () => {
    const unmeasured = ITEMS.map((i) => ({ ...i, full: 0, icon: 0 }));
    expect(Object.values(fitActions(unmeasured, STEPS, { room: 0, gap: GAP, more: MORE }))).toEqual(["full", "full", "full", "full"]);
    expect(Object.values(fitActions(ITEMS, STEPS, { room: 0, gap: GAP, more: MORE }))).toEqual(["full", "full", "full", "full"]);
  });
});

describe("the scroll that brings the active tab into its strip", () => {
  it.each([
    ["wholly in view: no scroll", { tabLeft: 100, tabWidth: 80, scrollLeft: 50, viewWidth: 300 }, null],
    ["cut at the right edge (the strip narrowed under it): its right edge to the strip's", { tabLeft: 900, tabWidth: 100, scrollLeft: 700, viewWidth: 250 }, 750],
    ["past the left edge: its left edge to the strip's", { tabLeft: 40, tabWidth: 100, scrollLeft: 120, viewWidth: 300 }, 40],
    ["wider than the strip: shown from its start", { tabLeft: 500, tabWidth: 400, scrollLeft: 0, viewWidth: 300 }, 500],
    ["a strip not laid out: left alone", { tabLeft: 500, tabWidth: 100, scrollLeft: 0, viewWidth: 0 }, null],
    ["fractional edges round outwards", { tabLeft: 900.4, tabWidth: 100.2, scrollLeft: 700, viewWidth: 250 }, 751],
  ])("%s", (_what, view, want) => {
    expect(scrollTarget(view)).toBe(want);
  });
});
