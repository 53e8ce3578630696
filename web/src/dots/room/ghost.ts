import { furnitureDef, ownedOrStarter, type OwnedSet } from "./catalog";
import { canPlaceItem, footprintOf, isWallPlacement, nextItemId, rotationOf, ROOM_CELLS, withRotation, type Placement, type RoomLayout } from "./layout";
import { pickFloorCell, pickWallSlot } from "./view";

/** What the editor carries: a new item from the drawer (id null) or a placed one being moved. */
export interface Carry {
  item: string;
  id: string | null;
  rot: number;
}

export interface Ghost {
  p: Placement;
  ok: boolean;
}

export interface StagePoint {
  u: number;
  v: number;
  aspect: number;
}

export function carryOf(p: Placement): Carry {
  return { item: p.item, id: p.id, rot: isWallPlacement(p) ? 0 : rotationOf(p) };
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

/** Where the carried item would land under the pointer, centred on it and kept inside the room. */
export function ghostFor(layout: RoomLayout, owned: OwnedSet, carry: Carry, view: StagePoint | null): Ghost | null {
  const def = furnitureDef(carry.item);
  if (!def || !view) return null;
  const id = carry.id ?? nextItemId(layout);
  let p: Placement;
  if (def.kind === "wall") {
    const slot = pickWallSlot(view.u, view.v, view.aspect);
    if (!slot) return null;
    const pos = clamp(slot.pos - Math.floor((def.w - 1) / 2), 0, ROOM_CELLS - def.w);
    p = { id, item: carry.item, wall: slot.wall, pos, h: slot.h };
  } else {
    const cell = pickFloorCell(view.u, view.v, view.aspect);
    if (!cell) return null;
    const span = footprintOf(withRotation({ id, item: carry.item, x: 0, y: 0 }, carry.rot));
    const x = clamp(cell.x - Math.floor((span.w - 1) / 2), 0, ROOM_CELLS - span.w);
    const y = clamp(cell.y - Math.floor((span.d - 1) / 2), 0, ROOM_CELLS - span.d);
    p = withRotation({ id, item: carry.item, x, y }, carry.rot);
  }
  return { p, ok: canPlaceItem(layout, p, ownedOrStarter(owned), carry.id ?? undefined) };
}
