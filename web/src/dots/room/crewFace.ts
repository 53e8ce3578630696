import { defaultIdentity, validateIdentity, type DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { lookOf } from "./crewBody";
import type { CrewFigure } from "./crew";
import type { GeometryCache, MaterialCache } from "./kit";
import { Kit } from "./kit";

/* The figure's face: eyes, brows, cheeks, mouth and marks, drawn for one state at a time. */

const DARK = "#2a2230";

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
