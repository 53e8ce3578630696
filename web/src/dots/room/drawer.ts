import { FLOORS, FURNITURE, WALLPAPERS, type FurnitureDef, type SurfaceDef } from "./catalog";

/* The decorating drawer's tabs and what each lists, in catalogue order. */

export type DrawerTab = "floor" | "wall" | "wallpaper" | "floorpaper";

export const DRAWER_TABS: readonly { id: DrawerTab; label: string }[] = [
  { id: "floor", label: "pg_room_tab_floor" },
  { id: "wall", label: "pg_room_tab_wall" },
  { id: "wallpaper", label: "pg_room_tab_wallpaper" },
  { id: "floorpaper", label: "pg_room_tab_floorpaper" },
];

export type DrawerEntry = { kind: "item"; def: FurnitureDef } | { kind: "wall" | "floor"; def: SurfaceDef };

export function cardsOf(tab: DrawerTab): DrawerEntry[] {
  switch (tab) {
    case "floor":
      // Rugs lie on the floor too.
      return FURNITURE.filter((f) => f.kind !== "wall").map((def) => ({ kind: "item", def }));
    case "wall":
      return FURNITURE.filter((f) => f.kind === "wall").map((def) => ({ kind: "item", def }));
    case "wallpaper":
      return WALLPAPERS.map((def) => ({ kind: "wall", def }));
    default:
      return FLOORS.map((def) => ({ kind: "floor", def }));
  }
}
