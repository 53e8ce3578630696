import { floorDef, wallpaperDef, type SurfaceDef } from "./catalog";

/*
 * Small SVG swatches of the wallpapers and floors for the decorating drawer:
 * one repeating tile per pattern, so they draw without 3D.
 */

export type SurfaceKind = "wall" | "floor";

const SIZE = 48;
/** Floor tiles are drawn in cells; one cell is this many swatch pixels. */
const FLOOR_SCALE = 12;

interface Tile {
  w: number;
  h: number;
  body: string;
}

const rect = (x: number, y: number, w: number, h: number, fill: string, extra = "") => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${fill}"${extra}/>`;
const circle = (cx: number, cy: number, r: number, fill: string, extra = "") => `<circle cx="${cx}" cy="${cy}" r="${r}" fill="${fill}"${extra}/>`;
const line = (d: string, stroke: string, width: number, extra = "") => `<path d="${d}" fill="none" stroke="${stroke}" stroke-width="${width}"${extra}/>`;
const star = (cx: number, cy: number, r: number, fill: string) => {
  const points: string[] = [];
  for (let i = 0; i < 10; i += 1) {
    const radius = i % 2 === 0 ? r : r * 0.45;
    const angle = -Math.PI / 2 + (i * Math.PI) / 5;
    points.push(`${(cx + radius * Math.cos(angle)).toFixed(2)},${(cy + radius * Math.sin(angle)).toFixed(2)}`);
  }
  return `<polygon points="${points.join(" ")}" fill="${fill}"/>`;
};

function wallTile(s: SurfaceDef): Tile {
  const { a, b, c } = s;
  switch (s.pattern) {
    case "stripe":
      return { w: 32, h: 32, body: rect(0, 0, 32, 32, a) + rect(0, 0, 16, 32, b) };
    case "dot":
      return { w: 24, h: 24, body: rect(0, 0, 24, 24, a) + circle(12, 12, 2.4, b) + circle(0, 0, 1.4, c) + circle(24, 24, 1.4, c) };
    case "brick":
      return {
        w: 48,
        h: 24,
        body: rect(0, 0, 48, 24, a) + rect(1, 1, 22, 10, b) + rect(25, 1, 22, 10, b) + rect(13, 13, 22, 10, b) + rect(37, 13, 11, 10, b) + rect(0, 13, 11, 10, b) + line("M0 12H48M0 24H48", c, 1),
      };
    case "panel":
      return { w: 36, h: 36, body: rect(0, 0, 36, 36, a) + rect(0, 0, 18, 36, b, ' opacity="0.55"') + line("M0 0V36M18 0V36", c, 1) };
    case "stars":
      return {
        w: 64,
        h: 64,
        body: rect(0, 0, 64, 64, a) + [[10, 12], [40, 8], [28, 34], [54, 42], [14, 54]].map(([x, y]) => star(x, y, 3, b)).join("") + circle(46, 22, 9, c, ' opacity="0.55"'),
      };
    case "check":
      return { w: 32, h: 32, body: rect(0, 0, 32, 32, a) + rect(0, 0, 16, 16, b) + rect(16, 16, 16, 16, b) + line("M0 16H32M16 0V32", c, 0.5) };
    case "damask":
      return {
        w: 40,
        h: 40,
        body: rect(0, 0, 40, 40, a) + `<path d="M20 6L30 20L20 34L10 20Z" fill="${b}" opacity="0.85"/>` + circle(20, 20, 2.5, c) + [0, 40].flatMap((x) => [0, 40].map((y) => circle(x, y, 2, b, ' opacity="0.35"'))).join(""),
      };
    default:
      return { w: 16, h: 16, body: rect(0, 0, 16, 16, a) };
  }
}

function floorTile(s: SurfaceDef): Tile {
  const { a, b, c } = s;
  switch (s.pattern) {
    case "tile":
      return { w: 1, h: 1, body: rect(0, 0, 1, 1, a) + rect(0.1, 0.1, 0.8, 0.8, b, ' opacity="0.5"') + line("M0 0H1M0 0V1", c, 0.06) };
    case "carpet":
      return { w: 0.25, h: 0.25, body: rect(0, 0, 0.25, 0.25, a) + circle(0.125, 0.125, 0.05, b) };
    case "herringbone":
      return { w: 1, h: 1, body: rect(0, 0, 1, 1, a) + `<path d="M0.5 0L1 0.5L0.5 1L0 0.5Z" fill="${b}" opacity="0.7"/>` + line("M0 0.5L0.5 0L1 0.5M0 1L0.5 0.5L1 1", c, 0.04) };
    case "marble":
      return { w: 2, h: 2, body: rect(0, 0, 2, 2, a) + line("M0 0.4Q0.7 0.2 1.2 0.9T2 1.5", b, 0.06) + line("M0.3 2Q0.6 1.3 1.4 1.1", c, 0.03) };
    case "grass":
      return { w: 0.5, h: 0.5, body: rect(0, 0, 0.5, 0.5, a) + line("M0.1 0.45L0.14 0.25", b, 0.03) + line("M0.3 0.4L0.36 0.15", c, 0.03) };
    default:
      return { w: 1, h: 1, body: rect(0, 0, 1, 1, a) + rect(0, 0.5, 1, 0.5, b, ' opacity="0.5"') + line("M0 0.5H1M0 1H1M0.6 0V0.5M0.2 0.5V1", c, 0.04) };
  }
}

const escapeAttr = (text: string) => text.replace(/[^A-Za-z0-9_-]/g, "_");

/** A 48 × 48 swatch of a wallpaper or floor, or "" for an id the catalogue does not know. */
export function surfaceSwatchSvg(kind: SurfaceKind, id: string, prefix = "sw"): string {
  const def = kind === "wall" ? wallpaperDef(id) : floorDef(id);
  if (!def) return "";
  const tile = kind === "wall" ? wallTile(def) : floorTile(def);
  const patternId = escapeAttr(prefix + kind + id);
  const transform = kind === "floor" ? ` patternTransform="scale(${FLOOR_SCALE})"` : "";
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 ${SIZE} ${SIZE}">` +
    `<defs><pattern id="${patternId}" patternUnits="userSpaceOnUse" width="${tile.w}" height="${tile.h}"${transform}>${tile.body}</pattern></defs>` +
    `<rect width="${SIZE}" height="${SIZE}" fill="url(#${patternId})"/></svg>`
  );
}
