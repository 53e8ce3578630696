import * as THREE from "three";
import { DEFAULT_FLOOR, DEFAULT_WALLPAPER, floorDef, furnitureDef, wallpaperDef, type OwnedSet } from "./catalog";
import { footprintOf, isWallPlacement, rotationOf, visibleItems, visibleSurfaces, ROOM_CELLS, type Placement, type RoomLayout } from "./layout";
import type { RoomLife } from "./life";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { buildCrew, drawFace, poseCrew, type CrewFigure } from "./crew";
import { buildFurniture } from "./furniture";
import type { Ghost } from "./ghost";
import { GeometryCache, MaterialCache } from "./kit";
import { lightSetFor, nightLightPicks, type LightSource } from "./lighting";
import { surfacePixels, TEXTURE_SIZE } from "./texture";
import {
  CAMERA_DISTANCE,
  CELL_SIZE,
  FLOOR_THICKNESS,
  gridToWorld,
  ROOM_ASPECT,
  ROOM_SIZE,
  roomFrustum,
  VIEW_DIR,
  WALL_HEIGHT,
  WALL_ROW_BASE,
  WALL_ROW_HEIGHT,
  WALL_THICKNESS,
} from "./view";

/*
 * The room's 3D scene: the shell, the furniture of a layout, day and night
 * lighting, the Dot and the editor's marks. Loaded on demand together with
 * three.js; nothing here runs until a room is first shown.
 */

export const THUMB_ASPECT = 112 / 96;

export interface RoomSceneOptions {
  night?: boolean;
  shadowSize?: number;
}

export interface EditMarks {
  ghost: Ghost | null;
  selectedId: string | null;
  hiddenId: string | null;
}

export interface RoomSceneStats {
  geometries: number;
  materials: number;
  textures: number;
  items: number;
}

export interface RoomScene {
  scene: THREE.Scene;
  camera: THREE.OrthographicCamera;
  setRoom(layout: RoomLayout, owned: OwnedSet): void;
  setCrew(identity: DotIdentity, crewState: DotState): void;
  setLife(life: RoomLife | null): void;
  setEdit(marks: EditMarks): void;
  setAspect(aspect: number): void;
  pickItem(u: number, v: number): string | null;
  setNight(flag: boolean): void;
  render(renderer: THREE.WebGLRenderer): void;
  dispose(): void;
  stats(): RoomSceneStats;
}

/** Renderer settings every room and thumbnail renderer shares. */
export function prepareRenderer(renderer: THREE.WebGLRenderer): void {
  renderer.shadowMap.enabled = true;
  // Percentage-closer filtering; the sun's shadow radius softens it.
  renderer.shadowMap.type = THREE.PCFShadowMap;
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.NeutralToneMapping;
  renderer.toneMappingExposure = 1.05;
  renderer.setClearColor(0x000000, 0);
  // The room scene says when its shadow map needs drawing (see `render`).
  renderer.shadowMap.autoUpdate = false;
}

// A surface's pixels depend only on its id: worked out once for the page (64 KiB
// each, 14 surfaces at most) and shared by both walls and by every later room.
const surfacePixelCache = new Map<string, Uint8Array>();

function cachedSurfacePixels(kind: "wall" | "floor", id: string): Uint8Array {
  const def = kind === "wall" ? (wallpaperDef(id) ?? wallpaperDef(DEFAULT_WALLPAPER)!) : (floorDef(id) ?? floorDef(DEFAULT_FLOOR)!);
  const key = `${kind}|${def.id}`;
  let pixels = surfacePixelCache.get(key);
  if (!pixels) {
    pixels = surfacePixels(kind, def);
    surfacePixelCache.set(key, pixels);
  }
  return pixels;
}

function surfaceTexture(kind: "wall" | "floor", id: string, repeat: [number, number]): THREE.DataTexture {
  const tex = new THREE.DataTexture(cachedSurfacePixels(kind, id), TEXTURE_SIZE, TEXTURE_SIZE, THREE.RGBAFormat);
  tex.colorSpace = THREE.SRGBColorSpace;
  tex.wrapS = THREE.RepeatWrapping;
  tex.wrapT = THREE.RepeatWrapping;
  tex.magFilter = THREE.LinearFilter;
  tex.minFilter = THREE.LinearMipmapLinearFilter;
  tex.generateMipmaps = true;
  tex.anisotropy = 4;
  tex.flipY = false;
  tex.repeat.set(repeat[0], repeat[1]);
  tex.needsUpdate = true;
  return tex;
}

const signatureOf = (p: Placement): string =>
  isWallPlacement(p) ? `${p.item}|${p.wall}${p.pos},${p.h}` : `${p.item}|${p.x},${p.y},${rotationOf(p)}`;

/** Stands a model where its placement says. */
function place(obj: THREE.Object3D, p: Placement): void {
  const def = furnitureDef(p.item);
  obj.rotation.set(0, 0, 0);
  if (isWallPlacement(p)) {
    const w = def?.w ?? 1;
    const height = WALL_ROW_BASE + p.h * WALL_ROW_HEIGHT;
    const along = (p.pos + w / 2) * CELL_SIZE;
    if (p.wall === "L") {
      obj.position.set(0, height, along);
      obj.rotation.y = Math.PI / 2;
    } else obj.position.set(along, height, 0);
    return;
  }
  const span = footprintOf(p);
  const at = gridToWorld(p.x + span.w / 2, p.y + span.d / 2, def?.kind === "flat" ? 0.001 : 0);
  obj.position.set(at.x, at.y, at.z);
  obj.rotation.y = (rotationOf(p) * Math.PI) / 2;
}

interface Placed {
  obj: THREE.Group;
  sig: string;
  item: string;
  /** Where the object's shadow can fall on the shadow map. */
  shadow: ShadowRect | null;
  /** Whether its meshes are on the patch layer now. */
  inPatch: boolean;
  /** Its world bounds, and whether its meshes are on the view's patch layer now. */
  bounds: THREE.Box3 | null;
  inView: boolean;
}

/**
 * While only a patch of the shadow map is drawn again, the sun's shadow
 * camera sees only this layer: the Dot, the shell and the furniture whose
 * shadow can reach the patch. Everything stays on layer 0 for the view.
 */
export const SHADOW_PATCH_LAYER = 2;

/**
 * While only a patch of the view is drawn again, the camera sees only this
 * layer: the lights, the shell, the Dot, the marks and the furniture that
 * shows inside the patch.
 */
export const VIEW_PATCH_LAYER = 3;

function onLayer(root: THREE.Object3D, layer: number, on: boolean): void {
  root.traverse((o) => {
    if (on) o.layers.enable(layer);
    else o.layers.disable(layer);
  });
}

const overlapsRect = (a: ShadowRect | null, b: ShadowRect) => a !== null && overlaps(a, b);
const overlaps = (a: ShadowRect, b: ShadowRect) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

export interface ShadowRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Pixels of margin around a patch of the shadow map, for triangles that only graze its edge. */
const SHADOW_PATCH_MARGIN = 2;

/**
 * The pixels of a square shadow map of `size` that a world box can fall on:
 * its corners carried by the shadow matrix (world to map coordinates 0..1),
 * grown by a small margin, clipped to the map; null when nothing is left.
 */
export function shadowRectOf(box: THREE.Box3, shadowMatrix: THREE.Matrix4, size: number, scratch = new THREE.Vector3()): ShadowRect | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let i = 0; i < 8; i += 1) {
    scratch
      .set(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z)
      .applyMatrix4(shadowMatrix);
    x0 = Math.min(x0, scratch.x);
    y0 = Math.min(y0, scratch.y);
    x1 = Math.max(x1, scratch.x);
    y1 = Math.max(y1, scratch.y);
  }
  const left = Math.max(0, Math.floor(x0 * size) - SHADOW_PATCH_MARGIN);
  const bottom = Math.max(0, Math.floor(y0 * size) - SHADOW_PATCH_MARGIN);
  const right = Math.min(size, Math.ceil(x1 * size) + SHADOW_PATCH_MARGIN);
  const top = Math.min(size, Math.ceil(y1 * size) + SHADOW_PATCH_MARGIN);
  return right > left && top > bottom ? { x: left, y: bottom, w: right - left, h: top - bottom } : null;
}

/**
 * Pixels of margin around the Dot's patch of the view: its antialiased
 * edges and the soft edge of its shadow.
 */
const VIEW_PATCH_MARGIN = 3;
/** World units the Dot's box is grown by before its shadow is cast: the shadow's blur and bias reach this far beyond it. */
const SHADOW_REACH = 0.1;

/**
 * The view's pixels (from the bottom left, as the renderer's scissor takes
 * them) that a world box and its shadow can cover: the box's corners and the
 * points where the sun's rays through them reach the floor, seen by the
 * camera. Whatever the shadow falls on (floor, wall or furniture) lies on
 * those rays between the box and the floor.
 */
export function viewRectOf(
  box: THREE.Box3,
  camera: THREE.Camera,
  sunDir: THREE.Vector3,
  width: number,
  height: number,
  scratch = new THREE.Vector3(),
): ShadowRect | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  const add = (v: THREE.Vector3) => {
    v.project(camera);
    x0 = Math.min(x0, v.x);
    y0 = Math.min(y0, v.y);
    x1 = Math.max(x1, v.x);
    y1 = Math.max(y1, v.y);
  };
  for (let i = 0; i < 8; i += 1) {
    const x = i & 1 ? box.max.x + SHADOW_REACH : box.min.x - SHADOW_REACH;
    const y = i & 2 ? box.max.y + SHADOW_REACH : Math.max(0, box.min.y - SHADOW_REACH);
    const z = i & 4 ? box.max.z + SHADOW_REACH : box.min.z - SHADOW_REACH;
    add(scratch.set(x, y, z));
    const t = sunDir.y < 0 ? -y / sunDir.y : 0;
    add(scratch.set(x + sunDir.x * t, 0, z + sunDir.z * t));
  }
  const left = Math.max(0, Math.floor(((x0 + 1) / 2) * width) - VIEW_PATCH_MARGIN);
  const bottom = Math.max(0, Math.floor(((y0 + 1) / 2) * height) - VIEW_PATCH_MARGIN);
  const right = Math.min(width, Math.ceil(((x1 + 1) / 2) * width) + VIEW_PATCH_MARGIN);
  const top = Math.min(height, Math.ceil(((y1 + 1) / 2) * height) + VIEW_PATCH_MARGIN);
  return right > left && top > bottom ? { x: left, y: bottom, w: right - left, h: top - bottom } : null;
}

/** Whether a renderer's canvas keeps its pixels between frames (then a frame may draw only what changed). */
const keepsPixelsCache = new WeakMap<THREE.WebGLRenderer, boolean>();
function keepsPixels(renderer: THREE.WebGLRenderer): boolean {
  let keeps = keepsPixelsCache.get(renderer);
  if (keeps === undefined) {
    keeps = renderer.getContext().getContextAttributes()?.preserveDrawingBuffer === true;
    keepsPixelsCache.set(renderer, keeps);
  }
  return keeps;
}

/** The smallest rectangle holding both (either may be missing). */
export function unionRect(a: ShadowRect | null, b: ShadowRect | null): ShadowRect | null {
  if (!a) return b;
  if (!b) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

interface LiftUniforms {
  crewLift: { value: number };
  crewRim: { value: THREE.Color };
}

const crewUniforms = (): LiftUniforms => ({ crewLift: { value: 0 }, crewRim: { value: new THREE.Color(0, 0, 0) } });

/**
 * The Dot's self-light and rim light, added after the usual lighting. Every
 * standard material of the room carries the same code (the room's own with
 * both at zero, which adds nothing) so that the Dot and the furniture share
 * shader programs: each program is compiled once instead of once per owner,
 * which is most of the first frame's time on a software renderer.
 */
function patchLift(m: THREE.MeshStandardMaterial, uniforms: LiftUniforms): void {
  m.onBeforeCompile = (shader) => {
    shader.uniforms.crewLift = uniforms.crewLift;
    shader.uniforms.crewRim = uniforms.crewRim;
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", "#include <common>\nuniform float crewLift;\nuniform vec3 crewRim;")
      .replace(
        "#include <opaque_fragment>",
        "outgoingLight += diffuseColor.rgb * crewLift + crewRim * pow(1.0 - clamp(dot(normalize(vNormal), vec3(0.0, 0.0, 1.0)), 0.0, 1.0), 2.5);\n#include <opaque_fragment>",
      );
  };
  m.customProgramCacheKey = () => "room-lift";
}

/** The room's own materials: the same code as the Dot's, adding nothing. */
const NO_LIFT: LiftUniforms = crewUniforms();
const unlit = (m: THREE.MeshStandardMaterial) => patchLift(m, NO_LIFT);

export function createRoomScene(options: RoomSceneOptions = {}): RoomScene {
  let night = options.night === true;
  const shadowSize = Math.min(2048, options.shadowSize ?? 2048);
  const geometries = new GeometryCache();
  const uniforms = crewUniforms();
  const roomMats = new MaterialCache({}, unlit);
  const ghostOk = new MaterialCache({ ghostTint: "#2fbf71" }, unlit);
  const ghostBad = new MaterialCache({ ghostTint: "#ff3b3b" }, unlit);
  const crewMats = new MaterialCache({}, (m) => patchLift(m, uniforms));

  const scene = new THREE.Scene();
  const frustum = roomFrustum(ROOM_ASPECT);
  const camera = new THREE.OrthographicCamera(frustum.left, frustum.right, frustum.top, frustum.bottom, 0.1, 80);
  camera.position.set(VIEW_DIR.x * CAMERA_DISTANCE, VIEW_DIR.y * CAMERA_DISTANCE, VIEW_DIR.z * CAMERA_DISTANCE);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  let aspect = ROOM_ASPECT;

  const hemi = new THREE.HemisphereLight();
  const ambient = new THREE.AmbientLight(0xffffff);
  const sun = new THREE.DirectionalLight();
  sun.position.set(3.8, 6.2, 5);
  sun.target.position.set(1.8, 0, 1.6);
  sun.castShadow = true;
  sun.shadow.mapSize.set(shadowSize, shadowSize);
  Object.assign(sun.shadow.camera, { left: -3.6, right: 3.6, top: 3.6, bottom: -3.6, near: 1, far: 16 });
  sun.shadow.camera.updateProjectionMatrix();
  sun.shadow.bias = -0.0004;
  sun.shadow.normalBias = 0.018;
  sun.shadow.radius = 3;
  scene.add(hemi, ambient, sun, sun.target);
  for (const light of [hemi, ambient, sun]) light.layers.enable(VIEW_PATCH_LAYER);
  // The sun never moves: its shadow matrix is known from the start, so the
  // Dot's patch of the shadow map can be worked out before any drawing.
  sun.updateMatrixWorld();
  sun.target.updateMatrixWorld();
  sun.shadow.updateMatrices(sun);
  const sunDir = new THREE.Vector3().subVectors(sun.target.position, sun.position).normalize();

  // The shell: built once, only its textures and tints change.
  const shell = new THREE.Group();
  shell.name = "shell";
  scene.add(shell);
  const box = (w: number, h: number, d: number) => geometries.get(`shellbox|${w}|${h}|${d}`, () => new THREE.BoxGeometry(w, h, d));
  const plane = (w: number, h: number) => geometries.get(`shellplane|${w}|${h}`, () => new THREE.PlaneGeometry(w, h));
  const slabFloor = new THREE.MeshStandardMaterial({ roughness: 0.85 });
  const slabWall = new THREE.MeshStandardMaterial({ roughness: 0.9 });
  const floorMat = new THREE.MeshStandardMaterial({ roughness: 0.82 });
  const wallMatL = new THREE.MeshStandardMaterial({ roughness: 0.9 });
  const wallMatR = new THREE.MeshStandardMaterial({ roughness: 0.9 });
  const trimMat = new THREE.MeshStandardMaterial({ color: "#f3ebdf", roughness: 0.7 });
  let shellMats: THREE.Material[] = [slabFloor, slabWall, floorMat, wallMatL, wallMatR, trimMat];
  for (const m of [slabFloor, slabWall, floorMat, wallMatL, wallMatR, trimMat]) unlit(m);
  const mesh = (g: THREE.BufferGeometry, m: THREE.Material, x: number, y: number, z: number, ry = 0, rx = 0) => {
    const o = new THREE.Mesh(g, m);
    o.position.set(x, y, z);
    o.rotation.set(rx, ry, 0);
    shell.add(o);
    return o;
  };
  const full = ROOM_SIZE + WALL_THICKNESS;
  const slabCentre = (ROOM_SIZE - WALL_THICKNESS) / 2;
  mesh(box(full, FLOOR_THICKNESS, full), slabFloor, slabCentre, -0.001 - FLOOR_THICKNESS / 2, slabCentre);
  const floorPlane = mesh(plane(ROOM_SIZE, ROOM_SIZE), floorMat, ROOM_SIZE / 2, 0, ROOM_SIZE / 2, 0, -Math.PI / 2);
  floorPlane.receiveShadow = true;
  // Wall "L" runs along z at x = 0, wall "R" along x at z = 0.
  const slabL = mesh(box(WALL_THICKNESS, WALL_HEIGHT, full), slabWall, -WALL_THICKNESS / 2, WALL_HEIGHT / 2, slabCentre);
  const slabR = mesh(box(ROOM_SIZE, WALL_HEIGHT, WALL_THICKNESS), slabWall, ROOM_SIZE / 2, WALL_HEIGHT / 2, -WALL_THICKNESS / 2);
  slabL.castShadow = true;
  slabR.castShadow = true;
  const faceL = mesh(plane(ROOM_SIZE, WALL_HEIGHT), wallMatL, 0.001, WALL_HEIGHT / 2, ROOM_SIZE / 2, Math.PI / 2);
  const faceR = mesh(plane(ROOM_SIZE, WALL_HEIGHT), wallMatR, ROOM_SIZE / 2, WALL_HEIGHT / 2, 0.001);
  faceL.receiveShadow = true;
  faceR.receiveShadow = true;
  mesh(box(0.022, 0.09, ROOM_SIZE), trimMat, 0.011, 0.045, ROOM_SIZE / 2);
  mesh(box(ROOM_SIZE, 0.09, 0.022), trimMat, ROOM_SIZE / 2, 0.045, 0.011);
  mesh(box(0.03, 0.05, ROOM_SIZE), trimMat, 0.015, WALL_HEIGHT - 0.025, ROOM_SIZE / 2);
  mesh(box(ROOM_SIZE, 0.05, 0.03), trimMat, ROOM_SIZE / 2, WALL_HEIGHT - 0.025, 0.015);
  mesh(box(0.05, WALL_HEIGHT, 0.05), trimMat, 0.025, WALL_HEIGHT / 2, 0.025);
  // The shell's shadows (the wall slabs') can reach any patch.
  onLayer(shell, SHADOW_PATCH_LAYER, true);
  onLayer(shell, VIEW_PATCH_LAYER, true);

  const furniture = new THREE.Group();
  furniture.name = "furniture";
  scene.add(furniture);
  const marks = new THREE.Group();
  marks.name = "marks";
  marks.renderOrder = 10;
  scene.add(marks);

  let textures: THREE.Texture[] = [];
  let surfaces = "";
  const placed = new Map<string, Placed>();
  let visible: Placement[] = [];
  let pointLights: THREE.PointLight[] = [];
  let crew: CrewFigure | null = null;
  let crewState: DotState | null = null;
  let crewIdentity: DotIdentity | null = null;
  let edit: EditMarks = { ghost: null, selectedId: null, hiddenId: null };
  let markGeometries: THREE.BufferGeometry[] = [];
  let markMaterials: THREE.Material[] = [];
  // The shadow map is drawn whole only when something that stands still
  // changed; while only the Dot moves, just the patch it left and the patch
  // it covers now are drawn again (everything in them, so the result is the
  // same as a whole drawing).
  let shadowWhole = true;
  let crewShadow: ShadowRect | null = null;
  let crewMoved = false;
  let lastLife: RoomLife | null = null;
  let hiddenShown: string | null = null;
  // On a canvas that keeps its pixels the view is drawn whole only when
  // something besides the Dot changed (or the canvas did); while only the
  // Dot moves, just the part of the view it and its shadow left and the part
  // they cover now are drawn again, everything in it, so that the picture is
  // the same as a whole drawing.
  let viewWhole = true;
  let viewCanvas: { renderer: THREE.WebGLRenderer; size: string } | null = null;
  let crewView: ShadowRect | null = null;

  function setSurfaces(wall: string, floor: string): void {
    const key = `${wall}|${floor}`;
    if (key === surfaces) return;
    surfaces = key;
    for (const t of textures) t.dispose();
    const floorTex = surfaceTexture("floor", floor, [4, 4]);
    const wallTexL = surfaceTexture("wall", wall, [8, 4.8]);
    const wallTexR = surfaceTexture("wall", wall, [8, 4.8]);
    textures = [floorTex, wallTexL, wallTexR];
    floorMat.map = floorTex;
    wallMatL.map = wallTexL;
    wallMatR.map = wallTexR;
    for (const m of [floorMat, wallMatL, wallMatR]) m.needsUpdate = true;
    const fd = floorDef(floor) ?? floorDef(DEFAULT_FLOOR)!;
    const wd = wallpaperDef(wall) ?? wallpaperDef(DEFAULT_WALLPAPER)!;
    slabFloor.color.set(fd.a).multiplyScalar(0.62);
    slabWall.color.set(wd.a).multiplyScalar(0.9);
  }

  function relight(): void {
    viewWhole = true;
    const set = lightSetFor(night);
    hemi.color.set(set.hemiSky);
    hemi.groundColor.set(set.hemiGround);
    hemi.intensity = set.hemi;
    ambient.intensity = set.amb;
    sun.color.set(set.sun);
    sun.intensity = set.sunI;
    uniforms.crewLift.value = set.crewLift;
    uniforms.crewRim.value.set(set.crewRim);
    for (const cache of [roomMats, crewMats]) cache.relight(night, set.sky);
    for (const l of pointLights) {
      scene.remove(l);
      l.dispose();
    }
    pointLights = [];
    const sources: { source: LightSource; obj: THREE.Object3D }[] = [];
    for (const p of visible) {
      const entry = placed.get(p.id);
      if (!entry) continue;
      for (const source of entry.obj.userData.lights as LightSource[]) sources.push({ source, obj: entry.obj });
    }
    for (const { source, obj } of nightLightPicks(sources, night)) {
      const light = new THREE.PointLight(source.color, source.intensity, source.distance, 1.6);
      light.castShadow = false;
      obj.updateMatrixWorld(true);
      light.position.set(source.at[0], source.at[1], source.at[2]).applyMatrix4(obj.matrixWorld);
      light.userData.source = source;
      light.layers.enable(VIEW_PATCH_LAYER);
      scene.add(light);
      pointLights.push(light);
    }
  }

  function clearMarks(): void {
    marks.clear();
    for (const g of markGeometries) g.dispose();
    for (const m of markMaterials) m.dispose();
    markGeometries = [];
    markMaterials = [];
  }

  function markMaterial(color: string, opacity: number): THREE.MeshBasicMaterial {
    const m = new THREE.MeshBasicMaterial({ color, transparent: true, opacity, depthTest: false, depthWrite: false, side: THREE.DoubleSide });
    markMaterials.push(m);
    return m;
  }

  /** Flat squares under a placement's cells (or on its wall slots). */
  function cellMarks(p: Placement, material: THREE.Material): void {
    const g = new THREE.PlaneGeometry(CELL_SIZE * 0.9, CELL_SIZE * 0.9);
    markGeometries.push(g);
    if (isWallPlacement(p)) {
      const w = furnitureDef(p.item)?.w ?? 1;
      const height = WALL_ROW_BASE + (p.h + 0.5) * WALL_ROW_HEIGHT;
      for (let i = 0; i < w; i += 1) {
        const along = (p.pos + i + 0.5) * CELL_SIZE;
        const m = new THREE.Mesh(g, material);
        if (p.wall === "L") {
          m.position.set(0.01, height, along);
          m.rotation.y = Math.PI / 2;
        } else m.position.set(along, height, 0.01);
        m.renderOrder = 10;
        marks.add(m);
      }
      return;
    }
    const span = footprintOf(p);
    for (let x = p.x; x < p.x + span.w; x += 1) {
      for (let y = p.y; y < p.y + span.d; y += 1) {
        if (x < 0 || y < 0 || x >= ROOM_CELLS || y >= ROOM_CELLS) continue;
        const at = gridToWorld(x + 0.5, y + 0.5, 0.01);
        const m = new THREE.Mesh(g, material);
        m.position.set(at.x, at.y, at.z);
        m.rotation.x = -Math.PI / 2;
        m.renderOrder = 10;
        marks.add(m);
      }
    }
  }

  function drawMarks(): void {
    viewWhole = true;
    clearMarks();
    for (const [id, entry] of placed) entry.obj.visible = id !== edit.hiddenId;
    if (edit.hiddenId !== hiddenShown) {
      hiddenShown = edit.hiddenId;
      shadowWhole = true;
    }
    const ghost = edit.ghost;
    if (ghost) {
      cellMarks(ghost.p, markMaterial(ghost.ok ? "#3ccf7f" : "#ff4d4d", ghost.ok ? 0.55 : 0.62));
      const copy = buildFurniture(ghost.p.item, geometries, ghost.ok ? ghostOk : ghostBad);
      place(copy, ghost.p);
      copy.name = "ghost";
      copy.traverse((o) => {
        o.renderOrder = 11;
      });
      marks.add(copy);
    }
    const selected = edit.selectedId !== null ? placed.get(edit.selectedId) : undefined;
    const selectedPlacement = visible.find((p) => p.id === edit.selectedId);
    if (selected && selectedPlacement && selected.obj.visible) {
      cellMarks(selectedPlacement, markMaterial("#ffb547", 0.4));
      selected.obj.updateMatrixWorld(true);
      const bounds = new THREE.Box3().setFromObject(selected.obj).expandByScalar(0.02);
      const size = bounds.getSize(new THREE.Vector3());
      const centre = bounds.getCenter(new THREE.Vector3());
      const boxGeometry = new THREE.BoxGeometry(size.x, size.y, size.z);
      const edges = new THREE.EdgesGeometry(boxGeometry);
      boxGeometry.dispose();
      markGeometries.push(edges);
      const lineMat = new THREE.LineBasicMaterial({ color: "#ff9f1c", depthTest: false, transparent: true });
      markMaterials.push(lineMat);
      const outline = new THREE.LineSegments(edges, lineMat);
      outline.position.copy(centre);
      outline.renderOrder = 12;
      outline.name = "selection";
      marks.add(outline);
    }
    onLayer(marks, VIEW_PATCH_LAYER, true);
  }

  function setRoom(layout: RoomLayout, owned: OwnedSet): void {
    const { wall, floor } = visibleSurfaces(layout, owned);
    setSurfaces(wall, floor);
    visible = visibleItems(layout, owned);
    const keep = new Set<string>();
    for (const p of visible) {
      keep.add(p.id);
      const sig = signatureOf(p);
      const entry = placed.get(p.id);
      if (entry && entry.sig === sig) continue;
      let obj: THREE.Group;
      if (entry && entry.item === p.item) obj = entry.obj;
      else {
        if (entry) furniture.remove(entry.obj);
        obj = buildFurniture(p.item, geometries, roomMats);
        const flat = furnitureDef(p.item)?.kind === "flat";
        obj.traverse((o) => {
          if (!(o instanceof THREE.Mesh)) return;
          const transparent = (o.material as THREE.Material).transparent;
          o.castShadow = !transparent && !flat;
          o.receiveShadow = !transparent;
        });
        furniture.add(obj);
      }
      obj.userData.placementId = p.id;
      place(obj, p);
      obj.updateMatrixWorld(true);
      const bounds = new THREE.Box3().setFromObject(obj);
      const entry2: Placed = { obj, sig, item: p.item, shadow: null, inPatch: false, bounds: bounds.isEmpty() ? null : bounds, inView: false };
      entry2.shadow = entry2.bounds ? shadowRectOf(bounds, sun.shadow.matrix, shadowSize) : null;
      onLayer(obj, SHADOW_PATCH_LAYER, false);
      onLayer(obj, VIEW_PATCH_LAYER, false);
      placed.set(p.id, entry2);
    }
    for (const [id, entry] of placed) {
      if (keep.has(id)) continue;
      furniture.remove(entry.obj);
      placed.delete(id);
    }
    shadowWhole = true;
    relight();
    drawMarks();
  }

  function setCrew(identity: DotIdentity, state: DotState): void {
    const probe = buildKey(identity);
    if (!crew || crew.key !== probe) {
      if (crew) {
        scene.remove(crew.root);
        for (const g of crew.own) g.dispose();
      }
      crew = buildCrew(identity, geometries, crewMats);
      viewWhole = true;
      crew.root.visible = false;
      crew.root.traverse((o) => {
        if (o instanceof THREE.Mesh) o.castShadow = true;
      });
      onLayer(crew.root, SHADOW_PATCH_LAYER, true);
      onLayer(crew.root, VIEW_PATCH_LAYER, true);
      scene.add(crew.root);
      crewState = null;
    }
    if (crewState !== state || crewIdentity !== identity) {
      drawFace(crew, identity, state, geometries, crewMats);
      // The new face is part of every patch of the view.
      onLayer(crew.root, VIEW_PATCH_LAYER, true);
      crewState = state;
      crewIdentity = identity;
      crewMoved = true;
    }
    crewMats.relight(night, lightSetFor(night).sky);
  }

  function setLife(life: RoomLife | null): void {
    if (!crew) return;
    if (life === lastLife && crew.root.visible === (life !== null)) return;
    lastLife = life;
    crewMoved = true;
    crew.root.visible = life !== null;
    if (life) poseCrew(crew, life);
  }

  const crewBox = new THREE.Box3();
  const corner = new THREE.Vector3();
  /** The shadow map's pixels the Dot's bounding box can fall on, or null when it casts nothing. */
  function crewShadowRect(): ShadowRect | null {
    if (!crew || !crew.root.visible) return null;
    crewBox.setFromObject(crew.root);
    if (crewBox.isEmpty()) return null;
    return shadowRectOf(crewBox, sun.shadow.matrix, shadowSize, corner);
  }

  const viewSize = new THREE.Vector2();
  /** The view's pixels the Dot and its shadow can cover on a canvas of `width` × `height` CSS pixels. */
  function crewViewRect(width: number, height: number): ShadowRect | null {
    if (!crew || !crew.root.visible) return null;
    crewBox.setFromObject(crew.root);
    if (crewBox.isEmpty()) return null;
    return viewRectOf(crewBox, camera, sunDir, width, height, corner);
  }

  /** Where a world box shows in the view, in the same pixels (null when it does not). */
  function viewRectOfBox(box: THREE.Box3): ShadowRect | null {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let i = 0; i < 8; i += 1) {
      corner.set(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z).project(camera);
      x0 = Math.min(x0, corner.x);
      y0 = Math.min(y0, corner.y);
      x1 = Math.max(x1, corner.x);
      y1 = Math.max(y1, corner.y);
    }
    const w = viewSize.x;
    const h = viewSize.y;
    // A pixel of margin: a triangle's antialiased edge reaches into the next pixel.
    const left = Math.floor(((x0 + 1) / 2) * w) - 1;
    const bottom = Math.floor(((y0 + 1) / 2) * h) - 1;
    const right = Math.ceil(((x1 + 1) / 2) * w) + 1;
    const top = Math.ceil(((y1 + 1) / 2) * h) + 1;
    return right > left && top > bottom ? { x: left, y: bottom, w: right - left, h: top - bottom } : null;
  }

  function render(renderer: THREE.WebGLRenderer): void {
    const shadows = renderer.shadowMap;
    if (shadows.autoUpdate || !shadows.enabled) {
      viewCanvas = null;
      renderer.render(scene, camera);
      return;
    }
    renderer.getSize(viewSize);
    const canvas = { renderer, size: `${viewSize.x}x${viewSize.y}@${renderer.getPixelRatio()}` };
    const patchable =
      keepsPixels(renderer) && !viewWhole && viewCanvas !== null && viewCanvas.renderer === renderer && viewCanvas.size === canvas.size;
    const map = sun.shadow.map;
    if (shadowWhole || !map) {
      shadows.needsUpdate = true;
      if (map) map.scissorTest = false;
      renderer.render(scene, camera);
      shadowWhole = false;
      crewMoved = false;
      crewShadow = crewShadowRect();
      viewWhole = false;
      viewCanvas = canvas;
      crewView = crewViewRect(viewSize.x, viewSize.y);
      return;
    }
    let viewPatch: ShadowRect | null = null;
    if (crewMoved) {
      crewMoved = false;
      const now = crewShadowRect();
      const patch = unionRect(crewShadow, now);
      crewShadow = now;
      if (patch) {
        map.scissor.set(patch.x, patch.y, patch.w, patch.h);
        map.scissorTest = true;
        shadows.needsUpdate = true;
        for (const entry of placed.values()) {
          const near = entry.shadow !== null && overlaps(entry.shadow, patch);
          if (near !== entry.inPatch) {
            entry.inPatch = near;
            onLayer(entry.obj, SHADOW_PATCH_LAYER, near);
          }
        }
        sun.shadow.camera.layers.set(SHADOW_PATCH_LAYER);
      }
      const nowView = crewViewRect(viewSize.x, viewSize.y);
      viewPatch = unionRect(crewView, nowView);
      crewView = nowView;
      // The Dot was hidden and still is: the picture on the canvas stands.
      if (patchable && !viewPatch) {
        shadows.needsUpdate = false;
        map.scissorTest = false;
        sun.shadow.camera.layers.set(0);
        return;
      }
    } else if (patchable) return;
    if (patchable && viewPatch) {
      renderer.setScissor(viewPatch.x, viewPatch.y, viewPatch.w, viewPatch.h);
      renderer.setScissorTest(true);
      // Furniture that does not show inside the patch is left out.
      for (const entry of placed.values()) {
        const shows = entry.bounds !== null && overlapsRect(viewRectOfBox(entry.bounds), viewPatch);
        if (shows !== entry.inView) {
          entry.inView = shows;
          onLayer(entry.obj, VIEW_PATCH_LAYER, shows);
        }
      }
      camera.layers.set(VIEW_PATCH_LAYER);
    }
    renderer.render(scene, camera);
    renderer.setScissorTest(false);
    camera.layers.set(0);
    map.scissorTest = false;
    // Layer 0 alone: the whole drawings see what the view sees.
    sun.shadow.camera.layers.set(0);
    if (!patchable) {
      viewWhole = false;
      viewCanvas = canvas;
      crewView = crewViewRect(viewSize.x, viewSize.y);
    }
  }

  const ray = new THREE.Raycaster();
  function pickItem(u: number, v: number): string | null {
    scene.updateMatrixWorld();
    ray.setFromCamera(new THREE.Vector2(2 * u - 1, 1 - 2 * v), camera);
    for (const hit of ray.intersectObject(furniture, true)) {
      let o: THREE.Object3D | null = hit.object;
      let shown = true;
      while (o && o !== furniture) {
        if (!o.visible) shown = false;
        if (typeof o.userData.placementId === "string") {
          if (shown) return o.userData.placementId as string;
          break;
        }
        o = o.parent;
      }
    }
    return null;
  }

  function setAspect(next: number): void {
    if (!(next > 0) || Math.abs(next - aspect) < 0.0001) return;
    aspect = next;
    viewWhole = true;
    const f = roomFrustum(next);
    Object.assign(camera, { left: f.left, right: f.right, top: f.top, bottom: f.bottom });
    camera.updateProjectionMatrix();
  }

  relight();

  return {
    scene,
    camera,
    setRoom,
    setCrew,
    setLife,
    setEdit(next: EditMarks) {
      const changed = next.selectedId !== edit.selectedId || next.hiddenId !== edit.hiddenId || next.ghost !== edit.ghost;
      edit = next;
      if (changed) drawMarks();
    },
    setAspect,
    pickItem,
    setNight(flag: boolean) {
      if (flag === night) return;
      night = flag;
      relight();
    },
    render,
    dispose() {
      clearMarks();
      for (const l of pointLights) l.dispose();
      pointLights = [];
      if (crew) for (const g of crew.own) g.dispose();
      crew = null;
      geometries.dispose();
      for (const cache of [roomMats, ghostOk, ghostBad, crewMats]) cache.dispose();
      for (const m of shellMats) m.dispose();
      shellMats = [];
      for (const t of textures) t.dispose();
      textures = [];
      sun.shadow.map?.depthTexture?.dispose();
      sun.shadow.map?.dispose();
      sun.dispose();
      hemi.dispose();
      ambient.dispose();
      placed.clear();
      scene.clear();
    },
    stats() {
      return {
        geometries: geometries.size + markGeometries.length + (crew ? crew.own.length : 0),
        materials: roomMats.size + ghostOk.size + ghostBad.size + crewMats.size + shellMats.length + markMaterials.length,
        textures: textures.length,
        items: placed.size,
      };
    },
  };
}

const buildKey = (identity: DotIdentity) => `${identity.shape}|${identity.color}|${identity.acc}|${identity.look ?? ""}`;

export interface ThumbScene {
  scene: THREE.Scene;
  camera: THREE.OrthographicCamera;
  show(itemId: string): void;
  dispose(): void;
}

/** A single-item scene for the drawer's pictures. */
export function createThumbScene(aspect = THUMB_ASPECT): ThumbScene {
  const geometries = new GeometryCache();
  const materials = new MaterialCache();
  const scene = new THREE.Scene();
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.1, 40);
  const day = lightSetFor(false);
  const hemi = new THREE.HemisphereLight(day.hemiSky, day.hemiGround, 1.3);
  const ambient = new THREE.AmbientLight(0xffffff, 0.3);
  const sun = new THREE.DirectionalLight(day.sun, 2);
  sun.position.set(2, 4, 3);
  scene.add(hemi, ambient, sun);
  let shown: THREE.Object3D | null = null;

  function show(itemId: string): void {
    if (shown) scene.remove(shown);
    const model = buildFurniture(itemId, geometries, materials);
    scene.add(model);
    shown = model;
    materials.relight(false, day.sky);
    const def = furnitureDef(itemId);
    const dir =
      itemId === "telescope" ? new THREE.Vector3(1, 0.42, 0.18) : def?.kind === "wall" ? new THREE.Vector3(0.25, 0.12, 1) : new THREE.Vector3(VIEW_DIR.x, VIEW_DIR.y, VIEW_DIR.z);
    dir.normalize();
    model.updateMatrixWorld(true);
    const onlyAbove = itemId === "telescope" ? 0.42 : -Infinity;
    const points: THREE.Vector3[] = [];
    const v = new THREE.Vector3();
    model.traverse((o) => {
      if (!(o instanceof THREE.Mesh)) return;
      const pos = o.geometry.attributes.position;
      for (let i = 0; i < pos.count; i += 1) {
        v.fromBufferAttribute(pos, i).applyMatrix4(o.matrixWorld);
        if (v.y >= onlyAbove) points.push(v.clone());
      }
    });
    const bounds = new THREE.Box3().setFromPoints(points.length > 0 ? points : [new THREE.Vector3()]);
    const centre = bounds.getCenter(new THREE.Vector3());
    camera.position.copy(centre).addScaledVector(dir, 10);
    camera.up.set(0, 1, 0);
    camera.lookAt(centre);
    camera.updateMatrixWorld();
    const view = camera.matrixWorldInverse;
    let minX = Infinity;
    let maxX = -Infinity;
    let minY = Infinity;
    let maxY = -Infinity;
    for (const p of points) {
      p.applyMatrix4(view);
      minX = Math.min(minX, p.x);
      maxX = Math.max(maxX, p.x);
      minY = Math.min(minY, p.y);
      maxY = Math.max(maxY, p.y);
    }
    if (points.length === 0) [minX, maxX, minY, maxY] = [-0.1, 0.1, -0.1, 0.1];
    const cx = (minX + maxX) / 2;
    const cy = (minY + maxY) / 2;
    let hw = Math.max(0.1, ((maxX - minX) / 2) * 1.08);
    let hh = Math.max(0.1, ((maxY - minY) / 2) * 1.08);
    if (hw / hh < aspect) hw = hh * aspect;
    else hh = hw / aspect;
    Object.assign(camera, { left: cx - hw, right: cx + hw, top: cy + hh, bottom: cy - hh });
    camera.updateProjectionMatrix();
  }

  return {
    scene,
    camera,
    show,
    dispose() {
      geometries.dispose();
      materials.dispose();
      sun.dispose();
      hemi.dispose();
      ambient.dispose();
      scene.clear();
    },
  };
}
