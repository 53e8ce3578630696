import { describe, expect, it } from "vitest";
import { FLOORS, WALLPAPERS } from "./catalog";
import { surfaceSwatchSvg } from "./swatch";

const parse = (svg: string) => new DOMParser().parseFromString(svg, "image/svg+xml");

describe("surface swatches", () => {
  const all = [...WALLPAPERS.map((s) => ({ kind: "wall" as const, s })), ...FLOORS.map((s) => ({ kind: "floor" as const, s }))];

  it.each(all.map(({ kind, s }) => ({ kind, id: s.id, s })))("draws $kind $id as a well-formed 48 px tile in its own colours", ({ kind, id, s }) => {
    const doc = parse(surfaceSwatchSvg(kind, id, "x"));
    expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
    const svg = doc.documentElement;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["48", "48"]);
    const pattern = doc.getElementsByTagName("pattern")[0];
    expect(pattern.getAttribute("id")).toBe(`x${kind}${id}`);
    expect(svg.querySelector(":scope > rect")?.getAttribute("fill")).toBe(`url(#x${kind}${id})`);
    expect(pattern.innerHTML).toContain(s.a);
    if (s.pattern !== "plain") expect(pattern.innerHTML).toContain(s.b);
    expect(pattern.getAttribute("patternTransform")).toBe(kind === "floor" ? "scale(12)" : null);
  });

  it.each([
    { kind: "wall" as const, id: "mint_stripe", w: "32", h: "32" },
    { kind: "wall" as const, id: "brick", w: "48", h: "24" },
    { kind: "wall" as const, id: "cream", w: "16", h: "16" },
    { kind: "floor" as const, id: "marble", w: "2", h: "2" },
    { kind: "floor" as const, id: "carpet_blue", w: "0.25", h: "0.25" },
  ])("tiles $id at $w × $h", ({ kind, id, w, h }) => {
    const pattern = parse(surfaceSwatchSvg(kind, id)).getElementsByTagName("pattern")[0];
    expect([pattern.getAttribute("width"), pattern.getAttribute("height")]).toEqual([w, h]);
    expect(pattern.getAttribute("id")).toBe(`sw${kind}${id}`);
  });

  it.each([
    { kind: "wall" as const, id: "oak" },
    { kind: "floor" as const, id: "starry" },
    { kind: "wall" as const, id: "__proto__" },
  ])("gives nothing for $kind $id", ({ kind, id }) => {
    expect(surfaceSwatchSvg(kind, id)).toBe("");
  });
});
