import { describe, expect, it } from "vitest";
import { STARTER_IDS } from "./catalog";
import { defaultRoomLayout, type RoomLayout } from "./layout";
import { cellCentre, toStage, wallPoint } from "./fixtures";
import { carryOf, ghostFor, type Carry } from "./ghost";
import { ROOM_ASPECT, type Vec3 } from "./view";

const at = (p: Vec3, aspect = ROOM_ASPECT) => ({ ...toStage(p, aspect), aspect });
const room: RoomLayout = { ...defaultRoomLayout(), items: [...defaultRoomLayout().items, { id: "i9", item: "window", wall: "R", pos: 0, h: 1 }] };
const fresh = (item: string, rot = 0): Carry => ({ item, id: null, rot });
// A known wallet lists the starter set with what was bought.
const owned = new Set([...STARTER_IDS, "bookshelf", "window"]);

describe("the editor's ghost", () => {
  it.each([
    { what: "a chair on a free cell", carry: fresh("chair"), at: cellCentre(5, 5), want: { p: { id: "i5", x: 5, y: 5, rot: 0 }, ok: true } },
    { what: "a desk kept inside the far corner", carry: fresh("desk"), at: cellCentre(7, 7), want: { p: { x: 7, y: 6 }, ok: true } },
    { what: "a turned desk centred on its cell", carry: fresh("desk", 1), at: cellCentre(4, 6), want: { p: { x: 4, y: 6, rot: 1, flip: true }, ok: true } },
    { what: "a chair on the desk", carry: fresh("chair"), at: cellCentre(0, 2), want: { p: { x: 0, y: 2 }, ok: false } },
    { what: "the room's own chair where it stands", carry: { item: "chair", id: "i3", rot: 2 }, at: cellCentre(1, 2), want: { p: { id: "i3", x: 1, y: 2, rot: 2 }, ok: true } },
    { what: "a bought bookshelf", carry: fresh("bookshelf"), at: cellCentre(6, 0), want: { p: { item: "bookshelf" }, ok: true } },
    { what: "a window at the wall's end", carry: fresh("window"), at: wallPoint("L", 7.5, 2), want: { p: { wall: "L", pos: 6, h: 2 }, ok: true } },
    { what: "a window over another", carry: fresh("window"), at: wallPoint("R", 1.5, 1), want: { p: { wall: "R", pos: 1, h: 1 }, ok: false } },
  ])("places $what", ({ carry, at: point, want }) => {
    expect(ghostFor(room, owned, carry, at(point))).toMatchObject(want);
    expect(ghostFor(room, owned, carry, at(point, 2.2))).toMatchObject(want);
  });

  it("allows only starter items while the wallet is unknown", () => {
    expect(ghostFor(room, null, fresh("bookshelf"), at(cellCentre(6, 0)))?.ok).toBe(false);
    expect(ghostFor(room, null, fresh("chair"), at(cellCentre(6, 0)))?.ok).toBe(true);
  });

  it.each([
    { what: "a wall item over the floor", carry: fresh("window"), view: at(cellCentre(5, 5)) },
    { what: "a floor item over a wall", carry: fresh("chair"), view: at(wallPoint("L", 3, 2)) },
    { what: "an unknown item", carry: fresh("spaceship"), view: at(cellCentre(5, 5)) },
    { what: "a pointer off the stage", carry: fresh("chair"), view: null },
  ])("shows nothing for $what", ({ carry, view }) => {
    expect(ghostFor(room, owned, carry, view)).toBeNull();
  });

  it("carries a placement with its turn, wall items unturned", () => {
    expect(carryOf(room.items[2])).toEqual({ item: "chair", id: "i3", rot: 2 });
    expect(carryOf(room.items[4])).toEqual({ item: "window", id: "i9", rot: 0 });
  });
});
