import * as THREE from "three";
import { avatarLooks, PRESET_LOOKS, type ColorLook } from "../avatar/tables";
import type { DotIdentity, DotShape } from "../identity";
import { reachOf, SHAPES } from "./crewShapes";

/*
 * The figure's body: a sphere pressed into the outline of its shape, painted
 * with vertex colours for hair and clothes, and the measures the other parts
 * are placed by.
 */

export interface Dims {
  H: number;
  S: number;
  E: number;
  X: number;
  N: number;
  width: number;
  top: number;
  half: number;
}

export function lookOf(identity: DotIdentity): ColorLook {
  const base = avatarLooks[identity.color] ?? avatarLooks["#ff7a2f"];
  const preset = identity.look ? PRESET_LOOKS[identity.look] : undefined;
  if (!preset) return base;
  return { ...base, mood: preset.mood, eye: preset.eye, hairColor: preset.head, hairLight: preset.head, cloth: preset.outfit, trim: preset.trim, hair: "hood" };
}

export function paint(geometry: THREE.BufferGeometry, body: string, look: ColorLook, d: Dims): void {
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
export function bodyGeometry(shape: DotShape, d: Dims): THREE.BufferGeometry {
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
