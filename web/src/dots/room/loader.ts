import type * as THREE from "three";
import type { createRoomScene, createThumbScene, prepareRenderer } from "./scene";

/*
 * The room's 3D code loads only when a room is first shown: three.js and the
 * scene module arrive together, as one promise the stage and the thumbnail
 * runner share.
 */

export interface RendererOptions {
  canvas: HTMLCanvasElement;
  antialias: boolean;
  alpha: boolean;
  powerPreference?: "low-power";
  preserveDrawingBuffer?: boolean;
}

export interface Room3d {
  createRenderer(options: RendererOptions): THREE.WebGLRenderer;
  prepareRenderer: typeof prepareRenderer;
  createRoomScene: typeof createRoomScene;
  createThumbScene: typeof createThumbScene;
}

let loading: Promise<Room3d> | null = null;

export function loadRoom3d(): Promise<Room3d> {
  loading ??= Promise.all([import("three"), import("./scene")]).then(([three, scene]) => ({
    createRenderer: (options: RendererOptions) => new three.WebGLRenderer(options),
    prepareRenderer: scene.prepareRenderer,
    createRoomScene: scene.createRoomScene,
    createThumbScene: scene.createThumbScene,
  }));
  // A failed load may be tried again (the retry button).
  loading.catch(() => {
    loading = null;
  });
  return loading;
}

/** True when the browser has a WebGL2 context class and a fresh canvas yields a "webgl2" context. */
export function supportsWebGL2(): boolean {
  try {
    if (typeof WebGL2RenderingContext === "undefined" || typeof document === "undefined") return false;
    return document.createElement("canvas").getContext("webgl2") !== null;
  } catch {
    return false;
  }
}
