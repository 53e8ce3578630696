import * as THREE from "three";
import { furnitureDef } from "./catalog";
import { footprintOf, isWallPlacement, rotationOf, type Placement } from "./layout";
import { buildFurniture } from "./furniture";
import type { GeometryCache, MaterialCache } from "./kit";
import type { LightSource } from "./lighting";
import { onLayer, SHADOW_PATCH_LAYER, shadowRectOf, standStill, VIEW_PATCH_LAYER, type PixelRect } from "./patches";
import type { PlacedLightSource } from "./roomLights";
import { CELL_SIZE, gridToWorld, WALL_ROW_BASE, WALL_ROW_HEIGHT } from "./view";

/*
 * The furniture of a layout in the room: one object per visible placement,
 * kept while its placement stays the same, moved when only the place
 * changed, built anew only for another item.
 */

export interface Placed {
  obj: THREE.Group;
  sig: string;
  item: string;
  /** Where the object's shadow can fall on the shadow map. */
  shadow: PixelRect | null;
  /** Whether its meshes are on the shadow's patch layer now. */
  inPatch: boolean;
  /** Its world bounds, and whether its meshes are on the view's patch layer now. */
  bounds: THREE.Box3 | null;
  inView: boolean;
}

export interface FurnitureLayer {
  group: THREE.Group;
  placed: ReadonlyMap<string, Placed>;
  /** Brings the objects in line with the visible placements. */
  sync(visible: readonly Placement[]): void;
  /** The lamps of the visible placements, in their order. */
  lightSources(visible: readonly Placement[]): PlacedLightSource[];
  dispose(): void;
}

const signatureOf = (p: Placement): string =>
  isWallPlacement(p) ? `${p.item}|${p.wall}${p.pos},${p.h}` : `${p.item}|${p.x},${p.y},${rotationOf(p)}`;

/** Stands a model where its placement says. */
export function place(obj: THREE.Object3D, p: Placement): void {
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

/** A new model of an item; rugs and see-through parts cast no shadow. */
function buildPlaced(item: string, geometries: GeometryCache, materials: MaterialCache): THREE.Group {
  const obj = buildFurniture(item, geometries, materials);
  const flat = furnitureDef(item)?.kind === "flat";
  obj.traverse((o) => {
    if (!(o instanceof THREE.Mesh)) return;
    const transparent = (o.material as THREE.Material).transparent;
    o.castShadow = !transparent && !flat;
    o.receiveShadow = !transparent;
  });
  standStill(obj);
  return obj;
}

/** `sun` casts the shadows whose map the objects' shadow rectangles are worked out on. */
export function createFurnitureLayer(
  geometries: GeometryCache,
  materials: MaterialCache,
  sun: THREE.DirectionalLight,
  shadowSize: number,
): FurnitureLayer {
  const group = new THREE.Group();
  group.name = "furniture";
  standStill(group);
  const placed = new Map<string, Placed>();

  function sync(visible: readonly Placement[]): void {
    const keep = new Set<string>();
    for (const p of visible) {
      keep.add(p.id);
      const sig = signatureOf(p);
      const entry = placed.get(p.id);
      if (entry && entry.sig === sig) continue;
      let obj: THREE.Group;
      if (entry && entry.item === p.item) obj = entry.obj;
      else {
        if (entry) group.remove(entry.obj);
        obj = buildPlaced(p.item, geometries, materials);
        group.add(obj);
      }
      obj.userData.placementId = p.id;
      place(obj, p);
      obj.updateMatrix();
      obj.updateMatrixWorld(true);
      const bounds = new THREE.Box3().setFromObject(obj);
      const shadow = bounds.isEmpty() ? null : shadowRectOf(bounds, sun.shadow.matrix, shadowSize);
      placed.set(p.id, { obj, sig, item: p.item, shadow, inPatch: false, bounds: bounds.isEmpty() ? null : bounds, inView: false });
      onLayer(obj, SHADOW_PATCH_LAYER, false);
      onLayer(obj, VIEW_PATCH_LAYER, false);
    }
    for (const [id, entry] of placed) {
      if (keep.has(id)) continue;
      group.remove(entry.obj);
      placed.delete(id);
    }
  }

  function lightSources(visible: readonly Placement[]): PlacedLightSource[] {
    const out: PlacedLightSource[] = [];
    for (const p of visible) {
      const entry = placed.get(p.id);
      if (!entry) continue;
      for (const source of entry.obj.userData.lights as LightSource[]) out.push({ source, obj: entry.obj });
    }
    return out;
  }

  return { group, placed, sync, lightSources, dispose: () => placed.clear() };
}
