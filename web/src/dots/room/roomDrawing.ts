import * as THREE from "three";
import type { DotFigure } from "./dotFigure";
import { boxViewRect, keepsPixels, onLayer, overlaps, SHADOW_PATCH_LAYER, unionRect, VIEW_PATCH_LAYER, type PixelRect } from "./patches";
import type { FurnitureLayer } from "./placedFurniture";
import type { RoomLights } from "./roomLights";

/*
 * Draws the room's frames. The shadow map is drawn whole only when something
 * that stands still changed; while only the Dot moves, just the patch it left
 * and the patch it covers now are drawn again (everything in them, so the
 * result is the same as a whole drawing). On a canvas that keeps its pixels
 * the view is drawn whole only when something besides the Dot changed (or
 * the canvas did); while only the Dot moves, just the part of the view it
 * and its shadow left and the part they cover now are drawn again, with
 * everything in it.
 */

export interface RoomDrawing {
  /** Something that casts shadows changed: the next frame draws the whole shadow map. */
  shadowChanged(): void;
  /** Something besides the Dot changed: the next frame draws the whole view. */
  viewChanged(): void;
  /** The Dot moved, showed or hid: the next frame draws its patches. */
  dotMoved(): void;
  render(renderer: THREE.WebGLRenderer): void;
}

interface Parts {
  scene: THREE.Scene;
  camera: THREE.OrthographicCamera;
  lights: RoomLights;
  shadowSize: number;
  furniture: FurnitureLayer;
  dot: DotFigure;
}

export function createRoomDrawing({ scene, camera, lights, shadowSize, furniture, dot }: Parts): RoomDrawing {
  const { sun, sunDir } = lights;
  let shadowWhole = true;
  let crewShadow: PixelRect | null = null;
  let crewMoved = false;
  let viewWhole = true;
  let viewCanvas: { renderer: THREE.WebGLRenderer; size: string } | null = null;
  let crewView: PixelRect | null = null;
  const viewSize = new THREE.Vector2();
  const corner = new THREE.Vector3();

  const dotView = () => dot.viewRect(camera, sunDir, viewSize.x, viewSize.y);

  /** Draws the shadow map and the view whole, and remembers what the canvas shows. */
  function renderWhole(renderer: THREE.WebGLRenderer, map: THREE.RenderTarget | null, canvas: typeof viewCanvas): void {
    renderer.shadowMap.needsUpdate = true;
    if (map) map.scissorTest = false;
    renderer.render(scene, camera);
    shadowWhole = false;
    crewMoved = false;
    crewShadow = dot.shadowRect(sun.shadow.matrix, shadowSize);
    viewWhole = false;
    viewCanvas = canvas;
    crewView = dotView();
  }

  /** Sets the map's scissor to the Dot's shadow patch, with only what can cast into it on the patch layer. */
  function aimShadowPatch(renderer: THREE.WebGLRenderer, map: THREE.RenderTarget): void {
    const now = dot.shadowRect(sun.shadow.matrix, shadowSize);
    const patch = unionRect(crewShadow, now);
    crewShadow = now;
    if (!patch) return;
    map.scissor.set(patch.x, patch.y, patch.w, patch.h);
    map.scissorTest = true;
    renderer.shadowMap.needsUpdate = true;
    for (const entry of furniture.placed.values()) {
      const near = entry.shadow !== null && overlaps(entry.shadow, patch);
      if (near !== entry.inPatch) {
        entry.inPatch = near;
        onLayer(entry.obj, SHADOW_PATCH_LAYER, near);
      }
    }
    sun.shadow.camera.layers.set(SHADOW_PATCH_LAYER);
  }

  /** Sets the view's scissor to a patch, with only the furniture that shows inside it on the patch layer. */
  function aimViewPatch(renderer: THREE.WebGLRenderer, patch: PixelRect): void {
    renderer.setScissor(patch.x, patch.y, patch.w, patch.h);
    renderer.setScissorTest(true);
    for (const entry of furniture.placed.values()) {
      const shown = entry.bounds !== null ? boxViewRect(entry.bounds, camera, viewSize.x, viewSize.y, corner) : null;
      const shows = shown !== null && overlaps(shown, patch);
      if (shows !== entry.inView) {
        entry.inView = shows;
        onLayer(entry.obj, VIEW_PATCH_LAYER, shows);
      }
    }
    camera.layers.set(VIEW_PATCH_LAYER);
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
      renderWhole(renderer, map, canvas);
      return;
    }
    let viewPatch: PixelRect | null = null;
    if (crewMoved) {
      crewMoved = false;
      aimShadowPatch(renderer, map);
      const nowView = dotView();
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
    if (patchable && viewPatch) aimViewPatch(renderer, viewPatch);
    renderer.render(scene, camera);
    renderer.setScissorTest(false);
    camera.layers.set(0);
    map.scissorTest = false;
    // Layer 0 alone: the whole drawings see what the view sees.
    sun.shadow.camera.layers.set(0);
    if (!patchable) {
      viewWhole = false;
      viewCanvas = canvas;
      crewView = dotView();
    }
  }

  return {
    shadowChanged: () => {
      shadowWhole = true;
    },
    viewChanged: () => {
      viewWhole = true;
    },
    dotMoved: () => {
      crewMoved = true;
    },
    render,
  };
}
