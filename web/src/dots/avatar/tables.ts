import type { DotAccessory, DotColor, DotLook, DotShape } from "../identity";

/*
 * The closed tables a Dot is drawn from: where eyes, accessories, feet and
 * arms sit on each body shape (fractions of the 120-unit square), and the
 * hair, clothes and face that go with each body colour.
 */

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Placement extends Box {
  rotation: number;
}

export interface ShapeAnchor {
  eyes: readonly [Box, Box];
  accessories: Readonly<Record<DotAccessory, Placement>>;
  feet: { x: number; y: number };
  arms: { left: { x: number; y: number }; right: { x: number; y: number }; length: number };
}

type EyeRow = [x: number, y: number, width: number, height: number, rightX: number];
const EYES: Record<DotShape, EyeRow> = {
  circle: [0.405, 0.49, 0.071, 0.112, 0.595],
  tri: [0.405, 0.575, 0.071, 0.112, 0.595],
  square: [0.405, 0.485, 0.071, 0.112, 0.595],
  capsule: [0.425, 0.475, 0.062, 0.105, 0.575],
  ghost: [0.405, 0.49, 0.071, 0.112, 0.595],
  star: [0.412, 0.5, 0.07, 0.109, 0.588],
};
const FEET: Record<DotShape, number> = { circle: 0.888672, tri: 0.865234, square: 0.885742, capsule: 0.893555, ghost: 0.856445, star: 0.878906 };
const ARMS: Record<DotShape, [lx: number, ly: number, rx: number, ry: number, length: number]> = {
  circle: [0.21, 0.61, 0.79, 0.61, 0.17],
  tri: [0.25, 0.68, 0.75, 0.68, 0.16],
  square: [0.19, 0.62, 0.81, 0.62, 0.17],
  capsule: [0.3, 0.61, 0.7, 0.61, 0.16],
  ghost: [0.23, 0.63, 0.77, 0.63, 0.16],
  star: [0.25, 0.59, 0.75, 0.59, 0.16],
};

const P = (x: number, y: number, width: number, height: number, rotation = 0): Placement => ({ x, y, width, height, rotation });

const HEADSET: Record<DotShape, Placement> = {
  circle: P(0.5, 0.5554, 0.88, 0.8008),
  tri: P(0.5, 0.5476, 0.72, 0.6552),
  square: P(0.5, 0.5604, 0.88, 0.8008),
  capsule: P(0.5, 0.4339, 0.58, 0.5278),
  ghost: P(0.5, 0.5649, 0.78, 0.7098),
  star: P(0.5, 0.57215, 0.73, 0.6643),
};
const CAP: Record<DotShape, Placement> = {
  circle: P(0.5, 0.2252, 0.42, 0.3696, -5),
  tri: P(0.5, 0.3366, 0.36, 0.3168, -5),
  square: P(0.5, 0.2202, 0.42, 0.3696, -5),
  capsule: P(0.5, 0.241, 0.35, 0.308, -5),
  ghost: P(0.5, 0.2208, 0.43, 0.3784, -5),
  star: P(0.5, 0.2616, 0.36, 0.3168, -5),
};
const HALO_Y: Record<DotShape, number> = { circle: 0.085, tri: 0.095, square: 0.09, capsule: 0.1, ghost: 0.095, star: 0.095 };
const RIBBON_Y: Record<DotShape, number> = { circle: 0.175, tri: 0.24, square: 0.18, capsule: 0.19, ghost: 0.23, star: 0.26 };
const BOWTIE_Y: Record<DotShape, number> = { circle: 0.745, tri: 0.79, square: 0.745, capsule: 0.745, ghost: 0.745, star: 0.745 };

function glassesSize(shape: DotShape, dark: boolean): [number, number] {
  if (shape === "capsule") return dark ? [0.306, 0.1224] : [0.306, 0.12087];
  if (shape === "star") return dark ? [0.35904, 0.143616] : [0.35904, 0.1418208];
  return dark ? [0.3876, 0.15504] : [0.3876, 0.153102];
}

function anchorOf(shape: DotShape): ShapeAnchor {
  const [x, y, width, height, rightX] = EYES[shape];
  const [lx, ly, rx, ry, length] = ARMS[shape];
  const [gw, gh] = glassesSize(shape, false);
  const [sw, sh] = glassesSize(shape, true);
  return {
    eyes: [
      { x, y, width, height },
      { x: rightX, y, width, height },
    ],
    accessories: {
      none: P(0.5, 0.5, 0.01, 0.01),
      headset: HEADSET[shape],
      cap: CAP[shape],
      glasses: P(0.5, y, gw, gh),
      sunglasses: P(0.5, y, sw, sh),
      halo: P(0.5, HALO_Y[shape], 0.44, 0.1738),
      ribbon: P(0.62, RIBBON_Y[shape], 0.3, 0.192, -12),
      bowtie: P(0.5, BOWTIE_Y[shape], 0.275, 0.1595),
    },
    feet: { x: 0.5, y: FEET[shape] },
    arms: { left: { x: lx, y: ly }, right: { x: rx, y: ry }, length },
  };
}

export const avatarAnchors: Readonly<Record<DotShape, ShapeAnchor>> = {
  circle: anchorOf("circle"),
  tri: anchorOf("tri"),
  square: anchorOf("square"),
  capsule: anchorOf("capsule"),
  ghost: anchorOf("ghost"),
  star: anchorOf("star"),
};

export type HairStyle = "bun" | "bob" | "sprout" | "twin" | "hood" | "afro" | "long" | "spiky";
export type Outfit = "hoodie" | "shirt" | "overalls" | "knit" | "scarf" | "blazer" | "jersey";
export type Mood = "smirk" | "flat" | "soft" | "open" | "dot" | "cat" | "smile" | "grin";
export type Brow = "thick" | "flat" | "none" | "arch" | "slant";

export interface ColorLook {
  hair: HairStyle;
  hairColor: string;
  hairLight: string;
  outfit: Outfit;
  cloth: string;
  trim: string;
  accent: string;
  mood: Mood;
  brow: Brow;
  eye: number;
  cheek: number;
  sx: number;
  sy: number;
  crown: number;
  lash?: boolean;
  lids?: boolean;
  bags?: boolean;
  freckles?: boolean;
  bandage?: boolean;
  hoops?: string;
  /** The costume of a preset look, which replaces hair and clothes. */
  preset?: DotLook;
}

const BASE: Record<string, ColorLook> = {
  "#ff7a2f": { hair: "bun", hairColor: "#3b2417", hairLight: "#6a4630", outfit: "hoodie", cloth: "#f3e6cf", trim: "#ffffff", accent: "#ffd27a", mood: "smirk", brow: "thick", eye: 1, cheek: 1, sx: 1.05, sy: 0.98, crown: 12 },
  "#2f7bff": { hair: "bob", hairColor: "#17171f", hairLight: "#3a3a4a", outfit: "shirt", cloth: "#f6f7fb", trim: "#d9363e", accent: "#2f7bff", mood: "flat", brow: "flat", eye: 0.9, cheek: 0.8, sx: 0.96, sy: 1.07, crown: 2 },
  "#3dbe4b": { hair: "sprout", hairColor: "#2a8a3e", hairLight: "#7be08a", outfit: "overalls", cloth: "#4a6fa5", trim: "#f4ecd8", accent: "#ffd447", mood: "soft", brow: "none", eye: 1.12, cheek: 1.1, sx: 1, sy: 0.94, crown: 8 },
  "#ff5fa2": { hair: "twin", hairColor: "#4b2a55", hairLight: "#7b4d86", outfit: "knit", cloth: "#fff3e0", trim: "#7fd6c2", accent: "#ffd447", mood: "open", brow: "arch", eye: 1.12, cheek: 1.4, sx: 0.98, sy: 1, crown: 1, lash: true, hoops: "#e8b923" },
  "#8b5cf6": { hair: "hood", hairColor: "#2b2b42", hairLight: "#4a4a6e", outfit: "hoodie", cloth: "#2b2b42", trim: "#d6d6ee", accent: "#9a9ad0", mood: "dot", brow: "none", eye: 0.88, cheek: 0.6, sx: 0.97, sy: 1.03, crown: 5, lids: true, bags: true },
  "#f2b705": { hair: "afro", hairColor: "#5e3820", hairLight: "#8b5a36", outfit: "scarf", cloth: "#d8b27a", trim: "#e5484d", accent: "#8a5a2b", mood: "cat", brow: "arch", eye: 1.15, cheek: 1, sx: 1, sy: 0.95, crown: 9, freckles: true },
  "#14b8a6": { hair: "long", hairColor: "#1d2742", hairLight: "#3d4a73", outfit: "blazer", cloth: "#323f58", trim: "#f4f6fa", accent: "#ff9bb8", mood: "smile", brow: "arch", eye: 0.96, cheek: 0.9, sx: 0.95, sy: 1.08, crown: 2, lash: true, hoops: "#f7f2ea" },
  "#e5484d": { hair: "spiky", hairColor: "#1a1a24", hairLight: "#45455a", outfit: "jersey", cloth: "#22304f", trim: "#ffffff", accent: "#ffffff", mood: "grin", brow: "slant", eye: 1, cheek: 1, sx: 1.07, sy: 0.97, crown: 10, bandage: true },
};

const COPIES: Record<string, string> = {
  "#aab6c5": "#2f7bff",
  "#243653": "#2f7bff",
  "#454451": "#14b8a6",
  "#99ddc2": "#14b8a6",
  "#eee1c5": "#3dbe4b",
  "#bad83b": "#3dbe4b",
  "#956447": "#f2b705",
  "#a44f9e": "#8b5cf6",
  "#81c9ed": "#ff5fa2",
  "#8d354b": "#ff5fa2",
  "#edac8c": "#ff7a2f",
};

export const avatarLooks: Readonly<Record<DotColor, ColorLook>> = Object.fromEntries([
  ...Object.entries(BASE),
  ...Object.entries(COPIES).map(([color, base]) => [color, BASE[base]]),
]) as Record<DotColor, ColorLook>;

/** A preset's costume: what it puts on instead of hair and clothes, and the face it sets. */
export interface PresetLook {
  mood: Mood;
  eye: number;
  crown: number;
  /** Colours of the head piece, the outfit and the prop. */
  head: string;
  outfit: string;
  trim: string;
  prop: string;
}

export const PRESET_LOOKS: Readonly<Record<DotLook, PresetLook>> = {
  // The router's conductor: a band cap, a tailcoat and a baton.
  conductor: { mood: "smile", eye: 1, crown: 9, head: "#2b2b42", outfit: "#1f1f2e", trim: "#e8b923", prop: "#f7f2ea" },
  // The workspace's own builder: a hard hat, a safety vest and a wrench.
  builder: { mood: "grin", eye: 1.05, crown: 11, head: "#f2b705", outfit: "#ff7a2f", trim: "#eef2f7", prop: "#8a94a6" },
  // The notes project's scholar: a mortarboard, a gown and a book.
  scholar: { mood: "soft", eye: 0.95, crown: 10, head: "#1d2742", outfit: "#243653", trim: "#e8b923", prop: "#b8363b" },
};
