/*
 * The room's fixed catalogues: furniture (in shop order), wallpapers and
 * floor coverings, with the starter set every Dot owns from the start.
 */

export type FurnitureKind = "floor" | "flat" | "wall";
export type SeatKind = "sit" | "lie";

export interface FurnitureDef {
  id: string;
  kind: FurnitureKind;
  w: number;
  d: number;
  price: number;
  seat?: SeatKind;
  color: string;
}

export interface SurfaceDef {
  id: string;
  price: number;
  pattern: string;
  a: string;
  b: string;
  c: string;
}

function item(id: string, kind: FurnitureKind, w: number, d: number, price: number, seat: SeatKind | null, color: string): FurnitureDef {
  return seat ? { id, kind, w, d, price, seat, color } : { id, kind, w, d, price, color };
}

export const FURNITURE: readonly FurnitureDef[] = [
  item("desk", "floor", 2, 1, 0, null, "#c8905a"),
  item("chair", "floor", 1, 1, 0, "sit", "#e07a5f"),
  item("plant_small", "floor", 1, 1, 0, null, "#5fae6a"),
  item("rug_round", "flat", 2, 2, 0, null, "#d98a8a"),
  item("bookshelf", "floor", 2, 1, 3_000, null, "#a8754a"),
  item("floor_lamp", "floor", 1, 1, 5_000, null, "#f2c14e"),
  item("sofa", "floor", 2, 1, 8_000, "sit", "#6c8ebf"),
  item("coffee_table", "floor", 1, 1, 10_000, null, "#b98b61"),
  item("bed", "floor", 2, 3, 15_000, "lie", "#9bb7d4"),
  item("wall_clock", "wall", 1, 0, 20_000, null, "#f5efe2"),
  item("window", "wall", 2, 0, 25_000, null, "#a9d6f5"),
  item("whiteboard", "wall", 2, 0, 30_000, null, "#f4f6f8"),
  item("dual_desk", "floor", 2, 1, 40_000, null, "#7c8aa5"),
  item("beanbag", "floor", 1, 1, 50_000, "sit", "#f28f6b"),
  item("coffee_machine", "floor", 1, 1, 60_000, null, "#8a6f5a"),
  item("server_rack", "floor", 1, 1, 80_000, null, "#4a5568"),
  item("aquarium", "floor", 2, 1, 100_000, null, "#6fc3d9"),
  item("arcade", "floor", 1, 1, 120_000, null, "#7a5bd0"),
  item("wall_frame", "wall", 1, 0, 150_000, null, "#d9b26f"),
  item("piano", "floor", 2, 1, 180_000, null, "#3a3a42"),
  item("fireplace", "floor", 2, 1, 220_000, null, "#b5654a"),
  item("trophy_shelf", "wall", 2, 0, 260_000, null, "#c79a5a"),
  item("telescope", "floor", 1, 1, 300_000, null, "#5b6b8c"),
  item("hammock", "floor", 2, 1, 350_000, "lie", "#e9c46a"),
  item("neon_sign", "wall", 2, 0, 400_000, null, "#ff5fa2"),
  item("golden_keyboard", "floor", 1, 1, 500_000, null, "#f2c94c"),
];

function surface(id: string, price: number, pattern: string, a: string, b: string, c: string): SurfaceDef {
  return { id, price, pattern, a, b, c };
}

export const WALLPAPERS: readonly SurfaceDef[] = [
  surface("cream", 0, "plain", "#f3e8d2", "#eadcc0", "#d9c8a6"),
  surface("mint_stripe", 5_000, "stripe", "#dff1e6", "#c3e3d0", "#a8d1bb"),
  surface("navy_dot", 15_000, "dot", "#2f4468", "#5d759e", "#233350"),
  surface("brick", 40_000, "brick", "#b8664f", "#9d523e", "#d9b8a6"),
  surface("wood_panel", 80_000, "panel", "#b98a5e", "#a37646", "#8a6038"),
  surface("starry", 150_000, "stars", "#1d2347", "#ffe9a8", "#2d3566"),
  surface("pastel_check", 250_000, "check", "#fdf0f3", "#f6d0dc", "#eab3c5"),
  surface("gold_damask", 450_000, "damask", "#7a1f2e", "#d8b25a", "#5e1623"),
];

export const FLOORS: readonly SurfaceDef[] = [
  surface("oak", 0, "planks", "#d9b383", "#c99d6b", "#b5875a"),
  surface("grey_tile", 8_000, "tile", "#c9cdd3", "#b7bcc4", "#9ea4ad"),
  surface("carpet_blue", 25_000, "carpet", "#5f7fae", "#6f8fbd", "#4d6a95"),
  surface("herringbone", 60_000, "herringbone", "#b88a5c", "#a47a50", "#8c6542"),
  surface("marble", 150_000, "marble", "#eef0f2", "#d6dade", "#b9c0c8"),
  surface("grass", 300_000, "grass", "#79b45a", "#6aa34c", "#8cc46c"),
];

export const DEFAULT_WALLPAPER = "cream";
export const DEFAULT_FLOOR = "oak";

const byId = <T extends { id: string }>(list: readonly T[]) => new Map(list.map((entry) => [entry.id, entry]));
const FURNITURE_BY_ID = byId(FURNITURE);
const WALLPAPER_BY_ID = byId(WALLPAPERS);
const FLOOR_BY_ID = byId(FLOORS);

// Map.get is safe for any text ("__proto__" included).
export const furnitureDef = (id: string): FurnitureDef | undefined => FURNITURE_BY_ID.get(id);
export const wallpaperDef = (id: string): SurfaceDef | undefined => WALLPAPER_BY_ID.get(id);
export const floorDef = (id: string): SurfaceDef | undefined => FLOOR_BY_ID.get(id);

/** Every id of price 0 in the three tables: what a Dot owns from the start. */
export const STARTER_IDS: ReadonlySet<string> = new Set(
  [...FURNITURE, ...WALLPAPERS, ...FLOORS].filter((entry) => entry.price === 0).map((entry) => entry.id),
);

export type OwnedSet = ReadonlySet<string> | null;

export const ownsId = (owned: OwnedSet, id: string): boolean => owned === null || owned.has(id);
export const ownedOrStarter = (owned: OwnedSet): ReadonlySet<string> => owned ?? STARTER_IDS;
