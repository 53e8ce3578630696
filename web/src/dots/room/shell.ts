import * as THREE from "three";
import { DEFAULT_FLOOR, DEFAULT_WALLPAPER, floorDef, wallpaperDef } from "./catalog";
import type { GeometryCache } from "./kit";
import { onLayer, SHADOW_PATCH_LAYER, standStill, VIEW_PATCH_LAYER } from "./patches";
import { surfacePixels, TEXTURE_SIZE } from "./texture";
import { FLOOR_THICKNESS, ROOM_SIZE, WALL_HEIGHT, WALL_THICKNESS } from "./view";

/*
 * The room itself: the floor slab, the floor, the two walls with their
 * trims, built once per scene; only the wallpaper and floor textures and the
 * slabs' tints change with the layout.
 */

export interface RoomShell {
  group: THREE.Group;
  /** Shows a wallpaper and a floor covering; rebuilds the textures only when the pair changed. */
  setSurfaces(wall: string, floor: string): void;
  materialCount(): number;
  textureCount(): number;
  dispose(): void;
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

/** Builds the shell; `patch` gives every material the shader code the room's materials share. */
export function buildShell(geometries: GeometryCache, patch: (m: THREE.MeshStandardMaterial) => void): RoomShell {
  const group = new THREE.Group();
  group.name = "shell";
  const box = (w: number, h: number, d: number) => geometries.get(`shellbox|${w}|${h}|${d}`, () => new THREE.BoxGeometry(w, h, d));
  const plane = (w: number, h: number) => geometries.get(`shellplane|${w}|${h}`, () => new THREE.PlaneGeometry(w, h));
  const slabFloor = new THREE.MeshStandardMaterial({ roughness: 0.85 });
  const slabWall = new THREE.MeshStandardMaterial({ roughness: 0.9 });
  const floorMat = new THREE.MeshStandardMaterial({ roughness: 0.82 });
  const wallMatL = new THREE.MeshStandardMaterial({ roughness: 0.9 });
  const wallMatR = new THREE.MeshStandardMaterial({ roughness: 0.9 });
  const trimMat = new THREE.MeshStandardMaterial({ color: "#f3ebdf", roughness: 0.7 });
  let materials: THREE.MeshStandardMaterial[] = [slabFloor, slabWall, floorMat, wallMatL, wallMatR, trimMat];
  for (const m of materials) patch(m);
  const mesh = (g: THREE.BufferGeometry, m: THREE.Material, x: number, y: number, z: number, ry = 0, rx = 0) => {
    const o = new THREE.Mesh(g, m);
    o.position.set(x, y, z);
    o.rotation.set(rx, ry, 0);
    group.add(o);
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
  onLayer(group, SHADOW_PATCH_LAYER, true);
  onLayer(group, VIEW_PATCH_LAYER, true);
  standStill(group);

  let textures: THREE.Texture[] = [];
  let surfaces = "";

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

  return {
    group,
    setSurfaces,
    materialCount: () => materials.length,
    textureCount: () => textures.length,
    dispose() {
      for (const m of materials) m.dispose();
      materials = [];
      for (const t of textures) t.dispose();
      textures = [];
    },
  };
}
