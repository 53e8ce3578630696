import { describe, expect, it } from "vitest";
import { FURNITURE, FLOORS, STARTER_IDS, WALLPAPERS, furnitureDef } from "./catalog";
import {
  addItem,
  autoPlaceItem,
  blockedCells,
  canPlaceItem,
  defaultRoomLayout,
  findGridPath,
  footprintOf,
  nextItemId,
  parseRoomLayout,
  removeItem,
  rotateItem,
  rotationOf,
  updateItem,
  visibleSurfaces,
  type Placement,
  type RoomLayout,
} from "./layout";
import { editStartLife, planRoute, reconcileLife, restAt, startLife, stepLife, stepWalkKeys, wakeLife, type RoomContext, type RoomLife } from "./life";
import { chooseTarget, itemTargets, tapItemTarget } from "./lifeTargets";
import { KEY_DIRECTIONS } from "./lifeWalk";

/** A seeded uniform source (mulberry32), so every draw is repeatable. */
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const room = (items: Placement[], extra: Partial<RoomLayout> = {}): RoomLayout => ({ v: 1, wall: "cream", floor: "oak", items, ...extra });
const floorAt = (id: string, item: string, x: number, y: number, rot = 0): Placement => ({ id, item, x, y, rot, flip: rot % 2 === 1 });
const ctxOf = (layout: RoomLayout, seed = 1, working = false): RoomContext => ({ layout, owned: null, working, rnd: seeded(seed) });
const standing = (x: number, y: number): RoomLife => ({
  pos: { x, y }, heading: 0, pose: "stand", lift: 0, route: null, s: 0, goal: null, exit: null, wait: 5, phase: 0, using: null,
});

describe("catalogue", () => {
  it("has 26 furniture rows, 8 wallpapers and 6 floors, and the starter set of price 0", () => {
    expect(FURNITURE.map((f) => f.id)).toHaveLength(26);
    expect(FURNITURE[25]).toEqual({ id: "golden_keyboard", kind: "floor", w: 1, d: 1, price: 500_000, color: "#f2c94c" });
    expect(furnitureDef("bed")).toEqual({ id: "bed", kind: "floor", w: 2, d: 3, price: 15_000, seat: "lie", color: "#9bb7d4" });
    expect(WALLPAPERS.map((w) => w.id)).toEqual(["cream", "mint_stripe", "navy_dot", "brick", "wood_panel", "starry", "pastel_check", "gold_damask"]);
    expect(FLOORS.map((f) => [f.id, f.price])).toEqual([["oak", 0], ["grey_tile", 8000], ["carpet_blue", 25000], ["herringbone", 60000], ["marble", 150000], ["grass", 300000]]);
    expect([...STARTER_IDS].sort()).toEqual(["chair", "cream", "desk", "oak", "plant_small", "rug_round"]);
    expect(furnitureDef("__proto__")).toBeUndefined();
  });
});

describe("parseRoomLayout", () => {
  it("reads the default layout back as itself", () => {
    const layout = defaultRoomLayout();
    expect(parseRoomLayout(JSON.parse(JSON.stringify(layout)))).toEqual(layout);
  });

  it("reads the old two-way flip and lets rot win over a stored flip", () => {
    const parsed = parseRoomLayout(room([
      { id: "a", item: "desk", x: 0, y: 0, flip: true } as Placement,
      { id: "b", item: "sofa", x: 4, y: 4, flip: true, rot: 2 },
    ]))!;
    expect(rotationOf(parsed.items[0])).toBe(1);
    expect(parsed.items[1]).toEqual({ id: "b", item: "sofa", x: 4, y: 4, rot: 2, flip: false });
  });

  it("looks at no more than 120 entries and accepts no more than 60", () => {
    const junk = Array.from({ length: 120 }, (_, i) => ({ id: `j${i}`, item: "unicorn", x: 0, y: 0, flip: false }));
    expect(parseRoomLayout(room([...junk, floorAt("late", "chair", 1, 1)] as Placement[]))!.items).toEqual([]);
    const plants = Array.from({ length: 64 }, (_, i) => floorAt(`p${i}`, "plant_small", i % 8, Math.floor(i / 8)));
    const parsed = parseRoomLayout(room(plants))!;
    expect(parsed.items).toHaveLength(60);
    expect(parsed.items[59].id).toBe("p59");
  });

  it("drops repeats, overlaps and bad keys; a rug may lie under a sofa but not on a rug", () => {
    const parsed = parseRoomLayout(room([
      floorAt("a", "sofa", 2, 2),
      floorAt("a", "chair", 6, 6),
      floorAt("b", "chair", 2, 3),
      floorAt("c", "rug_round", 2, 2),
      floorAt("d", "rug_round", 3, 3),
      floorAt("__proto__", "chair", 7, 7),
      floorAt("k".repeat(41), "chair", 7, 6),
      floorAt("k".repeat(40), "chair", 7, 5),
      floorAt("e\u0001", "chair", 7, 4),
      floorAt("f", "sofa", 0, 0, 5),
      { id: "w", item: "window", wall: "L", pos: 7, h: 0 },
      { id: "w2", item: "window", wall: "R", pos: 6, h: 2 },
      { id: "w3", item: "wall_clock", x: 5, y: 5, flip: false } as unknown as Placement,
    ]))!;
    expect(parsed.items.map((p) => p.id)).toEqual(["a", "c", "k".repeat(40), "w2"]);
  });

  it.each([
    [{ wall: "unknown", floor: "marble" }, "cream", "marble"],
    [{ wall: "brick", floor: 3 }, "brick", "oak"],
  ])("reads surfaces %j", (fields, wall, floor) => {
    const parsed = parseRoomLayout({ v: 1, items: [], extra: true, ...fields })!;
    expect(parsed).toEqual({ v: 1, wall, floor, items: [] });
  });

  it.each([null, [], { v: 2, items: [] }, { v: 1 }, { v: 1, items: {} }, "text"])("refuses %j", (value) => {
    expect(parseRoomLayout(value)).toBeNull();
  });

  it("shows a wallpaper the owned set no longer holds as cream while the stored id stays", () => {
    const layout = room([], { wall: "brick", floor: "grass" });
    expect(visibleSurfaces(layout, new Set([...STARTER_IDS, "grass"]))).toEqual({ wall: "cream", floor: "grass" });
    expect(layout.wall).toBe("brick");
  });
});

describe("placing", () => {
  it("gives footprints by rotation and refuses what does not fit or is not owned", () => {
    expect(footprintOf(floorAt("a", "bed", 0, 0, 0))).toEqual({ w: 3, d: 2 });
    expect(footprintOf(floorAt("a", "bed", 0, 0, 1))).toEqual({ w: 2, d: 3 });
    expect(footprintOf({ id: "a", item: "nothing", x: 0, y: 0, flip: false })).toEqual({ w: 1, d: 1 });
    const empty = room([]);
    expect(canPlaceItem(empty, floorAt("a", "bed", 6, 0, 0), null)).toBe(false);
    expect(canPlaceItem(empty, floorAt("a", "bed", 5, 0, 0), null)).toBe(true);
    expect(canPlaceItem(empty, floorAt("a", "bed", 5, 0, 0), STARTER_IDS)).toBe(false);
    expect(canPlaceItem(empty, { id: "a", item: "window", wall: "R", pos: 7, h: 1 }, null)).toBe(false);
    expect(canPlaceItem(empty, { id: "a", item: "window", wall: "R", pos: 6, h: 3 }, null)).toBe(false);
  });

  it("counts items hidden by ownership when checking overlap", () => {
    const layout = room([floorAt("a", "piano", 0, 0)]);
    expect(canPlaceItem(layout, floorAt("b", "chair", 0, 1), STARTER_IDS)).toBe(false);
  });

  it("refuses a 61st item but lets an item move in a full room", () => {
    const full = room(Array.from({ length: 60 }, (_, i) => floorAt(`i${i + 1}`, "plant_small", i % 8, Math.floor(i / 8))));
    expect(addItem(full, floorAt("i61", "plant_small", 5, 7), null)).toBeNull();
    const moved = updateItem(full, "i1", { x: 7, y: 7 }, null)!;
    expect(moved.items[0]).toMatchObject({ id: "i1", x: 7, y: 7 });
    expect(moved.items).toHaveLength(60);
  });

  it("keeps id and item in an update and normalises flip from rot", () => {
    const layout = room([floorAt("i1", "desk", 0, 0)]);
    expect(updateItem(layout, "i1", { id: "zz", item: "bed", rot: 3 } as never, null)!.items[0]).toEqual({ id: "i1", item: "desk", x: 0, y: 0, rot: 3, flip: true });
    expect(updateItem(layout, "missing", { x: 1 }, null)).toBeNull();
  });

  it("names the next free id", () => {
    expect(nextItemId(room([floorAt("i1", "chair", 0, 0), floorAt("i2", "chair", 1, 0), floorAt("i4", "chair", 2, 0)]))).toBe("i3");
  });

  it("rotates a 2 x 1 item at the far edge back into the room, and refuses when nothing fits", () => {
    // sofa rot 1 spans 2 along x: at x 6 it covers (6,7) and (7,7); rot 2 spans 2 along y and must move up.
    const edge = room([floorAt("s", "sofa", 6, 7, 1)]);
    const turned = rotateItem(edge, "s", null)!;
    expect(turned.items[0]).toMatchObject({ rot: 2, flip: false, x: 6, y: 6 });
    const boxed = room([floorAt("s", "sofa", 6, 7, 1), floorAt("p1", "plant_small", 6, 6), floorAt("p2", "plant_small", 7, 6), floorAt("p3", "plant_small", 7, 5), floorAt("p4", "plant_small", 6, 5), floorAt("p5", "plant_small", 5, 6), floorAt("p6", "plant_small", 5, 5), floorAt("p7", "plant_small", 6, 4), floorAt("p8", "plant_small", 7, 4), floorAt("p9", "plant_small", 4, 6)]);
    expect(rotateItem(boxed, "s", null)).toBeNull();
    expect(rotateItem(room([{ id: "w", item: "window", wall: "L", pos: 0, h: 0 }]), "w", null)).toBeNull();
  });

  it("auto-places from the corner outward and walls from the top row", () => {
    const layout = autoPlaceItem(room([floorAt("i1", "plant_small", 0, 0)]), "chair", null)!;
    expect(layout.items[1]).toEqual({ id: "i2", item: "chair", x: 0, y: 1, rot: 0, flip: false });
    // a bed (3 deep along x when unturned) that fits nowhere unturned is laid turned
    const narrow = room(Array.from({ length: 8 }, (_, i) => floorAt(`p${i}`, "plant_small", 2, i)).concat(Array.from({ length: 8 }, (_, i) => floorAt(`q${i}`, "plant_small", 5, i))));
    expect(autoPlaceItem(narrow, "bed", null)!.items[16]).toMatchObject({ x: 0, y: 0, rot: 1, flip: true });
    const walled = autoPlaceItem(room([]), "window", null)!;
    expect(walled.items[0]).toEqual({ id: "i1", item: "window", wall: "L", pos: 0, h: 2 });
    expect(autoPlaceItem(room([]), "unicorn", null)).toBeNull();
  });

  it("removes by id and leaves the layout alone for an unknown id", () => {
    const layout = defaultRoomLayout();
    expect(removeItem(layout, "i2").items.map((p) => p.id)).toEqual(["i1", "i3", "i4"]);
    expect(removeItem(layout, "nope")).toBe(layout);
  });

  it("blocks the cells of visible floor items only", () => {
    const layout = room([floorAt("a", "rug_round", 0, 0), floorAt("b", "desk", 3, 3), { id: "c", item: "window", wall: "L", pos: 0, h: 0 }, floorAt("d", "piano", 6, 6)]);
    expect([...blockedCells(layout, STARTER_IDS)].sort()).toEqual(["3,3", "3,4"]);
  });
});

describe("findGridPath", () => {
  it("walks breadth-first, enters a blocked cell only as the target, and gives null when walled in", () => {
    expect(findGridPath(new Set(), { x: 1, y: 1 }, { x: 1, y: 1 })).toEqual([]);
    expect(findGridPath(new Set(), { x: 0, y: 0 }, { x: 2, y: 1 })).toEqual([{ x: 1, y: 0 }, { x: 2, y: 0 }, { x: 2, y: 1 }]);
    expect(findGridPath(new Set(["1,0"]), { x: 0, y: 0 }, { x: 1, y: 0 })).toEqual([{ x: 1, y: 0 }]);
    expect(findGridPath(new Set(["1,0", "0,1"]), { x: 0, y: 0 }, { x: 3, y: 3 })).toBeNull();
  });
});

describe("targets", () => {
  it("seats a working Dot on the chair at the default desk", () => {
    const target = chooseTarget(defaultRoomLayout(), null, seeded(3), true);
    expect(target).toMatchObject({ pose: "work", lift: 0.45, id: "i3", item: "chair", heading: Math.PI });
    expect(target.at.x).toBeCloseTo(1.45, 9);
    expect(target.at.y).toBeCloseTo(2.5, 9);
    const life = startLife(ctxOf(defaultRoomLayout(), 3, true));
    expect(life).toMatchObject({ pose: "work", lift: 0.45, using: "i3", route: null });
    expect(life.exit).toEqual(target.approach);
    expect(life.wait).toBeGreaterThanOrEqual(3);
    expect(life.wait).toBeLessThan(8);
  });

  it("stands at a desk without a seat", () => {
    const target = chooseTarget(room([floorAt("d", "desk", 0, 2)]), null, seeded(1), true);
    expect(target).toMatchObject({ pose: "work", lift: 0, id: "d", approach: { x: 1, y: 2 } });
    expect(target.at.x).toBeCloseTo(1.38, 9);
  });

  it("offers sofa spots, wall targets and look targets", () => {
    const sofa = itemTargets(floorAt("s", "sofa", 3, 3, 0), new Set(["3,3", "3,4"]));
    expect(sofa.map((t) => [t.pose, t.lift, t.approach])).toEqual([["sit", 0.4, { x: 4, y: 3 }], ["sit", 0.4, { x: 4, y: 4 }]]);
    expect(sofa[0].at.x).toBeCloseTo(3.55, 9);
    expect(sofa[0].at.y).toBeCloseTo(3.55, 9);
    const win = itemTargets({ id: "w", item: "window", wall: "R", pos: 2, h: 1 }, new Set(["0,3"]));
    expect(win).toEqual([{ pose: "look", at: { x: 0.35, y: 2.5 }, heading: Math.PI, lift: 0, approach: { x: 0, y: 2 }, id: "w", item: "window" }]);
    expect(itemTargets(floorAt("l", "floor_lamp", 0, 0), new Set())).toEqual([]);
    const hammock = itemTargets(floorAt("h", "hammock", 2, 2, 1), new Set(["2,2", "3,2"]));
    expect(hammock[0].heading).toBeCloseTo(Math.PI, 9);
  });

  it("draws every choice from the given source", () => {
    const a = chooseTarget(defaultRoomLayout(), null, seeded(42), false);
    const b = chooseTarget(defaultRoomLayout(), null, seeded(42), false);
    expect(a).toEqual(b);
  });

  it("taps an item to its nearest target, or a free ring cell facing it", () => {
    const layout = room([floorAt("s", "sofa", 3, 3, 0), floorAt("l", "floor_lamp", 6, 6)]);
    expect(tapItemTarget(layout, null, "s", { x: 5, y: 5 })!.approach).toEqual({ x: 4, y: 4 });
    const lamp = tapItemTarget(layout, null, "l", { x: 7.5, y: 7.5 })!;
    expect(lamp).toMatchObject({ pose: "stand", approach: { x: 6, y: 7 }, at: { x: 6.5, y: 7.5 }, id: "l" });
    expect(lamp.heading).toBeCloseTo(-Math.PI / 2, 9);
    expect(tapItemTarget(layout, null, "none", { x: 0, y: 0 })).toBeNull();
  });
});

describe("walking", () => {
  const empty = room([]);

  it("walks a straight route without curve points at 1.4 cells per second", () => {
    const ctx = ctxOf(empty);
    const target = { pose: "stand" as const, at: { x: 3.5, y: 0.5 }, heading: 0, lift: 0, approach: { x: 3, y: 0 } };
    const life = planRoute(standing(0.5, 0.5), target, ctx);
    expect(life.route!.pts).toEqual([{ x: 0.5, y: 0.5 }, { x: 1.5, y: 0.5 }, { x: 2.5, y: 0.5 }, { x: 3.5, y: 0.5 }]);
    expect(life.pose).toBe("walk");
    const later = stepLife(life, 1, ctx);
    expect(later.pos.x).toBeCloseTo(1.9, 9);
    const arrived = stepLife(later, 2, ctx);
    expect(arrived).toMatchObject({ pos: { x: 3.5, y: 0.5 }, route: null, pose: "stand" });
  });

  it("rounds an L-shaped corner with radius 0.3", () => {
    const target = { pose: "stand" as const, at: { x: 1.5, y: 1.5 }, heading: 0, lift: 0, approach: { x: 1, y: 1 } };
    const { route } = planRoute(standing(0.5, 0.5), target, ctxOf(empty));
    // (0.5,0.5) -> (1.5,0.5) -> (1.5,1.5): the corner becomes 7 curve points from (1.2,0.5) to (1.5,0.8).
    expect(route!.pts).toHaveLength(9);
    expect(route!.pts[1]).toEqual({ x: 1.2, y: 0.5 });
    expect(route!.pts[7].x).toBeCloseTo(1.5, 9);
    expect(route!.pts[7].y).toBeCloseTo(0.8, 9);
    expect(route!.total).toBeLessThan(2);
    expect(route!.len[0]).toBe(0);
  });

  it("stands up through the exit cell when seated", () => {
    const seated = restAt(chooseTarget(defaultRoomLayout(), null, seeded(3), true), seeded(1));
    const target = { pose: "stand" as const, at: { x: 6.5, y: 6.5 }, heading: 0, lift: 0, approach: { x: 6, y: 6 } };
    const life = planRoute(seated, target, ctxOf(defaultRoomLayout()));
    const exit = { x: seated.exit!.x + 0.5, y: seated.exit!.y + 0.5 };
    expect(life.route!.pts[0]).toEqual(seated.pos);
    expect(Math.min(...life.route!.pts.map((p) => Math.hypot(p.x - exit.x, p.y - exit.y)))).toBeLessThan(0.31);
    expect(life).toMatchObject({ lift: 0, exit: null, using: null });
  });

  it("leaves the Dot in place for one to three seconds when the target is walled in", () => {
    const walls = room([floorAt("a", "plant_small", 6, 7), floorAt("b", "plant_small", 7, 6)]);
    const target = { pose: "stand" as const, at: { x: 7.5, y: 7.5 }, heading: 0, lift: 0, approach: { x: 7, y: 7 } };
    for (const seed of [1, 2, 3, 4, 5]) {
      const life = planRoute(standing(0.5, 0.5), target, ctxOf(walls, seed));
      expect(life.route).toBeNull();
      expect(life.pos).toEqual({ x: 0.5, y: 0.5 });
      expect(life.wait).toBeGreaterThanOrEqual(1);
      expect(life.wait).toBeLessThan(3);
    }
  });

  it("counts the rest down and then sets off", () => {
    const ctx = ctxOf(defaultRoomLayout(), 9);
    const rest = { ...standing(6.5, 6.5), wait: 1 };
    expect(stepLife(rest, 0.5, ctx).wait).toBeCloseTo(0.5, 9);
    const moved = stepLife(rest, 1.5, ctx);
    expect(moved.route !== null || moved.wait > 0).toBe(true);
    expect(wakeLife(rest).wait).toBe(0);
    const walking = planRoute(rest, { pose: "stand", at: { x: 4.5, y: 6.5 }, heading: 0, lift: 0, approach: { x: 4, y: 6 } }, ctx);
    expect(wakeLife(walking)).toBe(walking);
  });
});

describe("keyboard walking", () => {
  const ctx = ctxOf(room([]));
  const held = (...keys: string[]) => keys.reduce((sum, key) => ({ x: sum.x + KEY_DIRECTIONS[key].x, y: sum.y + KEY_DIRECTIONS[key].y }), { x: 0, y: 0 });

  it("walks diagonally with up and right at 1.4 cells per second", () => {
    let life = standing(4, 4);
    for (let i = 0; i < 10; i += 1) life = stepWalkKeys(life, held("arrowup", "d"), 0.1, ctx);
    expect(Math.hypot(life.pos.x - 4, life.pos.y - 4)).toBeCloseTo(1.4, 9);
    expect(life.pos.x).toBeLessThan(4);
    expect(life.pos.y).toBeGreaterThan(4);
    expect(life).toMatchObject({ pose: "walk", wait: 4, route: null });
  });

  it("stops 0.3 from a wall and slides along it", () => {
    let life = standing(1, 4);
    for (let i = 0; i < 40; i += 1) life = stepWalkKeys(life, held("w", "arrowright"), 0.05, ctx);
    expect(life.pos.x).toBeGreaterThanOrEqual(0.3);
    expect(life.pos.x).toBeLessThan(0.4);
    expect(life.pos.y).toBeGreaterThan(5.5);
  });

  it("keeps off blocked cells by the margin, stands on no keys and rises from a seat first", () => {
    const blockedCtx = ctxOf(room([floorAt("p", "plant_small", 4, 4)]));
    let life = standing(4.5, 2.5);
    for (let i = 0; i < 40; i += 1) life = stepWalkKeys(life, held("s").x ? { x: 0, y: 1 } : held("s"), 0.05, blockedCtx);
    expect(life.pos.y).toBeLessThanOrEqual(3.7);
    expect(stepWalkKeys(life, held("w", "s"), 0.1, blockedCtx).pose).toBe("stand");
    const seated = restAt(chooseTarget(defaultRoomLayout(), null, seeded(3), true), seeded(1));
    const risen = stepWalkKeys(seated, { x: 0, y: 0 }, 0.1, ctxOf(defaultRoomLayout()));
    expect(risen).toMatchObject({ lift: 0, exit: null, pos: { x: seated.exit!.x + 0.5, y: seated.exit!.y + 0.5 } });
  });
});

describe("editing and reconciling", () => {
  it("waits out of the way while decorating, away from a low wall item", () => {
    expect(editStartLife(ctxOf(room([])))).toMatchObject({ pos: { x: 0.5, y: 7.5 }, heading: Math.PI / 4, pose: "stand", wait: 3 });
    const hung = room([{ id: "w", item: "wall_clock", wall: "R", pos: 7, h: 0 }]);
    expect(editStartLife(ctxOf(hung))!.pos).toEqual({ x: 7.5, y: 0.5 });
    const full = room(Array.from({ length: 64 }, (_, i) => floorAt(`i${i}`, "plant_small", i % 8, Math.floor(i / 8))));
    expect(editStartLife(ctxOf(full))).toBeNull();
  });

  it("starts again when the item in use is gone or the Dot's cell is now blocked, and keeps it otherwise", () => {
    const layout = defaultRoomLayout();
    const seated = restAt(chooseTarget(layout, null, seeded(3), true), seeded(1));
    const ctx = ctxOf(removeItem(layout, "i3"), 5);
    expect(reconcileLife(seated, ctx, false)!.using).not.toBe("i3");
    expect(reconcileLife(seated, ctxOf(layout), false)).toBe(seated);
    const onFloor = standing(5.5, 5.5);
    const covered = room([...layout.items, floorAt("p", "plant_small", 5, 5)]);
    expect(reconcileLife(onFloor, ctxOf(covered), false)!.pos).not.toEqual({ x: 5.5, y: 5.5 });
    expect(reconcileLife(seated, ctxOf(layout), true)).toMatchObject({ lift: 0, pose: "stand", wait: 3 });
    expect(reconcileLife(onFloor, ctxOf(layout), true)).toBe(onFloor);
    expect(reconcileLife(null, ctxOf(layout), false)).not.toBeNull();
  });

  it("drops a walk whose goal item went away", () => {
    const layout = room([floorAt("s", "sofa", 5, 5, 0)]);
    const ctx = ctxOf(layout, 2);
    const goal = itemTargets(layout.items[0], blockedCells(layout, null))[0];
    const walking = planRoute(standing(0.5, 0.5), goal, ctx);
    expect(walking.goal).not.toBeNull();
    expect(reconcileLife(walking, ctx, false)).toBe(walking);
    expect(reconcileLife(walking, ctxOf(removeItem(layout, "s")), false)!.goal).toBeNull();
  });
});
