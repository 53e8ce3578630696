import * as THREE from "three";
import { defaultIdentity, validateIdentity, type DotIdentity } from "../identity";
import { bodyGeometry, lookOf, paint, type Dims } from "./crewBody";
import { SHAPES } from "./crewShapes";
import { accessory, hairPieces } from "./crewWear";
import type { RoomLife } from "./life";
import { gridToWorld } from "./view";
import type { GeometryCache, MaterialCache } from "./kit";
import { Kit } from "./kit";

/*
 * The Dot as a soft plush figure: a sphere pressed into the outline of its
 * body shape, painted with vertex colours for hair and clothes, with a face
 * that follows its state and limbs that follow its pose.
 */

export interface CrewFigure {
  root: THREE.Group;
  body: THREE.Group;
  face: THREE.Group;
  feet: [THREE.Object3D, THREE.Object3D];
  arms: [THREE.Object3D, THREE.Object3D];
  dims: Dims;
  key: string;
  /** Geometries made for this figure alone (the body); released with it. */
  own: THREE.BufferGeometry[];
}

/** Builds the figure of an identity (an invalid one is drawn as the default Dot). */
export function buildCrew(identity: DotIdentity, geometries: GeometryCache, materials: MaterialCache): CrewFigure {
  const valid = validateIdentity(identity) ?? defaultIdentity("invalid");
  const look = lookOf(valid);
  const info = SHAPES[valid.shape];
  const H = 0.62 * look.sy;
  const S = 0.92 * look.sx;
  const E = info.eye * H;
  const X = (info.spacing / 2) * H * S;
  const N = Math.max(0.16, info.eye - (valid.shape === "tri" ? 0.2 : 0.25)) * H;
  const dims: Dims = { H, S, E, X, N, width: 0, top: 0, half: 0.19 * H };
  const geometry = bodyGeometry(valid.shape, dims);
  const box = geometry.boundingBox!;
  dims.width = box.max.x;
  dims.top = box.max.y;
  paint(geometry, valid.color, look, dims);

  const root = new THREE.Group();
  root.name = "crew";
  const body = new THREE.Group();
  body.position.y = 0.05;
  root.add(body);
  const k = new Kit(geometries, materials, body);
  const mesh = new THREE.Mesh(geometry, materials.get("#ffffff", { vertex: true, rough: 0.86 }));
  mesh.name = "crew-body";
  body.add(mesh);

  const rough = { rough: 0.86 };
  const feet: THREE.Object3D[] = [];
  k.group = root;
  for (const sx of [-1, 1]) feet.push(k.sphere(1, [sx * 0.42 * dims.width, -0.015 + 0.05, 0.35 * dims.half], valid.color, rough, [0.07, 0.045, 0.085]));
  k.group = body;
  const arms: THREE.Object3D[] = [];
  const shoulderY = Math.max(0.75 * N, 0.32 * dims.top);
  for (const sx of [-1, 1]) {
    const pivot = k.group3([sx * 0.93 * dims.width, shoulderY, 0]);
    k.sphere(1, [0, -0.07, 0], valid.color, rough, [0.055, 0.085, 0.055], pivot);
    arms.push(pivot);
  }
  hairPieces(k, look, dims);
  accessory(k, valid.acc, dims);
  if (look.outfit === "scarf") k.torus(dims.width * 0.7, 0.03, [0, N, 0], look.trim, [Math.PI / 2, 0, 0], rough);
  if (look.hoops) for (const sx of [-1, 1]) k.torus(0.018, 0.004, [sx * dims.width * 0.97, E - 0.05, 0], look.hoops, [0, Math.PI / 2, 0], { metal: 0.8, rough: 0.3 });

  const face = new THREE.Group();
  face.name = "crew-face";
  body.add(face);
  return {
    root,
    body,
    face,
    feet: feet as [THREE.Object3D, THREE.Object3D],
    arms: arms as [THREE.Object3D, THREE.Object3D],
    dims,
    key: `${valid.shape}|${valid.color}|${valid.acc}|${valid.look ?? ""}`,
    own: [geometry],
  };
}

/** Puts the figure where the life says, in its pose. */
export function poseCrew(fig: CrewFigure, life: RoomLife): void {
  const at = gridToWorld(life.pos.x, life.pos.y, life.lift);
  fig.root.position.set(at.x, at.y, at.z);
  // Grid direction (cos h, sin h) is the world direction (sin h, 0, cos h): a turn of h about y from +z.
  fig.root.rotation.set(0, life.heading, 0, "YXZ");
  const walking = life.pose === "walk";
  const { dims } = fig;
  fig.body.position.set(0, 0.05, 0);
  fig.body.rotation.set(0, 0, 0);
  fig.feet.forEach((f) => (f.visible = true));
  if (life.pose === "lie") {
    fig.root.rotation.x = -Math.PI / 2;
    fig.root.position.y += dims.half + 0.02;
    fig.body.position.y = 0.05 - dims.top / 2;
    fig.feet.forEach((f) => (f.visible = false));
  } else if (walking) {
    fig.body.position.y = 0.05 + 0.035 * Math.abs(Math.sin(life.phase));
    fig.body.rotation.z = 0.4 * 0.06 * Math.sin(life.phase);
  }
  const seated = life.lift > 0.05 && life.pose !== "lie";
  fig.feet.forEach((foot, i) => {
    const sx = i === 0 ? -1 : 1;
    if (seated) {
      foot.position.set(sx * 0.36 * dims.width, 0.03, dims.half + 0.07);
    } else if (walking) {
      const swing = Math.sin(life.phase + (i === 1 ? Math.PI : 0));
      foot.position.set(sx * 0.42 * dims.width, 0.035 + Math.max(0, swing) * 0.03, 0.35 * dims.half + swing * 0.06);
    } else {
      foot.position.set(sx * 0.42 * dims.width, 0.035, 0.35 * dims.half);
    }
  });
  fig.arms.forEach((arm, i) => {
    const sx = i === 0 ? -1 : 1;
    arm.rotation.set(0, 0, 0);
    if (walking) arm.rotation.x = 0.5 * Math.sin(life.phase) * (i === 0 ? 1 : -1);
    else if (life.pose === "work" || life.pose === "play") arm.rotation.x = -1.1;
    else arm.rotation.z = sx * 0.18;
  });
}
