import * as THREE from "three";
import { furnitureDef } from "./catalog";
import { footprintOf, isWallPlacement, ROOM_CELLS, type Placement } from "./layout";
import { buildFurniture } from "./furniture";
import type { Ghost } from "./ghost";
import type { GeometryCache, MaterialCache } from "./kit";
import { onLayer, VIEW_PATCH_LAYER } from "./patches";
import { place, type Placed } from "./placedFurniture";
import { CELL_SIZE, gridToWorld, WALL_ROW_BASE, WALL_ROW_HEIGHT } from "./view";

/*
 * The decorating editor's marks over the room: the carried item's ghost
 * with its cell marks, and the selected item's marks and edge box. Marks
 * ignore depth and are drawn over the room.
 */

export interface EditMarks {
  ghost: Ghost | null;
  selectedId: string | null;
  hiddenId: string | null;
}

export interface MarksLayer {
  group: THREE.Group;
  /** Draws the marks afresh; `placed` and `visible` are the furniture in the room now. */
  draw(edit: EditMarks, placed: ReadonlyMap<string, Placed>, visible: readonly Placement[]): void;
  geometryCount(): number;
  materialCount(): number;
  clear(): void;
}

/** `ghostOk` and `ghostBad` are the see-through materials of a ghost that fits and one that does not. */
export function createMarks(geometries: GeometryCache, ghostOk: MaterialCache, ghostBad: MaterialCache): MarksLayer {
  const group = new THREE.Group();
  group.name = "marks";
  group.renderOrder = 10;
  let markGeometries: THREE.BufferGeometry[] = [];
  let markMaterials: THREE.Material[] = [];

  function clear(): void {
    group.clear();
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
        group.add(m);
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
        group.add(m);
      }
    }
  }

  function ghostMarks(ghost: Ghost): void {
    cellMarks(ghost.p, markMaterial(ghost.ok ? "#3ccf7f" : "#ff4d4d", ghost.ok ? 0.55 : 0.62));
    const copy = buildFurniture(ghost.p.item, geometries, ghost.ok ? ghostOk : ghostBad);
    place(copy, ghost.p);
    copy.name = "ghost";
    copy.traverse((o) => {
      o.renderOrder = 11;
    });
    group.add(copy);
  }

  function selectionMarks(p: Placement, obj: THREE.Object3D): void {
    cellMarks(p, markMaterial("#ffb547", 0.4));
    obj.updateMatrixWorld(true);
    const bounds = new THREE.Box3().setFromObject(obj).expandByScalar(0.02);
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
    group.add(outline);
  }

  return {
    group,
    draw(edit, placed, visible) {
      clear();
      if (edit.ghost) ghostMarks(edit.ghost);
      const selected = edit.selectedId !== null ? placed.get(edit.selectedId) : undefined;
      const selectedPlacement = visible.find((p) => p.id === edit.selectedId);
      if (selected && selectedPlacement && selected.obj.visible) selectionMarks(selectedPlacement, selected.obj);
      onLayer(group, VIEW_PATCH_LAYER, true);
    },
    geometryCount: () => markGeometries.length,
    materialCount: () => markMaterials.length,
    clear,
  };
}
