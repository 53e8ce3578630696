import * as THREE from "three";
import { nightLightPicks, type LightSet, type LightSource } from "./lighting";
import { VIEW_PATCH_LAYER } from "./patches";

/*
 * The room's lights: the sky's hemisphere light, a white ambient light, the
 * sun that casts the shadows, and by night the lamps of the furniture as
 * point lights. Also the light code every standard material of the room
 * carries: the Dot's self-light and rim light.
 */

export interface LiftUniforms {
  crewLift: { value: number };
  crewRim: { value: THREE.Color };
}

export const crewUniforms = (): LiftUniforms => ({ crewLift: { value: 0 }, crewRim: { value: new THREE.Color(0, 0, 0) } });

/**
 * The Dot's self-light and rim light, added after the usual lighting. Every
 * standard material of the room carries the same code (the room's own with
 * both at zero, which adds nothing) so that the Dot and the furniture share
 * shader programs: each program is compiled once instead of once per owner,
 * which is most of the first frame's time on a software renderer.
 */
export function patchLift(m: THREE.MeshStandardMaterial, uniforms: LiftUniforms): void {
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
export const unlit = (m: THREE.MeshStandardMaterial) => patchLift(m, NO_LIFT);

/** A lamp of the furniture and the object that carries it into the room. */
export interface PlacedLightSource {
  source: LightSource;
  obj: THREE.Object3D;
}

export interface RoomLights {
  sun: THREE.DirectionalLight;
  /** The direction the sun's rays travel. */
  sunDir: THREE.Vector3;
  /** Applies a light set to the hemisphere, ambient and sun lights. */
  apply(set: Readonly<LightSet>): void;
  /** Replaces the point lights: by night the brightest lamps of `sources`, by day none. */
  placeLamps(sources: readonly PlacedLightSource[], night: boolean): void;
  dispose(): void;
}

export function createRoomLights(scene: THREE.Scene, shadowSize: number): RoomLights {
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
  let lamps: THREE.PointLight[] = [];

  function placeLamps(sources: readonly PlacedLightSource[], night: boolean): void {
    for (const l of lamps) {
      scene.remove(l);
      l.dispose();
    }
    lamps = [];
    for (const { source, obj } of nightLightPicks(sources, night)) {
      const light = new THREE.PointLight(source.color, source.intensity, source.distance, 1.6);
      light.castShadow = false;
      obj.updateMatrixWorld(true);
      light.position.set(source.at[0], source.at[1], source.at[2]).applyMatrix4(obj.matrixWorld);
      light.userData.source = source;
      light.layers.enable(VIEW_PATCH_LAYER);
      scene.add(light);
      lamps.push(light);
    }
  }

  return {
    sun,
    sunDir,
    apply(set) {
      hemi.color.set(set.hemiSky);
      hemi.groundColor.set(set.hemiGround);
      hemi.intensity = set.hemi;
      ambient.intensity = set.amb;
      sun.color.set(set.sun);
      sun.intensity = set.sunI;
    },
    placeLamps,
    dispose() {
      for (const l of lamps) l.dispose();
      lamps = [];
      sun.shadow.map?.depthTexture?.dispose();
      sun.shadow.map?.dispose();
      sun.dispose();
      hemi.dispose();
      ambient.dispose();
    },
  };
}
