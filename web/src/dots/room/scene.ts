import * as THREE from "three";
import type { OwnedSet } from "./catalog";
import { visibleItems, visibleSurfaces, type Placement, type RoomLayout } from "./layout";
import type { RoomLife } from "./life";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { createDotFigure } from "./dotFigure";
import { GeometryCache, MaterialCache } from "./kit";
import { lightSetFor } from "./lighting";
import { createMarks, type EditMarks } from "./marks";
import { createFurnitureLayer } from "./placedFurniture";
import { createRoomDrawing } from "./roomDrawing";
import { createRoomLights, unlit } from "./roomLights";
import { buildShell } from "./shell";
import { CAMERA_DISTANCE, ROOM_ASPECT, roomFrustum, VIEW_DIR } from "./view";

/*
 * The room's 3D scene, put together from its layers: the shell (shell.ts),
 * the furniture (placedFurniture.ts), the lights (roomLights.ts), the Dot
 * (dotFigure.ts) and the editor's marks (marks.ts); roomDrawing.ts draws its
 * frames. Loaded on demand together with three.js; nothing here runs until a
 * room is first shown.
 */

export { createThumbScene, THUMB_ASPECT, type ThumbScene } from "./thumbScene";
export type { EditMarks } from "./marks";

export interface RoomSceneOptions {
  night?: boolean;
  shadowSize?: number;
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
  // The room scene says when its shadow map needs drawing (see roomDrawing.ts).
  renderer.shadowMap.autoUpdate = false;
}

function roomCamera(): THREE.OrthographicCamera {
  const frustum = roomFrustum(ROOM_ASPECT);
  const camera = new THREE.OrthographicCamera(frustum.left, frustum.right, frustum.top, frustum.bottom, 0.1, 80);
  camera.position.set(VIEW_DIR.x * CAMERA_DISTANCE, VIEW_DIR.y * CAMERA_DISTANCE, VIEW_DIR.z * CAMERA_DISTANCE);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  return camera;
}

/** The first visible object with a placement id that a ray from the camera through (u, v) meets. */
function pickOn(furniture: THREE.Group, camera: THREE.Camera, u: number, v: number, ray = new THREE.Raycaster()): string | null {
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

export function createRoomScene(options: RoomSceneOptions = {}): RoomScene {
  let night = options.night === true;
  const shadowSize = Math.min(2048, options.shadowSize ?? 2048);
  // One geometry cache for every layer; the Dot keeps its own materials.
  const geometries = new GeometryCache();
  const roomMats = new MaterialCache({}, unlit);
  const ghostOk = new MaterialCache({ ghostTint: "#2fbf71" }, unlit);
  const ghostBad = new MaterialCache({ ghostTint: "#ff3b3b" }, unlit);

  const scene = new THREE.Scene();
  // The scene's own matrix never changes; updating it each frame would make
  // every matrix below it be worked out again.
  scene.matrixAutoUpdate = false;
  const camera = roomCamera();
  let aspect = ROOM_ASPECT;
  const lights = createRoomLights(scene, shadowSize);
  const shell = buildShell(geometries, unlit);
  const furniture = createFurnitureLayer(geometries, roomMats, lights.sun, shadowSize);
  const marks = createMarks(geometries, ghostOk, ghostBad);
  scene.add(shell.group, furniture.group, marks.group);
  marks.group.matrixAutoUpdate = false;
  const dot = createDotFigure(scene, geometries);
  const drawing = createRoomDrawing({ scene, camera, lights, shadowSize, furniture, dot });

  let visible: Placement[] = [];
  let edit: EditMarks = { ghost: null, selectedId: null, hiddenId: null };
  let hiddenShown: string | null = null;
  const ray = new THREE.Raycaster();

  function relight(): void {
    drawing.viewChanged();
    const set = lightSetFor(night);
    lights.apply(set);
    dot.relight(set, night);
    roomMats.relight(night, set.sky);
    lights.placeLamps(furniture.lightSources(visible), night);
  }

  function drawMarks(): void {
    drawing.viewChanged();
    for (const [id, entry] of furniture.placed) entry.obj.visible = id !== edit.hiddenId;
    // A carried item's shadow goes with it.
    if (edit.hiddenId !== hiddenShown) {
      hiddenShown = edit.hiddenId;
      drawing.shadowChanged();
    }
    marks.draw(edit, furniture.placed, visible);
  }

  function setRoom(layout: RoomLayout, owned: OwnedSet): void {
    const { wall, floor } = visibleSurfaces(layout, owned);
    shell.setSurfaces(wall, floor);
    visible = visibleItems(layout, owned);
    furniture.sync(visible);
    drawing.shadowChanged();
    relight();
    drawMarks();
  }

  function setCrew(identity: DotIdentity, state: DotState): void {
    const { rebuilt, changed } = dot.set(identity, state, night);
    if (rebuilt) drawing.viewChanged();
    if (changed) drawing.dotMoved();
  }

  function setAspect(next: number): void {
    if (!(next > 0) || Math.abs(next - aspect) < 0.0001) return;
    aspect = next;
    drawing.viewChanged();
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
    setLife(life) {
      if (dot.setLife(life)) drawing.dotMoved();
    },
    setEdit(next) {
      const changed = next.selectedId !== edit.selectedId || next.hiddenId !== edit.hiddenId || next.ghost !== edit.ghost;
      edit = next;
      if (changed) drawMarks();
    },
    setAspect,
    pickItem(u, v) {
      scene.updateMatrixWorld();
      return pickOn(furniture.group, camera, u, v, ray);
    },
    setNight(flag) {
      if (flag === night) return;
      night = flag;
      relight();
    },
    render: drawing.render,
    dispose() {
      marks.clear();
      dot.dispose();
      lights.dispose();
      geometries.dispose();
      for (const cache of [roomMats, ghostOk, ghostBad]) cache.dispose();
      shell.dispose();
      furniture.dispose();
      scene.clear();
    },
    stats: () => ({
      geometries: geometries.size + marks.geometryCount() + dot.geometryCount(),
      materials: roomMats.size + ghostOk.size + ghostBad.size + dot.materialCount() + shell.materialCount() + marks.materialCount(),
      textures: shell.textureCount(),
      items: furniture.placed.size,
    }),
  };
}
