import * as THREE from "three";
import { furnitureDef } from "./catalog";
import { buildFurniture } from "./furniture";
import { GeometryCache, MaterialCache } from "./kit";
import { lightSetFor } from "./lighting";
import { VIEW_DIR } from "./view";

/*
 * Single furniture pictures for the shop's cards: one model at a time,
 * lit by day and framed to fill the card.
 */

export const THUMB_ASPECT = 112 / 96;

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
