import * as THREE from "three";

/*
 * Drawing only what changed. While just the Dot moves, a frame draws again
 * only the patch of the shadow map and of the view that it left and the one
 * it covers now, with everything that shows in them, so the picture is the
 * same as a whole drawing. Here: the layers those partial drawings look at
 * and the pixel rectangles a world box can reach.
 */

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

export function onLayer(root: THREE.Object3D, layer: number, on: boolean): void {
  root.traverse((o) => {
    if (on) o.layers.enable(layer);
    else o.layers.disable(layer);
  });
}

/**
 * Stops three.js working out the local matrices of a subtree on every
 * frame: the shell and the furniture stand still between layout changes,
 * and each frame would otherwise compose a matrix for each of their
 * hundreds of parts. Whoever moves one afterwards calls `updateMatrix`.
 */
export function standStill(root: THREE.Object3D): void {
  root.traverse((o) => {
    o.updateMatrix();
    o.matrixAutoUpdate = false;
  });
}

/** Pixels of a shadow map or of the view, from the bottom left as the renderer's scissor takes them. */
export interface PixelRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const overlaps = (a: PixelRect, b: PixelRect) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/** The smallest rectangle holding both (either may be missing). */
export function unionRect(a: PixelRect | null, b: PixelRect | null): PixelRect | null {
  if (!a) return b;
  if (!b) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

/** Pixels of margin around a patch of the shadow map, for triangles that only graze its edge. */
const SHADOW_PATCH_MARGIN = 2;

/**
 * The pixels of a square shadow map of `size` that a world box can fall on:
 * its corners carried by the shadow matrix (world to map coordinates 0..1),
 * grown by a small margin, clipped to the map; null when nothing is left.
 */
export function shadowRectOf(box: THREE.Box3, shadowMatrix: THREE.Matrix4, size: number, scratch = new THREE.Vector3()): PixelRect | null {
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
 * The view's pixels that a world box and its shadow can cover: the box's
 * corners and the points where the sun's rays through them reach the
 * floor, seen by the camera. Whatever the shadow falls on (floor, wall or
 * furniture) lies on those rays between the box and the floor.
 */
export function viewRectOf(
  box: THREE.Box3,
  camera: THREE.Camera,
  sunDir: THREE.Vector3,
  width: number,
  height: number,
  scratch = new THREE.Vector3(),
): PixelRect | null {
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

/** Where a world box itself shows in the view, in the same pixels (null when it does not). */
export function boxViewRect(box: THREE.Box3, camera: THREE.Camera, width: number, height: number, scratch = new THREE.Vector3()): PixelRect | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let i = 0; i < 8; i += 1) {
    scratch.set(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z).project(camera);
    x0 = Math.min(x0, scratch.x);
    y0 = Math.min(y0, scratch.y);
    x1 = Math.max(x1, scratch.x);
    y1 = Math.max(y1, scratch.y);
  }
  // A pixel of margin: a triangle's antialiased edge reaches into the next pixel.
  const left = Math.floor(((x0 + 1) / 2) * width) - 1;
  const bottom = Math.floor(((y0 + 1) / 2) * height) - 1;
  const right = Math.ceil(((x1 + 1) / 2) * width) + 1;
  const top = Math.ceil(((y1 + 1) / 2) * height) + 1;
  return right > left && top > bottom ? { x: left, y: bottom, w: right - left, h: top - bottom } : null;
}

/** Whether a renderer's canvas keeps its pixels between frames (then a frame may draw only what changed). */
const keepsPixelsCache = new WeakMap<THREE.WebGLRenderer, boolean>();
export function keepsPixels(renderer: THREE.WebGLRenderer): boolean {
  let keeps = keepsPixelsCache.get(renderer);
  if (keeps === undefined) {
    keeps = renderer.getContext().getContextAttributes()?.preserveDrawingBuffer === true;
    keepsPixelsCache.set(renderer, keeps);
  }
  return keeps;
}
