import * as THREE from "three";
import type { ColorLook } from "../avatar/tables";
import type { Dims } from "./crewBody";
import type { Kit } from "./kit";

/* What sits on the figure's body: the hair pieces of its look and its accessory. */

export function hairPieces(k: Kit, look: ColorLook, d: Dims): void {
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

export function accessory(k: Kit, acc: string, d: Dims): void {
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
