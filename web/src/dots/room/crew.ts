import * as THREE from "three";
import { avatarLooks, PRESET_LOOKS, type ColorLook } from "../avatar/tables";
import { defaultIdentity, validateIdentity, type DotIdentity, type DotShape } from "../identity";
import type { DotState } from "../officeMember";
import type { RoomLife } from "./life";
import { gridToWorld } from "./view";
import type { GeometryCache, MaterialCache } from "./kit";
import { Kit } from "./kit";

/*
 * The Dot as a soft plush figure: a sphere pressed into the outline of its
 * body shape, painted with vertex colours for hair and clothes, with a face
 * that follows its state and limbs that follow its pose.
 */

type Pt = { x: number; y: number };

interface ShapeInfo {
  outline: Pt[];
  eye: number;
  spacing: number;
  centre: number;
}

function arc(cx: number, cy: number, r: number, from: number, to: number, n = 24): Pt[] {
  const pts: Pt[] = [];
  for (let i = 0; i <= n; i += 1) {
    const a = from + ((to - from) * i) / n;
    pts.push({ x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) });
  }
  return pts;
}

/** Replaces each corner of a closed polygon by a quadratic curve of radius about `r`. */
export function roundPolygon(pts: readonly Pt[], r: number): Pt[] {
  const out: Pt[] = [];
  const n = pts.length;
  for (let i = 0; i < n; i += 1) {
    const prev = pts[(i + n - 1) % n];
    const at = pts[i];
    const next = pts[(i + 1) % n];
    const ax = prev.x - at.x;
    const ay = prev.y - at.y;
    const bx = next.x - at.x;
    const by = next.y - at.y;
    const la = Math.hypot(ax, ay);
    const lb = Math.hypot(bx, by);
    const angle = Math.acos(Math.max(-1, Math.min(1, (ax * bx + ay * by) / (la * lb))));
    const cut = Math.min(r / Math.tan(angle / 2), la / 2, lb / 2);
    const p0 = { x: at.x + (ax / la) * cut, y: at.y + (ay / la) * cut };
    const p2 = { x: at.x + (bx / lb) * cut, y: at.y + (by / lb) * cut };
    for (let k = 0; k <= 6; k += 1) {
      const t = k / 6;
      const u = 1 - t;
      out.push({ x: u * u * p0.x + 2 * u * t * at.x + t * t * p2.x, y: u * u * p0.y + 2 * u * t * at.y + t * t * p2.y });
    }
  }
  return out;
}

function starPoints(): Pt[] {
  const pts: Pt[] = [];
  for (let i = 0; i < 10; i += 1) {
    const r = i % 2 === 0 ? 0.56 : 0.27;
    const a = Math.PI / 2 + (i * Math.PI) / 5;
    pts.push({ x: r * Math.cos(a), y: 0.5 + r * Math.sin(a) });
  }
  return pts;
}

const SHAPES: Record<DotShape, ShapeInfo> = {
  circle: { outline: arc(0, 0.5, 0.51, 0, Math.PI * 2, 72), eye: 0.56, spacing: 0.27, centre: 0.5 },
  square: {
    outline: roundPolygon([{ x: -0.52, y: 0 }, { x: 0.52, y: 0 }, { x: 0.52, y: 1 }, { x: -0.52, y: 1 }], 0.24),
    eye: 0.56,
    spacing: 0.28,
    centre: 0.5,
  },
  tri: { outline: roundPolygon([{ x: -0.58, y: 0 }, { x: 0.58, y: 0 }, { x: 0, y: 1.02 }], 0.2), eye: 0.44, spacing: 0.29, centre: 0.38 },
  capsule: { outline: [...arc(0, 0.71, 0.29, 0, Math.PI), ...arc(0, 0.29, 0.29, Math.PI, Math.PI * 2)], eye: 0.6, spacing: 0.21, centre: 0.5 },
  ghost: {
    outline: [
      ...arc(0, 0.6, 0.42, 0, Math.PI),
      { x: -0.5, y: 0.3 },
      { x: -0.57, y: 0.12 },
      ...[-0.38, -0.13, 0.13, 0.38].flatMap((x) => arc(x, 0.1, 0.1, Math.PI, Math.PI * 2, 8)),
      { x: 0.57, y: 0.12 },
      { x: 0.5, y: 0.3 },
    ],
    eye: 0.58,
    spacing: 0.3,
    centre: 0.5,
  },
  star: { outline: roundPolygon(starPoints(), 0.1), eye: 0.54, spacing: 0.26, centre: 0.5 },
};

/** Distance from (0, c) to the outline along 361 directions. */
function reachTable(info: ShapeInfo): Float64Array {
  const table = new Float64Array(361);
  const pts = info.outline;
  for (let i = 0; i < 361; i += 1) {
    const a = (i / 360) * Math.PI * 2;
    const dx = Math.cos(a);
    const dy = Math.sin(a);
    let best = 0;
    for (let j = 0; j < pts.length; j += 1) {
      const p = pts[j];
      const q = pts[(j + 1) % pts.length];
      const ex = q.x - p.x;
      const ey = q.y - p.y;
      const den = dx * ey - dy * ex;
      if (Math.abs(den) < 1e-12) continue;
      const px = p.x;
      const py = p.y - info.centre;
      const t = (px * ey - py * ex) / den;
      const s = (px * dy - py * dx) / den;
      if (t > 0 && s >= 0 && s <= 1) best = Math.max(best, t);
    }
    table[i] = best;
  }
  return table;
}

const reachCache = new Map<DotShape, Float64Array>();
function reachOf(shape: DotShape, theta: number): number {
  let table = reachCache.get(shape);
  if (!table) {
    table = reachTable(SHAPES[shape]);
    reachCache.set(shape, table);
  }
  const f = ((((theta / (Math.PI * 2)) % 1) + 1) % 1) * 360;
  const i = Math.floor(f);
  const t = f - i;
  return table[i] * (1 - t) + table[Math.min(360, i + 1)] * t;
}

interface Dims {
  H: number;
  S: number;
  E: number;
  X: number;
  N: number;
  width: number;
  top: number;
  half: number;
}

function lookOf(identity: DotIdentity): ColorLook {
  const base = avatarLooks[identity.color] ?? avatarLooks["#ff7a2f"];
  const preset = identity.look ? PRESET_LOOKS[identity.look] : undefined;
  if (!preset) return base;
  return { ...base, mood: preset.mood, eye: preset.eye, hairColor: preset.head, hairLight: preset.head, cloth: preset.outfit, trim: preset.trim, hair: "hood" };
}

function paint(geometry: THREE.BufferGeometry, body: string, look: ColorLook, d: Dims): void {
  const pos = geometry.attributes.position;
  const colors = new Float32Array(pos.count * 3);
  const cBody = new THREE.Color(body);
  const cHair = new THREE.Color(look.hairColor);
  const cCloth = new THREE.Color(look.cloth);
  const cTrim = new THREE.Color(look.trim);
  const { H, E, X, N } = d;
  const dip = look.hair === "bob" || look.hair === "long" ? 0.05 * H : 0.03 * H;
  const raise = ["twin", "bun", "afro", "spiky"].includes(look.hair) ? 0.01 * H : 0;
  for (let i = 0; i < pos.count; i += 1) {
    const x = pos.getX(i);
    const y = pos.getY(i);
    const z = pos.getZ(i);
    const front = z >= 0;
    const middle = Math.max(0, 1 - Math.abs(x) / (d.width || 1));
    const hairline = E + 0.17 * H - dip * middle + raise;
    const neck = N - 0.02 * H * middle;
    let c = cBody;
    let hair = false;
    switch (look.hair) {
      case "sprout":
        break;
      case "hood":
        hair = y > neck && (!front || ((x / (2.3 * X)) ** 2 + ((y - (E - 0.02 * H)) / (0.26 * H)) ** 2 > 1));
        break;
      case "bob":
        hair = y > hairline || (Math.abs(x) > 1.75 * X && y > E - 0.08 * H);
        break;
      case "long":
        hair = y > hairline || (Math.abs(x) > 2.15 * X && y > E - 0.1 * H) || (!front && y > 0.3 * H);
        break;
      default:
        hair = y > hairline;
    }
    if (hair) c = cHair;
    else if (look.hair === "spiky" && front && y > hairline - 0.045 * H) c = cTrim;
    else if (y < neck) {
      c = cCloth;
      switch (look.outfit) {
        case "shirt":
          if (front && Math.abs(x) < 0.03 * H) c = cTrim;
          break;
        case "overalls":
          if (y > neck - 0.14 * H && !(front && Math.abs(x) < 0.2 * H)) c = cTrim;
          break;
        case "knit":
          if (Math.floor(y / (0.045 * H)) % 2 === 0) c = cTrim;
          break;
        case "blazer":
          if (front && Math.abs(x) < (neck - y) * 0.6) c = cTrim;
          break;
        case "jersey":
          if (Math.abs(Math.abs(x) - 0.17 * H) < 0.015 * H) c = cTrim;
          break;
        default:
          break;
      }
    }
    colors[i * 3] = c.r;
    colors[i * 3 + 1] = c.g;
    colors[i * 3 + 2] = c.b;
  }
  geometry.setAttribute("color", new THREE.BufferAttribute(colors, 3));
}

/** The body: a sphere pressed into the shape's outline, as thick as a cushion. */
function bodyGeometry(shape: DotShape, d: Dims): THREE.BufferGeometry {
  const g = new THREE.SphereGeometry(1, 112, 56);
  g.rotateX(Math.PI / 2);
  const pos = g.attributes.position;
  const c = SHAPES[shape].centre;
  for (let i = 0; i < pos.count; i += 1) {
    const px = pos.getX(i);
    const py = pos.getY(i);
    const pz = pos.getZ(i);
    const v = Math.min(1, Math.hypot(px, py));
    const theta = Math.atan2(py, px);
    const k = reachOf(shape, theta);
    pos.setXYZ(i, v * k * Math.cos(theta) * d.H * d.S, (c + v * k * Math.sin(theta)) * d.H, Math.sign(pz) * 0.19 * d.H * Math.cbrt(Math.max(0, 1 - v ** 3)));
  }
  g.computeVertexNormals();
  g.computeBoundingBox();
  return g;
}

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

const DARK = "#2a2230";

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

function hairPieces(k: Kit, look: ColorLook, d: Dims): void {
  const top = d.top;
  const c = look.hairColor;
  const r = { rough: 0.86 };
  switch (look.hair) {
    case "bun":
      k.sphere(0.07, [0, top + 0.02, -0.02], c, r);
      k.sphere(0.025, [0.025, top + 0.05, 0.03], look.hairLight, r);
      break;
    case "sprout":
      k.rod(0.006, 0.06, [0, top + 0.02, 0], "#2a8a3e");
      k.sphere(0.03, [-0.03, top + 0.05, 0], look.hairColor, r, [1.4, 0.5, 0.8]);
      k.sphere(0.03, [0.03, top + 0.05, 0], look.hairLight, r, [1.4, 0.5, 0.8]);
      break;
    case "twin":
      for (const sx of [-1, 1]) {
        k.sphere(0.055, [sx * (d.width + 0.02), top - 0.08, -0.01], c, r, [0.8, 1.2, 0.8]);
        k.sphere(0.018, [sx * (d.width - 0.01), top - 0.04, 0], look.accent, r);
      }
      break;
    case "afro":
      for (let i = 0; i < 6; i += 1) {
        const a = (i / 6) * Math.PI * 2;
        k.sphere(0.07, [Math.cos(a) * d.width * 0.6, top - 0.02 + Math.sin(a) * 0.03, Math.sin(a) * 0.05], c, r);
      }
      break;
    case "spiky":
      for (let i = 0; i < 5; i += 1) {
        const spike = k.cone(0.035, 0.09, [(-0.5 + i / 4) * d.width * 1.2, top - 0.05, 0], c, r);
        spike.rotation.z = (-0.5 + i / 4) * -0.8;
      }
      break;
    case "hood":
      k.sphere(d.width * 0.95, [0, top - d.width * 0.45, -0.015], c, r, [1, 0.55, 0.7]);
      break;
    case "long":
      k.box([d.width * 1.7, d.H * 0.5, 0.03], [0, d.H * 0.3, -d.half * 0.7], c, r, 0.015);
      break;
    default:
      break;
  }
}

function accessory(k: Kit, acc: string, d: Dims): void {
  const top = d.top;
  const faceZ = d.half + 0.008;
  switch (acc) {
    case "headset":
      k.torus(d.width * 1.02, 0.012, [0, d.E, 0], "#2b2b33", [0, 0, 0], undefined, Math.PI);
      for (const sx of [-1, 1]) {
        k.cyl(0.045, 0.045, 0.03, [sx * d.width, d.E - 0.02, 0], "#2b2b33").rotation.z = Math.PI / 2;
        k.sphere(0.03, [sx * (d.width + 0.018), d.E - 0.005, 0], "#ff7a2f", undefined, [0.5, 1, 1]);
      }
      k.rod(0.006, 0.14, [d.width * 0.75, d.E - 0.1, faceZ * 0.7], "#2b2b33", [0, 0, 1.1]);
      break;
    case "cap":
      k.sphere(d.width * 0.85, [0, top - 0.06, 0], "#3b6fd8", undefined, [1, 0.5, 0.9]);
      k.box([d.width * 1.1, 0.015, 0.12], [0, top - 0.06, faceZ], "#2f5cb8");
      k.sphere(0.015, [0, top + 0.05, 0], "#ffffff");
      break;
    case "glasses":
    case "sunglasses":
      for (const sx of [-1, 1]) {
        k.torus(0.035, 0.006, [sx * d.X, d.E, faceZ + 0.004], "#1d2029");
        if (acc === "sunglasses") k.custom("lens", () => new THREE.CircleGeometry(0.035, 20), [sx * d.X, d.E, faceZ + 0.002], "#1a1a24", { rough: 0.2 });
      }
      k.box([d.X * 2 - 0.07, 0.008, 0.006], [0, d.E, faceZ + 0.004], "#1d2029", undefined, 0.002);
      break;
    case "halo":
      k.torus(d.width * 0.55, 0.014, [0, top + 0.08, 0], "#ffd76a", [Math.PI / 2, 0, 0], { rough: 0.5, glow: 0.6, nightGlow: 1.4 });
      break;
    case "ribbon":
      for (const sx of [-1, 1]) k.sphere(0.04, [d.width * 0.35 + sx * 0.035, top - 0.01, 0.02], "#ff5fa2", undefined, [1, 0.6, 0.5]);
      k.sphere(0.015, [d.width * 0.35, top - 0.01, 0.03], "#ff5fa2");
      break;
    case "bowtie":
      for (const sx of [-1, 1]) k.sphere(0.03, [sx * 0.03, d.N, faceZ], "#e5484d", undefined, [1, 0.6, 0.4]);
      break;
    default:
      break;
  }
}

/** Draws the face of a state, replacing the one before. */
export function drawFace(fig: CrewFigure, identity: DotIdentity, state: DotState, geometries: GeometryCache, materials: MaterialCache): void {
  fig.face.clear();
  const valid = validateIdentity(identity) ?? defaultIdentity("invalid");
  const look = lookOf(valid);
  const { E, X, half } = fig.dims;
  const z = half + 0.004;
  const k = new Kit(geometries, materials, fig.face);
  const m = 0.024 * look.eye;
  const shades = valid.acc === "sunglasses";
  for (const sx of [-1, 1]) {
    const x = sx * X;
    if (state === "queue" || state === "done") {
      const arcRot: [number, number, number] = state === "done" ? [0, 0, 0] : [0, 0, Math.PI];
      if (!shades) k.torus(m * 0.5, m * 0.14, [x, E - (state === "done" ? m * 0.2 : -m * 0.2), z], DARK, arcRot, undefined, Math.PI);
    } else if (state === "error") {
      for (const turn of [0.8, -0.8]) k.box([m * 0.25, m * 1.1, 0.004], [x, E - m * 0.55, z], DARK, undefined, 0.001).rotation.z = turn;
    } else if (!shades) {
      const tall = m * (state === "ask" ? 1.35 : state === "work" ? 0.85 : state === "rest" ? 0.55 : 1.1);
      const wide = m * 0.8 * (state === "ask" ? 1.12 : 1);
      k.sphere(1, [x, E, z], DARK, { rough: 0.4 }, [wide / 2, tall / 2, 0.004]);
      k.sphere(1, [x + wide * 0.15, E + tall * 0.2, z + 0.003], "#ffffff", undefined, [wide * 0.15, wide * 0.15, 0.002]);
      if (state === "rest") k.box([wide * 1.1, m * 0.18, 0.004], [x, E + tall * 0.3, z + 0.002], valid.color, undefined, 0.001);
      if (state === "work") k.box([m, m * 0.15, 0.004], [x, E + tall * 0.8, z], DARK, undefined, 0.001).rotation.z = sx * 0.3;
      if (state === "ask") k.box([m, m * 0.15, 0.004], [x, E + tall * 0.9, z], DARK, undefined, 0.001).rotation.z = sx * -0.2;
    }
    if (!shades && (state === "rest" || state === "done" || state === "queue") && look.brow !== "none") {
      k.box([m * 0.9, m * 0.14, 0.004], [x, E + m * 1.2, z], look.hairColor, undefined, 0.001);
    }
    k.sphere(1, [sx * X * 1.6, E - m * 1.3, z - 0.001], "#ff7a9a", { opacity: 0.5 }, [m * 0.6 * look.cheek, m * 0.35 * look.cheek, 0.002]);
  }
  const mouthY = E - 2.4 * m;
  if (state === "ask") k.torus(m * 0.3, m * 0.1, [0, mouthY, z], DARK);
  else if (state === "done") k.sphere(1, [0, mouthY, z], "#6b2a3a", undefined, [m * 0.5, m * 0.35, 0.003]);
  else if (state === "error") {
    for (let i = 0; i < 3; i += 1) k.box([m * 0.4, m * 0.1, 0.004], [-m * 0.4 + i * m * 0.4, mouthY - m * 0.05, z], DARK, undefined, 0.001).rotation.z = i % 2 ? -0.6 : 0.6;
  } else {
    switch (look.mood) {
      case "grin":
        k.sphere(1, [0, mouthY, z], "#ffffff", undefined, [m * 0.6, m * 0.3, 0.003]);
        break;
      case "open":
        k.sphere(1, [0, mouthY, z], "#6b2a3a", undefined, [m * 0.45, m * 0.35, 0.003]);
        break;
      case "dot":
        k.sphere(1, [0, mouthY, z], DARK, undefined, [m * 0.15, m * 0.15, 0.003]);
        break;
      case "flat":
        k.box([m * 0.8, m * 0.12, 0.004], [0, mouthY, z], DARK, undefined, 0.001).rotation.z = state === "work" ? 0.15 : 0;
        break;
      default: {
        const s = look.mood === "soft" ? 0.35 : 0.5;
        k.torus(m * s, m * 0.1, [0, mouthY + m * 0.3, z], DARK, [0, 0, Math.PI], undefined, Math.PI);
      }
    }
  }
  if (look.freckles) for (const sx of [-1, 1]) for (let i = 0; i < 3; i += 1) k.sphere(1, [sx * (X * 1.5 + i * 0.008), E - m * 1.1 - (i % 2) * 0.006, z], "#b0623a", undefined, [0.003, 0.003, 0.002]);
  if (look.bandage) k.box([m * 1.2, m * 0.4, 0.004], [X * 1.4, E + m * 1.6, z], "#f2d0a4", undefined, 0.002).rotation.z = 0.4;
  if (look.bags) for (const sx of [-1, 1]) k.torus(m * 0.4, m * 0.06, [sx * X, E - m * 0.6, z], "#7a6a8a", [0, 0, Math.PI], undefined, Math.PI);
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
