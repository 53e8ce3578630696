import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { FURNITURE } from "./catalog";
import { defaultRoomLayout, withRotation, type Placement, type RoomLayout } from "./layout";
import { defaultIdentity } from "../identity";
import { cellCentre, toStage, wallPoint } from "./fixtures";
import { shadowRectOf, VIEW_PATCH_LAYER } from "./patches";
import { createRoomScene, createThumbScene, THUMB_ASPECT } from "./scene";
import { surfacePixels } from "./texture";
import { gridToWorld, pickItem2d, ROOM_ASPECT } from "./view";

const floorItem = (id: string, item: string, x: number, y: number, rot = 0): Placement => withRotation({ id, item, x, y }, rot);
const room = (items: Placement[], wall = "cream", floor = "oak"): RoomLayout => ({ v: 1, wall, floor, items });

const LAMPS = room([
  floorItem("i1", "fireplace", 0, 0),
  floorItem("i2", "floor_lamp", 0, 3),
  floorItem("i3", "aquarium", 2, 0),
  floorItem("i4", "arcade", 2, 3),
  floorItem("i5", "dual_desk", 4, 0),
  floorItem("i6", "desk", 6, 0),
  { id: "i7", item: "neon_sign", wall: "R", pos: 4, h: 2 },
]);

const pointLights = (scene: THREE.Scene) => scene.children.filter((o): o is THREE.PointLight => o instanceof THREE.PointLight);
const placedObject = (scene: THREE.Scene, id: string) => scene.getObjectByName("furniture")!.children.find((o) => o.userData.placementId === id);

describe("room scene", () => {
  it("lights the six brightest lamps at night and none by day", () => {
    const s = createRoomScene({ night: true, shadowSize: 256 });
    s.setRoom(LAMPS, null);
    expect(pointLights(s.scene).map((l) => l.intensity)).toEqual([2.6, 2.2, 1.4, 1.4, 1, 0.7]);
    // The fireplace's light stands in front of it, carried into the room by its object.
    const fire = pointLights(s.scene)[0];
    expect(fire.distance).toBe(3.4);
    expect(fire.decay).toBe(1.6);
    expect(fire.castShadow).toBe(false);
    expect(fire.position.y).toBeCloseTo(0.35, 5);
    s.setNight(false);
    expect(pointLights(s.scene)).toEqual([]);
    s.setNight(true);
    expect(pointLights(s.scene)).toHaveLength(6);
    s.dispose();

    const day = createRoomScene({ night: false, shadowSize: 256 });
    day.setRoom(LAMPS, null);
    expect(pointLights(day.scene)).toEqual([]);
    day.dispose();
  });

  it("changes only the textures when only the wallpaper changes", () => {
    const s = createRoomScene({ shadowSize: 256 });
    const layout = defaultRoomLayout();
    s.setRoom(layout, null);
    const before = layout.items.map((p) => placedObject(s.scene, p.id));
    const wallFace = s.scene.getObjectByName("shell")!.children.find((o) => (o as THREE.Mesh).material && ((o as THREE.Mesh).material as THREE.MeshStandardMaterial).roughness === 0.9 && ((o as THREE.Mesh).material as THREE.MeshStandardMaterial).map) as THREE.Mesh;
    const oldMap = (wallFace.material as THREE.MeshStandardMaterial).map;
    const stats = s.stats();
    s.setRoom({ ...layout, wall: "starry" }, null);
    expect(layout.items.map((p) => placedObject(s.scene, p.id))).toEqual(before);
    expect((wallFace.material as THREE.MeshStandardMaterial).map).not.toBe(oldMap);
    expect(s.stats()).toEqual(stats);
    // The same layout again rebuilds nothing at all.
    const map = (wallFace.material as THREE.MeshStandardMaterial).map;
    s.setRoom({ ...layout, wall: "starry" }, null);
    expect((wallFace.material as THREE.MeshStandardMaterial).map).toBe(map);
    // A wallpaper the Dot does not own shows the default one.
    s.setRoom({ ...layout, wall: "starry" }, new Set(["cream", "oak", "desk", "chair", "plant_small", "rug_round"]));
    expect((wallFace.material as THREE.MeshStandardMaterial).map).not.toBe(map);
    s.dispose();
  });

  it("keeps a moved item's object and drops removed and unowned ones", () => {
    const s = createRoomScene({ shadowSize: 256 });
    const layout = defaultRoomLayout();
    s.setRoom(layout, null);
    const chair = placedObject(s.scene, "i3")!;
    const desk = placedObject(s.scene, "i2")!;
    const deskAt = desk.position.clone();
    const moved = { ...layout, items: layout.items.map((p) => (p.id === "i3" ? floorItem("i3", "chair", 5, 5, 1) : p)) };
    s.setRoom(moved, null);
    expect(placedObject(s.scene, "i3")).toBe(chair);
    expect(chair.position.x).toBeCloseTo(2.75, 5);
    expect(chair.position.z).toBeCloseTo(2.75, 5);
    expect(chair.rotation.y).toBeCloseTo(Math.PI / 2, 5);
    expect(desk.position).toEqual(deskAt);
    // Picking finds it where it stands now, not where it stood.
    const at = (x: number, y: number) => toStage(cellCentre(x, y), ROOM_ASPECT);
    expect(s.pickItem(at(5, 5).u, at(5, 5).v)).toBe("i3");
    const before = layout.items.find((p) => p.id === "i3") as { x: number; y: number };
    expect(s.pickItem(at(before.x, before.y).u, at(before.x, before.y).v)).not.toBe("i3");
    s.setRoom({ ...moved, items: moved.items.filter((p) => p.id !== "i4") }, new Set(["desk", "chair", "rug_round"]));
    expect(placedObject(s.scene, "i4")).toBeUndefined();
    expect(s.stats().items).toBe(3);
    s.setRoom({ ...moved, items: moved.items.filter((p) => p.id !== "i4") }, new Set(["desk", "rug_round"]));
    expect(placedObject(s.scene, "i3")).toBeUndefined();
    s.dispose();
  });

  it("stands wall items on their wall and flat items just above the floor", () => {
    const s = createRoomScene({ shadowSize: 256 });
    s.setRoom(room([{ id: "w1", item: "window", wall: "L", pos: 2, h: 1 }, { id: "w2", item: "wall_clock", wall: "R", pos: 5, h: 0 }, floorItem("r", "rug_round", 3, 3)]), null);
    const win = placedObject(s.scene, "w1")!;
    expect([win.position.x, win.position.y, win.position.z]).toEqual([0, 1.3, 1.5]);
    expect(win.rotation.y).toBeCloseTo(Math.PI / 2, 5);
    const clock = placedObject(s.scene, "w2")!;
    expect([clock.position.x, clock.position.y, clock.position.z]).toEqual([2.75, 0.8, 0]);
    const rug = placedObject(s.scene, "r")!;
    expect(rug.position.y).toBe(0.001);
    // Rugs neither cast shadows nor hide what stands on them.
    rug.traverse((o) => {
      if (o instanceof THREE.Mesh) expect(o.castShadow).toBe(false);
    });
    s.dispose();
  });

  it("picks what the ray meets first, as the flat picking does", () => {
    const s = createRoomScene({ shadowSize: 256 });
    const layout = room([floorItem("rug", "rug_round", 3, 3), floorItem("chair", "chair", 3, 3), floorItem("shelf", "bookshelf", 6, 0), { id: "clock", item: "wall_clock", wall: "R", pos: 5, h: 1 }]);
    s.setRoom(layout, null);
    const cases = [
      { at: cellCentre(3, 3), want: "chair" },
      { at: cellCentre(4, 4), want: "rug" },
      { at: wallPoint("R", 5.5, 1), want: "clock" },
      { at: wallPoint("L", 7.5, 2), want: null },
      { at: cellCentre(6, 2), want: null },
    ];
    for (const { at, want } of cases) {
      const { u, v } = toStage(at, ROOM_ASPECT);
      expect(s.pickItem(u, v)).toBe(want);
      expect(pickItem2d(layout.items, u, v, ROOM_ASPECT)).toBe(want);
    }
    // A wider stage keeps the room in the middle: the same spots still pick.
    s.setAspect(2);
    const { u, v } = toStage(cellCentre(3, 3), 2);
    expect(s.pickItem(u, v)).toBe("chair");
    s.dispose();
  });

  it("hides the carried item, draws its ghost and skips it when picking", () => {
    const s = createRoomScene({ shadowSize: 256 });
    const layout = room([floorItem("rug", "rug_round", 3, 3), floorItem("chair", "chair", 3, 3)]);
    s.setRoom(layout, null);
    const { u, v } = toStage(cellCentre(3, 3), ROOM_ASPECT);
    const ghost = { p: floorItem("chair", "chair", 6, 6), ok: true };
    s.setEdit({ ghost, selectedId: null, hiddenId: "chair" });
    expect(placedObject(s.scene, "chair")!.visible).toBe(false);
    expect(s.pickItem(u, v)).toBe("rug");
    const marks = s.scene.getObjectByName("marks")!;
    const colours = marks.children.filter((o): o is THREE.Mesh => o instanceof THREE.Mesh).map((m) => `#${(m.material as THREE.MeshBasicMaterial).color.getHexString()}`);
    expect(colours).toEqual(["#3ccf7f"]);
    expect(marks.getObjectByName("ghost")).toBeDefined();
    s.setEdit({ ghost: { ...ghost, ok: false }, selectedId: null, hiddenId: "chair" });
    const red = marks.children.find((o): o is THREE.Mesh => o instanceof THREE.Mesh)!;
    expect((red.material as THREE.MeshBasicMaterial).color.getHexString()).toBe("ff4d4d");
    expect((red.material as THREE.MeshBasicMaterial).opacity).toBe(0.62);
    // The carry ends: the chair is back and selected, with its amber marks and edge box.
    s.setEdit({ ghost: null, selectedId: "chair", hiddenId: null });
    expect(placedObject(s.scene, "chair")!.visible).toBe(true);
    expect(marks.getObjectByName("ghost")).toBeUndefined();
    expect(marks.getObjectByName("selection")).toBeDefined();
    expect(s.pickItem(u, v)).toBe("chair");
    s.dispose();
  });

  it("poses the Dot from its life and hides it without one", () => {
    const s = createRoomScene({ shadowSize: 256 });
    s.setRoom(defaultRoomLayout(), null);
    s.setCrew(defaultIdentity("p1"), "work");
    const crew = s.scene.getObjectByName("crew")!;
    expect(crew.visible).toBe(false);
    const life = { pos: { x: 4.5, y: 2.5 }, heading: Math.PI / 2, pose: "walk" as const, lift: 0, route: null, s: 0, goal: null, exit: null, wait: 0, phase: Math.PI / 2, using: null };
    s.setLife(life);
    expect(crew.visible).toBe(true);
    expect(crew.position.x).toBeCloseTo(1.25, 5);
    expect(crew.position.z).toBeCloseTo(2.25, 5);
    // Walking bobs the body at the top of the stride.
    const body = crew.children[0];
    expect(body.position.y).toBeCloseTo(0.05 + 0.035, 5);
    s.setLife({ ...life, pose: "lie", lift: 0.5 });
    expect(crew.rotation.x).toBeCloseTo(-Math.PI / 2, 5);
    s.setLife(null);
    expect(crew.visible).toBe(false);
    s.dispose();
  });

  it("draws the shadow map whole when the room changes and only the Dot's patches while it walks", () => {
    const s = createRoomScene({ shadowSize: 512 });
    const sun = s.scene.children.find((o): o is THREE.DirectionalLight => o instanceof THREE.DirectionalLight)!;
    // What three.js does with the flags: draws the map (whole, or inside the map's scissor) when asked.
    const drawn: (string | { x: number; y: number; w: number; h: number })[] = [];
    const casters: THREE.Mesh[][] = [];
    const lastCasters = () => casters[casters.length - 1];
    const allCasters = () => {
      const out: THREE.Mesh[] = [];
      s.scene.traverseVisible((o) => {
        if (o instanceof THREE.Mesh && o.castShadow) out.push(o);
      });
      return out;
    };
    const renderer = {
      shadowMap: { enabled: true, autoUpdate: false, needsUpdate: false },
      // A canvas that does not keep its pixels: every frame draws the whole view.
      getContext: () => ({ getContextAttributes: () => ({ preserveDrawingBuffer: false }) }),
      getSize: (v: THREE.Vector2) => v.set(400, 352),
      getPixelRatio: () => 1,
      setScissor() {},
      setScissorTest(on: boolean) {
        expect(on).toBe(false);
      },
      render() {
        if (!this.shadowMap.autoUpdate && !this.shadowMap.needsUpdate) {
          drawn.push("none");
          return;
        }
        sun.shadow.map ??= new THREE.WebGLRenderTarget(512, 512);
        const map = sun.shadow.map;
        drawn.push(map.scissorTest ? { x: map.scissor.x, y: map.scissor.y, w: map.scissor.z, h: map.scissor.w } : "whole");
        this.shadowMap.needsUpdate = false;
        // The meshes its shadow pass draws: shown, casting, on the layers it looks at.
        const layers = (sun.shadow.camera.layers.mask & ~1) !== 0 ? sun.shadow.camera.layers : s.camera.layers;
        const seen: THREE.Mesh[] = [];
        const walk = (o: THREE.Object3D) => {
          if (!o.visible) return;
          if (o instanceof THREE.Mesh && o.castShadow && o.layers.test(layers)) seen.push(o);
          o.children.forEach(walk);
        };
        walk(s.scene);
        casters.push(seen);
      },
    };
    const draw = () => {
      s.render(renderer as unknown as THREE.WebGLRenderer);
      return drawn[drawn.length - 1];
    };
    const mapPixel = (x: number, y: number) => {
      const at = gridToWorld(x, y, 0);
      const p = new THREE.Vector3(at.x, at.y, at.z).applyMatrix4(sun.shadow.matrix);
      return { x: p.x * 512, y: p.y * 512 };
    };
    const holds = (r: unknown, ...pts: { x: number; y: number }[]) =>
      typeof r === "object" && r !== null && pts.every((p) => { const q = r as { x: number; y: number; w: number; h: number }; return p.x >= q.x && p.x <= q.x + q.w && p.y >= q.y && p.y <= q.y + q.h; });

    const layout = defaultRoomLayout();
    s.setRoom(layout, null);
    s.setCrew(defaultIdentity("p1"), "rest");
    expect(draw()).toBe("whole");
    expect(lastCasters()).toHaveLength(allCasters().length);
    expect(draw()).toBe("none");

    const life = { pos: { x: 1.5, y: 5.5 }, heading: 0, pose: "walk" as const, lift: 0, route: null, s: 0, goal: null, exit: null, wait: 0, phase: 0, using: null };
    s.setLife(life);
    const first = draw();
    expect(holds(first, mapPixel(1.5, 5.5))).toBe(true);
    const patch = first as { w: number; h: number };
    expect(patch.w * patch.h).toBeLessThan((512 * 512) / 8);
    // The same life again moves nothing.
    s.setLife(life);
    expect(draw()).toBe("none");
    // A step clears where the Dot stood and draws where it stands now.
    s.setLife({ ...life, pos: { x: 6.5, y: 6.5 } });
    const step = draw();
    expect(holds(step, mapPixel(1.5, 5.5), mapPixel(6.5, 6.5))).toBe(true);
    // Inside the patch everything that can cast there is drawn again (the
    // Dot, the walls); what the patch cannot reach is left out.
    const crewMeshes = allCasters().filter((m) => { let o: THREE.Object3D | null = m; while (o && o.name !== "crew") o = o.parent; return o !== null; });
    expect(crewMeshes.length).toBeGreaterThan(0);
    for (const m of crewMeshes) expect(lastCasters()).toContain(m);
    const patch2 = step as { x: number; y: number; w: number; h: number };
    const skipped = allCasters().filter((m) => !lastCasters().includes(m));
    expect(skipped.length).toBeGreaterThan(0);
    for (const m of skipped) {
      const r = shadowRectOf(new THREE.Box3().setFromObject(m), sun.shadow.matrix, 512)!;
      const apart = r.x >= patch2.x + patch2.w || patch2.x >= r.x + r.w || r.y >= patch2.y + patch2.h || patch2.y >= r.y + r.h;
      expect(apart).toBe(true);
    }
    // Gone from the room: its last patch is drawn without it.
    s.setLife(null);
    expect(holds(draw(), mapPixel(6.5, 6.5))).toBe(true);
    expect(draw()).toBe("none");

    // A carried item's shadow goes with it; a moved item's shadow moves.
    s.setEdit({ ghost: null, selectedId: null, hiddenId: "i3" });
    expect(draw()).toBe("whole");
    s.setEdit({ ghost: null, selectedId: "i2", hiddenId: "i3" });
    expect(draw()).toBe("none");
    s.setRoom({ ...layout, items: layout.items.map((p) => (p.id === "i4" ? { ...p, x: 7, y: 7 } : p)) }, null);
    expect(draw()).toBe("whole");
    expect(lastCasters()).toHaveLength(allCasters().length);
    // The map's scissor never stays on for the next frame.
    expect(sun.shadow.map!.scissorTest).toBe(false);

    // A renderer that draws its shadows every frame by itself is left to it.
    renderer.shadowMap.autoUpdate = true;
    s.setLife(life);
    expect(draw()).toBe("whole");
    s.dispose();
  });

  it("draws only the part of the view the Dot and its shadow cross while it walks on a canvas that keeps its pixels", () => {
    const s = createRoomScene({ shadowSize: 512 });
    const size = new THREE.Vector2(400, 352);
    // What three.js does with the settings: one entry per drawing of the view.
    type Drawing = { scissor: { x: number; y: number; w: number; h: number } | null; drawn: THREE.Object3D[] };
    const drawings: Drawing[] = [];
    let scissor = { x: 0, y: 0, w: 0, h: 0 };
    let scissorOn = false;
    const renderer = {
      shadowMap: { enabled: true, autoUpdate: false, needsUpdate: false },
      getContext: () => ({ getContextAttributes: () => ({ preserveDrawingBuffer: true }) }),
      getSize: (v: THREE.Vector2) => v.copy(size),
      getPixelRatio: () => 1,
      setScissor(x: number, y: number, w: number, h: number) {
        scissor = { x, y, w, h };
      },
      setScissorTest(on: boolean) {
        scissorOn = on;
      },
      render() {
        // The shadow pass makes the sun's map on the first drawing.
        const sun = s.scene.children.find((o): o is THREE.DirectionalLight => o instanceof THREE.DirectionalLight)!;
        sun.shadow.map ??= new THREE.WebGLRenderTarget(512, 512);
        this.shadowMap.needsUpdate = false;
        const drawn: THREE.Object3D[] = [];
        const walk = (o: THREE.Object3D) => {
          if (!o.visible) return;
          if (o.layers.test(s.camera.layers) && (o instanceof THREE.Mesh || o instanceof THREE.Light)) drawn.push(o);
          o.children.forEach(walk);
        };
        walk(s.scene);
        drawings.push({ scissor: scissorOn ? { ...scissor } : null, drawn });
      },
    };
    const draw = () => {
      const before = drawings.length;
      s.render(renderer as unknown as THREE.WebGLRenderer);
      expect(scissorOn).toBe(false);
      expect(s.camera.layers.mask).toBe(1);
      return drawings.length === before ? "none" : (drawings[drawings.length - 1].scissor ?? "whole");
    };
    // Where a room point shows on the canvas, in the scissor's pixels (from the bottom left).
    const onCanvas = (x: number, y: number, height = 0) => {
      const at = gridToWorld(x, y, height);
      const p = new THREE.Vector3(at.x, at.y, at.z).project(s.camera);
      return { x: ((p.x + 1) / 2) * size.x, y: ((p.y + 1) / 2) * size.y };
    };
    const holds = (r: unknown, ...pts: { x: number; y: number }[]) =>
      typeof r === "object" && r !== null && pts.every((p) => { const q = r as { x: number; y: number; w: number; h: number }; return p.x >= q.x && p.x <= q.x + q.w && p.y >= q.y && p.y <= q.y + q.h; });

    s.setRoom(defaultRoomLayout(), null);
    s.setCrew(defaultIdentity("p1"), "rest");
    s.setAspect(size.x / size.y);
    const life = { pos: { x: 3.5, y: 5.5 }, heading: 0, pose: "walk" as const, lift: 0, route: null, s: 0, goal: null, exit: null, wait: 0, phase: 0, using: null };
    s.setLife(life);
    expect(draw()).toBe("whole");
    const everything = drawings[drawings.length - 1].drawn;
    // Nothing moved: the canvas keeps showing the last picture.
    expect(draw()).toBe("none");

    s.setLife({ ...life, pos: { x: 4, y: 5.5 } });
    const step = draw();
    // Where it stood, where it stands, and the floor its shadow falls on (away from the sun, toward the walls).
    expect(holds(step, onCanvas(3.5, 5.5), onCanvas(4, 5.5), onCanvas(3.5, 5.5, 0.6), onCanvas(3.4, 5.4))).toBe(true);
    const patch = step as { w: number; h: number };
    expect(patch.w * patch.h).toBeLessThan((size.x * size.y) / 6);
    // Inside the patch: the lights, the shell and the Dot, and only the furniture that shows there.
    const drawn = drawings[drawings.length - 1].drawn;
    const lightsOf = (list: THREE.Object3D[]) => list.filter((o) => o instanceof THREE.Light).length;
    expect(lightsOf(drawn)).toBe(lightsOf(everything));
    expect(drawn.length).toBeLessThan(everything.length);
    const crew = s.scene.getObjectByName("crew")!;
    crew.traverse((o) => {
      if (o instanceof THREE.Mesh && o.visible) expect(drawn).toContain(o);
    });
    expect(VIEW_PATCH_LAYER).not.toBe(0);

    // Anything but the Dot's walk, or another canvas size, draws the whole view once.
    const changes: [string, () => void][] = [
      ["the night", () => s.setNight(true)],
      ["the edit marks", () => s.setEdit({ ghost: null, selectedId: "i1", hiddenId: null })],
      ["the room", () => s.setRoom({ ...defaultRoomLayout(), wall: "stripe" }, null)],
      ["the aspect", () => s.setAspect(1.5)],
      ["the canvas size", () => size.set(300, 200)],
      ["a new figure", () => s.setCrew({ ...defaultIdentity("p1"), shape: "star" }, "rest")],
    ];
    let at = 4;
    for (const [what, change] of changes) {
      change();
      at = at === 4 ? 4.5 : 4;
      s.setLife({ ...life, pos: { x: at, y: 5.5 } });
      expect([what, draw()]).toEqual([what, "whole"]);
      at = at === 4 ? 4.5 : 4;
      s.setLife({ ...life, pos: { x: at, y: 5.5 } });
      expect([what, typeof draw()]).toEqual([what, "object"]);
    }
    // Leaving the room: its last patch is drawn without it, then nothing.
    s.setLife(null);
    expect(typeof draw()).toBe("object");
    expect(draw()).toBe("none");
    s.dispose();
  });

  it("gives the self-light and rim light of the night to the Dot only", () => {
    const s = createRoomScene({ night: true, shadowSize: 256 });
    s.setRoom(defaultRoomLayout(), null);
    s.setCrew(defaultIdentity("p1"), "rest");
    // What each material's shader gets when three.js compiles it.
    const liftOf = (m: THREE.Material) => {
      const shader = { uniforms: {} as Record<string, { value: unknown }>, fragmentShader: "#include <common>\n#include <opaque_fragment>", vertexShader: "" };
      m.onBeforeCompile(shader as unknown as THREE.WebGLProgramParametersWithUniforms, undefined as unknown as THREE.WebGLRenderer);
      expect(shader.fragmentShader).toContain("crewLift");
      return [shader.uniforms.crewLift.value, (shader.uniforms.crewRim.value as THREE.Color).getHexString()];
    };
    const materialsOf = (root: THREE.Object3D) => {
      const out = new Set<THREE.Material>();
      root.traverse((o) => {
        if (o instanceof THREE.Mesh && o.material instanceof THREE.MeshStandardMaterial) out.add(o.material);
      });
      return [...out];
    };
    const crew = materialsOf(s.scene.getObjectByName("crew")!);
    const room = [...materialsOf(s.scene.getObjectByName("furniture")!), ...materialsOf(s.scene.getObjectByName("shell")!)];
    expect(crew.length).toBeGreaterThan(0);
    expect(room.length).toBeGreaterThan(0);
    for (const m of crew) expect(liftOf(m)).toEqual([0.34, "5d6c9e"]);
    for (const m of room) expect(liftOf(m)).toEqual([0, "000000"]);
    // One shader program serves both: the same code under the same key.
    expect(new Set([...crew, ...room].map((m) => m.customProgramCacheKey())).size).toBe(1);
    s.setNight(false);
    for (const m of crew) expect(liftOf(m)).toEqual([0, "000000"]);
    s.dispose();
  });

  it("releases every geometry, material and texture it made", () => {
    const s = createRoomScene({ night: true, shadowSize: 256 });
    s.setRoom(LAMPS, null);
    s.setCrew(defaultIdentity("p1"), "ask");
    s.setEdit({ ghost: { p: floorItem("n", "sofa", 5, 5), ok: true }, selectedId: "i1", hiddenId: null });
    const disposed = new Set<unknown>();
    const watch = (o: THREE.EventDispatcher<{ dispose: object }>) => o.addEventListener("dispose", () => disposed.add(o));
    const made = new Set<THREE.EventDispatcher<{ dispose: object }>>();
    s.scene.traverse((o) => {
      const m = o as THREE.Mesh;
      if (m.geometry) made.add(m.geometry);
      const mats = m.material ? (Array.isArray(m.material) ? m.material : [m.material]) : [];
      for (const mat of mats) {
        made.add(mat);
        const map = (mat as THREE.MeshStandardMaterial).map;
        if (map) made.add(map);
      }
    });
    made.forEach(watch);
    expect(s.stats().textures).toBe(3);
    s.dispose();
    expect([...made].filter((o) => !disposed.has(o))).toEqual([]);
    expect(s.scene.children).toEqual([]);
    expect(s.stats()).toEqual({ geometries: 0, materials: 0, textures: 0, items: 0 });
  });
});

describe("thumbnail scene", () => {
  it("frames every item at the card's aspect", () => {
    const t = createThumbScene();
    for (const def of FURNITURE) {
      t.show(def.id);
      const models = t.scene.children.filter((o) => o instanceof THREE.Group);
      expect(models.map((m) => m.name)).toEqual([def.id]);
      const { left, right, top, bottom } = t.camera;
      expect((right - left) / (top - bottom)).toBeCloseTo(THUMB_ASPECT, 6);
      expect(top - bottom).toBeGreaterThanOrEqual(0.2);
    }
    t.dispose();
    expect(t.scene.children).toEqual([]);
  });
});

describe("surface textures", () => {
  // Worked out with exact integer arithmetic from the hash (values of the grain and noise at 0, 0).
  it.each([
    { kind: "wall" as const, def: { pattern: "plain", a: "#f3e8d2", b: "#eadcc0", c: "#d9c8a6" }, want: [244, 233, 211, 255] },
    { kind: "wall" as const, def: { pattern: "brick", a: "#b8664f", b: "#9d523e", c: "#d9c8a6" }, want: [218, 201, 167, 255] },
    { kind: "floor" as const, def: { pattern: "planks", a: "#d9b383", b: "#c99d6b", c: "#b5875a" }, want: [177, 132, 88, 255] },
    { kind: "floor" as const, def: { pattern: "carpet", a: "#5f7fae", b: "#6f8fbd", c: "#4d6a95" }, want: [105, 137, 184, 255] },
  ])("$def.pattern at the corner", ({ kind, def, want }) => {
    expect([...surfacePixels(kind, def).slice(0, 4)]).toEqual(want);
  });

  it("repeats without a seam across the tile's edge", () => {
    const px = surfacePixels("wall", { pattern: "plain", a: "#f3e8d2", b: "#eadcc0", c: "#d9c8a6" });
    const at = (x: number, y: number) => [...px.slice((y * 128 + x) * 4, (y * 128 + x) * 4 + 3)];
    for (const y of [0, 40, 90]) {
      const step = at(127, y).map((v, i) => Math.abs(v - at(0, y)[i]));
      expect(Math.max(...step)).toBeLessThanOrEqual(3);
    }
  });
});
