import * as THREE from "three";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import type { RoomLife } from "./life";
import { buildCrew, poseCrew, type CrewFigure } from "./crew";
import { drawFace } from "./crewFace";
import { MaterialCache, type GeometryCache } from "./kit";
import { lightSetFor, type LightSet } from "./lighting";
import { onLayer, SHADOW_PATCH_LAYER, shadowRectOf, VIEW_PATCH_LAYER, viewRectOf, type PixelRect } from "./patches";
import { crewUniforms, patchLift } from "./roomLights";

/*
 * The Dot in the room: its figure, rebuilt only for another body, colour,
 * accessory or look; its face, redrawn for another state; its pose from the
 * life; and the part of the shadow map and of the view it covers.
 */

export interface DotFigure {
  /** Shows an identity in a state; says whether the figure was built anew or only its face changed. */
  set(identity: DotIdentity, state: DotState, night: boolean): { rebuilt: boolean; changed: boolean };
  /** Poses the figure from a life (none hides it); false when nothing changed. */
  setLife(life: RoomLife | null): boolean;
  /** The shadow map's pixels its bounding box can fall on, or null when it casts nothing. */
  shadowRect(shadowMatrix: THREE.Matrix4, size: number): PixelRect | null;
  /** The view's pixels it and its shadow can cover on a canvas of `width` × `height` pixels. */
  viewRect(camera: THREE.Camera, sunDir: THREE.Vector3, width: number, height: number): PixelRect | null;
  relight(set: Readonly<LightSet>, night: boolean): void;
  geometryCount(): number;
  materialCount(): number;
  dispose(): void;
}

const buildKey = (identity: DotIdentity) => `${identity.shape}|${identity.color}|${identity.acc}|${identity.look ?? ""}`;

export function createDotFigure(scene: THREE.Scene, geometries: GeometryCache): DotFigure {
  const uniforms = crewUniforms();
  const materials = new MaterialCache({}, (m) => patchLift(m, uniforms));
  let crew: CrewFigure | null = null;
  let crewState: DotState | null = null;
  let crewIdentity: DotIdentity | null = null;
  let lastLife: RoomLife | null = null;
  const box = new THREE.Box3();
  const corner = new THREE.Vector3();

  function set(identity: DotIdentity, state: DotState, night: boolean): { rebuilt: boolean; changed: boolean } {
    let rebuilt = false;
    let changed = false;
    if (!crew || crew.key !== buildKey(identity)) {
      if (crew) {
        scene.remove(crew.root);
        for (const g of crew.own) g.dispose();
      }
      crew = buildCrew(identity, geometries, materials);
      rebuilt = true;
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
      drawFace(crew, identity, state, geometries, materials);
      // The new face is part of every patch of the view.
      onLayer(crew.root, VIEW_PATCH_LAYER, true);
      crewState = state;
      crewIdentity = identity;
      changed = true;
    }
    materials.relight(night, lightSetFor(night).sky);
    return { rebuilt, changed };
  }

  /** Its world bounds while it shows, else null. */
  function bounds(): THREE.Box3 | null {
    if (!crew || !crew.root.visible) return null;
    box.setFromObject(crew.root);
    return box.isEmpty() ? null : box;
  }

  return {
    set,
    setLife(life) {
      if (!crew) return false;
      if (life === lastLife && crew.root.visible === (life !== null)) return false;
      lastLife = life;
      crew.root.visible = life !== null;
      if (life) poseCrew(crew, life);
      return true;
    },
    shadowRect(shadowMatrix, size) {
      const b = bounds();
      return b ? shadowRectOf(b, shadowMatrix, size, corner) : null;
    },
    viewRect(camera, sunDir, width, height) {
      const b = bounds();
      return b ? viewRectOf(b, camera, sunDir, width, height, corner) : null;
    },
    relight(lights, night) {
      uniforms.crewLift.value = lights.crewLift;
      uniforms.crewRim.value.set(lights.crewRim);
      materials.relight(night, lights.sky);
    },
    geometryCount: () => (crew ? crew.own.length : 0),
    materialCount: () => materials.size,
    dispose() {
      if (crew) for (const g of crew.own) g.dispose();
      crew = null;
      materials.dispose();
    },
  };
}
