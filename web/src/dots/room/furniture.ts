import * as THREE from "three";
import { furnitureDef } from "./catalog";
import { fract, glowing, Kit, type GeometryCache, type MaterialCache } from "./kit";
import { lightSourcesOf } from "./lighting";

/*
 * The furniture models. Each is built in its own frame: origin on the floor
 * at the footprint's centre (for wall items at the bottom middle of its slots,
 * on the wall), x across its width, +z its front.
 */

export const PALETTE = {
  wood: "#c99563",
  lightWood: "#e2bf8f",
  darkWood: "#8d5f3d",
  cream: "#f4ead8",
  offWhite: "#f7f3ec",
  steel: "#a3abb5",
  graphite: "#3b3f4a",
  ink: "#1d2029",
  leaf: "#6fb46a",
  darkLeaf: "#4e9653",
  terracotta: "#c8704e",
  brass: "#e8b53c",
  screen: "#9fd4ff",
} as const;

const BOOKS = ["#d9534f", "#5b8fd9", "#f2c14e", "#6fb46a", "#9b6fd0", "#efe6d6", "#e07a5f", "#4a8a8c", "#2f4468"];

const P = PALETTE;

type Builder = (k: Kit, color: string) => void;

function monitor(k: Kit, at: [number, number, number], width: number, turn = 0): void {
  const g = k.group3(at, [0, turn, 0]);
  k.box([0.14, 0.012, 0.09], [0, 0, 0], P.graphite, undefined, 0.005, g);
  k.box([0.03, 0.12, 0.03], [0, 0.012, -0.01], P.graphite, undefined, 0.006, g);
  k.box([width, width * 0.61, 0.025], [0, 0.1, 0], P.graphite, undefined, 0.008, g);
  const screenW = width - 0.03;
  const screenH = width * 0.61 - 0.03;
  k.plane(screenW, screenH, [0, 0.1 + (width * 0.61) / 2, 0.0135], P.screen, glowing(0.55, 1.1), g);
  for (let i = 0; i < 4; i += 1) {
    const len = screenW * (0.3 + 0.5 * fract(i, width));
    k.plane(len, 0.012, [-screenW / 2 + 0.03 + len / 2, 0.1 + width * 0.61 - 0.05 - i * 0.035, 0.014], i % 2 ? "#ffffff" : "#2f4468", glowing(0.4, 0.8), g);
  }
}

function books(k: Kit, x0: number, x1: number, y: number, z: number, seed: number, parent?: THREE.Object3D): void {
  let x = x0;
  let i = 0;
  while (x < x1 - 0.03) {
    const w = 0.03 + 0.03 * fract(seed, i);
    const h = 0.22 + 0.14 * fract(i, seed);
    if (fract(seed + 3, i) < 0.12) {
      x += 0.05; // a gap
    } else if (x + w <= x1) {
      const book = k.box([w, h, 0.2], [x + w / 2, y, z], BOOKS[Math.floor(fract(i + 7, seed) * BOOKS.length)], undefined, 0.004, parent);
      if (fract(seed, i + 11) < 0.1) book.rotation.z = 0.18;
    }
    x += w + 0.004;
    i += 1;
  }
}

function pottedPlant(k: Kit, at: [number, number, number], s: number): void {
  k.cyl(0.09 * s, 0.07 * s, 0.16 * s, at, P.terracotta);
  k.cyl(0.1 * s, 0.1 * s, 0.025 * s, [at[0], at[1] + 0.15 * s, at[2]], P.terracotta);
  k.cyl(0.085 * s, 0.085 * s, 0.01 * s, [at[0], at[1] + 0.165 * s, at[2]], "#5a3d2b");
  const leaves: [number, number, number, string][] = [
    [0, 0.3, 0, P.leaf],
    [0.07, 0.25, 0.03, P.darkLeaf],
    [-0.07, 0.24, -0.02, P.darkLeaf],
    [0.01, 0.23, 0.07, P.leaf],
  ];
  for (const [x, y, z, c] of leaves) k.sphere(0.08 * s, [at[0] + x * s, at[1] + y * s, at[2] + z * s], c, { rough: 0.7 });
}

function trophy(k: Kit, x: number, y: number, s: number, color: string): void {
  const metal = { rough: 0.3, metal: 0.8 };
  k.box([0.06 * s, 0.03 * s, 0.06 * s], [x, y, 0.1], P.ink, undefined, 0.004);
  k.cyl(0.008 * s, 0.008 * s, 0.05 * s, [x, y + 0.03 * s, 0.1], color, metal);
  k.cyl(0.04 * s, 0.012 * s, 0.06 * s, [x, y + 0.08 * s, 0.1], color, metal);
}

/** Points of the heart curve, scaled to `size`. */
function heartCurve(size: number): THREE.CatmullRomCurve3 {
  const pts: THREE.Vector3[] = [];
  for (let i = 0; i < 48; i += 1) {
    const t = (i / 48) * Math.PI * 2;
    const x = 16 * Math.sin(t) ** 3;
    const y = 13 * Math.cos(t) - 5 * Math.cos(2 * t) - 2 * Math.cos(3 * t) - Math.cos(4 * t);
    pts.push(new THREE.Vector3((x / 34) * size, (y / 34) * size, 0));
  }
  return new THREE.CatmullRomCurve3(pts, true);
}

const MODELS: Record<string, Builder> = {
  chair(k, c) {
    k.legs(0.17, 0.16, 0.035, 0.38, P.darkWood);
    k.box([0.42, 0.07, 0.4], [0, 0.38, 0.01], c, undefined, 0.03);
    for (const sx of [-1, 1]) k.box([0.035, 0.3, 0.035], [sx * 0.17, 0.42, -0.18], P.darkWood, undefined, 0.006);
    k.box([0.4, 0.26, 0.06], [0, 0.52, -0.18], c, undefined, 0.03);
  },
  desk(k, c) {
    k.legs(0.44, 0.19, 0.04, 0.675, P.darkWood);
    k.box([0.98, 0.045, 0.48], [0, 0.675, 0], c);
    k.box([0.86, 0.3, 0.02], [0, 0.36, -0.18], P.darkWood);
    k.box([0.28, 0.44, 0.4], [0.3, 0.2, 0], P.lightWood);
    for (const y of [0.3, 0.52]) k.box([0.1, 0.015, 0.015], [0.3, y, 0.205], P.steel, { metal: 0.6, rough: 0.4 });
    monitor(k, [-0.08, 0.72, -0.1], 0.44);
    k.box([0.34, 0.02, 0.11], [-0.08, 0.72, 0.1], P.graphite, undefined, 0.006);
    k.box([0.05, 0.018, 0.08], [0.16, 0.72, 0.1], P.offWhite, undefined, 0.008);
    k.cyl(0.035, 0.03, 0.09, [0.36, 0.72, 0.08], "#e07a5f");
    k.torus(0.025, 0.006, [0.395, 0.765, 0.08], "#e07a5f", [0, 0, Math.PI / 2]);
  },
  dual_desk(k, c) {
    k.legs(0.44, 0.19, 0.045, 0.675, c);
    k.box([0.98, 0.045, 0.48], [0, 0.675, 0], "#ece6dc");
    monitor(k, [-0.24, 0.72, -0.08], 0.4, 0.22);
    monitor(k, [0.24, 0.72, -0.08], 0.4, -0.22);
    k.box([0.36, 0.02, 0.11], [0, 0.72, 0.12], P.ink, undefined, 0.006);
    k.box([0.05, 0.018, 0.08], [0.26, 0.72, 0.12], P.ink, undefined, 0.008);
    k.cyl(0.05, 0.06, 0.015, [-0.42, 0.72, 0.1], P.graphite);
    k.rod(0.006, 0.2, [-0.42, 0.83, 0.1], P.graphite);
    k.cone(0.05, 0.06, [-0.42, 0.9, 0.12], P.brass, glowing(0.1, 0.6));
  },
  plant_small(k) {
    pottedPlant(k, [0, 0, 0], 1.4);
  },
  rug_round(k, c) {
    const base = new THREE.Color(c);
    const levels: [number, number][] = [
      [0.47, 0.82],
      [0.38, 1],
      [0.2, 1.18],
    ];
    levels.forEach(([r, f], i) => {
      const tone = `#${base.clone().multiplyScalar(f).getHexString()}`;
      k.cyl(r, r, 0.006, [0, i * 0.002, 0], tone, { rough: 0.95 }, 40);
    });
  },
  bookshelf(k, c) {
    for (const sx of [-1, 1]) k.box([0.04, 1.8, 0.34], [sx * 0.46, 0, 0], c);
    k.box([0.96, 1.8, 0.02], [0, 0, -0.16], P.darkWood);
    k.box([0.96, 0.04, 0.34], [0, 1.76, 0], c);
    [0.02, 0.46, 0.9, 1.34].forEach((y, i) => {
      k.box([0.88, 0.03, 0.32], [0, y, 0], c);
      if (i === 2) {
        books(k, -0.42, 0.1, y + 0.03, 0, i + 1);
        pottedPlant(k, [0.25, y + 0.03, 0], 0.8);
      } else books(k, -0.42, 0.42, y + 0.03, 0, i + 1);
    });
  },
  floor_lamp(k) {
    k.cyl(0.14, 0.16, 0.03, [0, 0, 0], P.graphite);
    k.cyl(0.012, 0.012, 1.3, [0, 0.03, 0], P.brass, { metal: 0.7, rough: 0.35 });
    k.cyl(0.12, 0.18, 0.22, [0, 1.22, 0], P.cream, { ...glowing(0.05, 0.55), side: "double" });
    k.sphere(0.05, [0, 1.3, 0], "#fff3c8", glowing(0.4, 2.2));
  },
  sofa(k, c) {
    for (const sx of [-1, 1]) for (const sz of [-1, 1]) k.cyl(0.02, 0.02, 0.06, [sx * 0.42, 0, sz * 0.18], P.darkWood);
    k.box([0.96, 0.16, 0.46], [0, 0.06, 0], c, undefined, 0.03);
    for (const sx of [-1, 1]) k.box([0.4, 0.1, 0.36], [sx * 0.21, 0.22, 0.04], c, undefined, 0.04);
    k.box([0.96, 0.36, 0.12], [0, 0.06, -0.17], c, undefined, 0.04);
    for (const sx of [-1, 1]) k.box([0.4, 0.24, 0.1], [sx * 0.21, 0.24, -0.09], c, { rough: 0.9 }, 0.04);
    for (const sx of [-1, 1]) k.box([0.08, 0.3, 0.46], [sx * 0.46, 0.06, 0], c, undefined, 0.035);
    const pillow = k.box([0.16, 0.16, 0.06], [-0.28, 0.3, -0.02], "#f2c14e", { rough: 0.9 }, 0.03);
    pillow.rotation.z = 0.3;
  },
  coffee_table(k, c) {
    k.legs(0.19, 0.19, 0.03, 0.36, P.darkWood);
    k.box([0.46, 0.035, 0.46], [0, 0.36, 0], c);
    k.box([0.4, 0.02, 0.4], [0, 0.1, 0], c);
    k.box([0.16, 0.025, 0.12], [-0.08, 0.395, 0.02], "#5b8fd9", undefined, 0.004);
    k.box([0.14, 0.02, 0.1], [-0.08, 0.42, 0.02], "#f2c14e", undefined, 0.004);
    k.cyl(0.03, 0.025, 0.06, [0.12, 0.395, -0.06], P.offWhite);
  },
  bed(k, c) {
    for (const sx of [-1, 1]) for (const sz of [-1, 1]) k.box([0.06, 0.3, 0.06], [sx * 0.46, 0, sz * 0.7], P.darkWood);
    k.box([0.98, 0.22, 1.46], [0, 0.08, 0], P.wood);
    k.box([0.92, 0.16, 1.38], [0, 0.3, 0.02], P.offWhite, { rough: 0.9 }, 0.04);
    k.box([0.94, 0.06, 0.96], [0, 0.44, 0.24], c, { rough: 0.92 }, 0.03);
    k.box([0.94, 0.04, 0.16], [0, 0.47, -0.2], P.offWhite, { rough: 0.9 }, 0.02);
    for (const sx of [-1, 1]) k.box([0.36, 0.1, 0.22], [sx * 0.22, 0.46, -0.5], P.cream, { rough: 0.9 }, 0.045);
    k.box([0.98, 0.8, 0.06], [0, 0, -0.72], P.wood);
    k.box([0.8, 0.4, 0.02], [0, 0.36, -0.69], P.lightWood);
    k.box([0.98, 0.34, 0.05], [0, 0, 0.72], P.wood);
  },
  beanbag(k, c) {
    k.sphere(0.22, [0, 0.13, 0.02], c, { rough: 0.9 }, [1.05, 0.6, 1]);
    k.sphere(0.16, [0, 0.26, -0.1], c, { rough: 0.9 }, [1.1, 0.9, 0.7]);
    k.sphere(0.12, [0, 0.2, 0.1], c, { rough: 0.9 }, [1.2, 0.5, 0.9]);
  },
  coffee_machine(k, c) {
    k.box([0.44, 0.7, 0.4], [0, 0, 0], P.lightWood);
    k.box([0.005, 0.6, 0.005], [0, 0.05, 0.2], P.darkWood, undefined, 0.002);
    for (const sx of [-1, 1]) k.box([0.012, 0.08, 0.012], [sx * 0.04, 0.5, 0.205], P.steel, { metal: 0.6 });
    k.box([0.24, 0.34, 0.24], [-0.04, 0.7, -0.02], c, { rough: 0.5 }, 0.02);
    k.box([0.16, 0.015, 0.1], [-0.04, 0.7, 0.12], P.graphite);
    k.box([0.18, 0.04, 0.02], [-0.04, 0.96, 0.1], P.graphite);
    k.cyl(0.012, 0.008, 0.05, [-0.04, 0.84, 0.1], P.steel, { metal: 0.7 });
    k.cyl(0.025, 0.02, 0.05, [-0.04, 0.715, 0.12], P.offWhite);
    k.box([0.07, 0.26, 0.12], [0.13, 0.7, -0.06], "#cfe8ff", { opacity: 0.45, tag: "glass", rough: 0.1 });
    k.sphere(0.008, [0.03, 0.98, 0.112], "#ff3b3b", glowing(1, 2));
    k.cyl(0.03, 0.035, 0.08, [0.15, 0.7, 0.1], P.steel, { metal: 0.6, rough: 0.3 });
  },
  server_rack(k, c) {
    k.box([0.46, 1.8, 0.44], [0, 0, 0], c);
    k.box([0.4, 1.68, 0.01], [0, 0.06, 0.22], P.ink);
    for (let i = 0; i < 9; i += 1) {
      const y = 0.12 + i * 0.18;
      k.box([0.38, 0.15, 0.01], [0, y, 0.225], P.graphite, undefined, 0.004);
      k.box([0.12, 0.02, 0.004], [-0.1, y + 0.06, 0.232], P.offWhite, undefined, 0.001);
      for (let j = 0; j < 3; j += 1) {
        const led = fract(i, j) < 0.5 ? "#5dff9b" : "#5db8ff";
        k.sphere(0.008, [0.08 + j * 0.035, y + 0.075, 0.232], led, glowing(1.2, 2.2));
      }
    }
  },
  aquarium(k, c) {
    k.box([0.96, 0.5, 0.4], [0, 0, 0], P.darkWood);
    k.box([0.88, 0.4, 0.32], [0, 0.52, 0], c, { opacity: 0.42, glow: 0.1, nightGlow: 0.5, rough: 0.2 });
    k.box([0.92, 0.46, 0.36], [0, 0.5, 0], "#e8f6ff", { opacity: 0.18, tag: "glass", rough: 0.05 });
    for (let i = 0; i < 5; i += 1) k.cone(0.03, 0.14 + 0.08 * fract(i, 2), [-0.36 + i * 0.18, 0.52, -0.08 + 0.05 * (i % 2)], i % 2 ? P.leaf : P.darkLeaf);
    ["#ff8a3d", "#ffd447", "#ff5fa2", "#7ad7ff"].forEach((fish, i) => {
      const x = -0.3 + i * 0.2;
      const y = 0.62 + 0.08 * fract(i, 5);
      k.sphere(0.03, [x, y, 0.03], fish, undefined, [1.5, 1, 0.7]);
      const tail = k.cone(0.02, 0.04, [x - 0.06, y - 0.02, 0.03], fish);
      tail.rotation.z = Math.PI / 2;
    });
    k.box([0.94, 0.03, 0.38], [0, 0.96, 0], P.graphite);
    k.box([0.7, 0.01, 0.04], [0, 0.955, 0.1], "#d8f6ff", glowing(1, 2));
  },
  arcade(k, c) {
    k.box([0.44, 1.6, 0.42], [0, 0, -0.02], c);
    for (const sx of [-1, 1]) k.box([0.005, 1.2, 0.04], [sx * 0.222, 0.2, 0.1], "#ff5fa2", undefined, 0.002);
    const screen = k.box([0.34, 0.3, 0.02], [0, 0.98, 0.14], "#7ad7ff", glowing(0.9, 1.8));
    screen.rotation.x = -0.25;
    k.box([0.36, 0.03, 0.02], [0, 1.34, 0.19], "#ffd447", glowing(0.8, 1.6));
    k.box([0.44, 0.06, 0.22], [0, 0.8, 0.16], P.graphite);
    k.rod(0.008, 0.06, [-0.1, 0.89, 0.2], P.ink);
    k.sphere(0.02, [-0.1, 0.92, 0.2], "#e5484d");
    for (let i = 0; i < 3; i += 1) k.cyl(0.015, 0.015, 0.012, [0.02 + i * 0.05, 0.86, 0.2], ["#ff5fa2", "#ffd447", "#5fe3ff"][i], glowing(0.8, 1.6));
    k.box([0.44, 0.16, 0.1], [0, 1.44, 0.12], "#ffd447", glowing(0.6, 1.4));
    k.plane(0.24, 0.06, [0, 1.52, 0.171], "#ff5fa2", glowing(0.8, 1.8));
  },
  piano(k, c) {
    k.box([0.96, 1.2, 0.32], [0, 0.1, -0.06], c, { rough: 0.32 });
    k.box([0.98, 0.03, 0.34], [0, 1.3, -0.06], c, { rough: 0.32 });
    k.box([0.92, 0.06, 0.2], [0, 0.66, 0.18], c, { rough: 0.32 });
    k.box([0.88, 0.02, 0.12], [0, 0.72, 0.2], P.offWhite, { rough: 0.4 }, 0.003);
    for (let s = 0; s < 24; s += 1) {
      const m = s % 7;
      if (m === 2 || m === 6) continue;
      k.box([0.018, 0.02, 0.07], [-0.43 + (s + 1) * (0.86 / 25), 0.74, 0.18], P.ink, undefined, 0.002);
    }
    for (const sx of [-1, 1]) k.box([0.05, 0.66, 0.05], [sx * 0.44, 0, 0.24], c, { rough: 0.32 });
    const stand = k.box([0.4, 0.16, 0.015], [0, 0.86, 0.1], c, { rough: 0.32 });
    stand.rotation.x = -0.2;
    const sheet = k.box([0.2, 0.14, 0.004], [0, 0.87, 0.112], P.offWhite, undefined, 0.001);
    sheet.rotation.x = -0.2;
    k.cone(0.04, 0.12, [0.36, 1.33, -0.02], P.darkWood);
  },
  fireplace(k, c) {
    k.box([1, 0.06, 0.46], [0, 0, 0.02], "#9a948c", { rough: 0.95 });
    k.box([0.96, 0.86, 0.36], [0, 0.06, -0.04], c, { rough: 0.9 });
    for (let i = 0; i < 5; i += 1) k.box([0.96, 0.006, 0.005], [0, 0.2 + i * 0.14, 0.14], "#8a4a38", undefined, 0.002);
    k.box([0.52, 0.42, 0.05], [0, 0.1, 0.12], "#1d1716");
    for (const sx of [-1, 1]) k.rod(0.03, 0.36, [sx * 0.03, 0.14, 0.18], P.darkWood, [0, sx * 0.4, Math.PI / 2]);
    const flames: [string, number, number, number, number][] = [
      ["#ff8a3d", 1.2, 2.2, 0.07, 0.24],
      ["#ffd447", 1.3, 2.4, 0.05, 0.18],
      ["#fff1c2", 1.4, 2.6, 0.03, 0.12],
    ];
    for (const [col, g, n, r, h] of flames) k.cone(r, h, [0, 0.16, 0.2], col, { rough: 0.5, glow: g, nightGlow: n });
    k.box([1.04, 0.05, 0.42], [0, 0.92, -0.02], P.darkWood);
    k.box([0.14, 0.16, 0.02], [-0.3, 0.97, -0.06], P.brass, { metal: 0.7, rough: 0.3 });
    k.cyl(0.02, 0.02, 0.1, [0.3, 0.97, 0], P.offWhite);
    k.sphere(0.012, [0.3, 1.08, 0], "#ffd447", glowing(1.2, 2.4));
  },
  telescope(k, c) {
    for (let i = 0; i < 3; i += 1) {
      const a = (i / 3) * Math.PI * 2;
      const leg = k.rod(0.012, 0.8, [Math.sin(a) * 0.16, 0.38, Math.cos(a) * 0.16], P.darkWood);
      leg.rotation.set(Math.cos(a) * 0.4, 0, -Math.sin(a) * 0.4);
    }
    k.sphere(0.04, [0, 0.76, 0], P.graphite);
    const tube = k.group3([0, 0.82, 0], [0.6, 0, 0]);
    k.rod(0.055, 0.7, [0, 0, 0], c, [Math.PI / 2, 0, 0], { rough: 0.4 }, tube);
    k.torus(0.058, 0.01, [0, 0, 0.3], P.brass, [0, 0, 0], { metal: 0.7, rough: 0.3 }, undefined, tube);
    k.rod(0.02, 0.1, [0, 0, -0.38], P.ink, [Math.PI / 2, 0, 0], undefined, tube);
    k.rod(0.016, 0.22, [0, 0.075, 0.05], P.graphite, [Math.PI / 2, 0, 0], undefined, tube);
  },
  hammock(k, c) {
    for (const sx of [-1, 1]) {
      k.box([0.1, 0.04, 0.36], [sx * 0.45, 0, 0], P.darkWood);
      k.cyl(0.02, 0.02, 0.95, [sx * 0.45, 0.04, 0], P.darkWood);
      k.sphere(0.03, [sx * 0.45, 1.0, 0], P.brass);
    }
    k.custom(
      "hammock-cloth",
      () => {
        const g = new THREE.PlaneGeometry(0.76, 0.36, 24, 8);
        const pos = g.attributes.position;
        for (let i = 0; i < pos.count; i += 1) {
          const x = pos.getX(i);
          const z = pos.getY(i);
          pos.setXYZ(i, x, 0.52 - 0.2 * (1 - (x / 0.38) ** 2) + 0.06 * (z / 0.18) ** 2, z);
        }
        g.computeVertexNormals();
        return g;
      },
      [0, 0, 0],
      c,
      { side: "double", rough: 0.9 },
    );
    for (const sx of [-1, 1]) for (const sz of [-1, 1]) {
      const rope = k.rod(0.005, 0.5, [sx * 0.42, 0.74, sz * 0.09], P.cream);
      rope.rotation.set(sz * 0.35, 0, sx * 0.15);
    }
    k.box([0.16, 0.06, 0.2], [-0.24, 0.42, 0], P.cream, { rough: 0.9 }, 0.03);
  },
  golden_keyboard(k) {
    k.box([0.42, 0.5, 0.36], [0, 0, 0], P.ink, { rough: 0.4 });
    k.box([0.4, 0.04, 0.2], [0, 0.5, 0], P.brass, { metal: 0.85, rough: 0.25 });
    for (let r = 0; r < 3; r += 1) for (let i = 0; i < 9; i += 1) k.box([0.032, 0.02, 0.04], [-0.16 + i * 0.04, 0.54, -0.06 + r * 0.055], "#ffd76a", { metal: 0.8, rough: 0.25, glow: 0.05, nightGlow: 0.25 }, 0.004);
    k.box([0.16, 0.06, 0.008], [0, 0.3, 0.182], P.brass, { metal: 0.8, rough: 0.3 }, 0.003);
  },
  wall_clock(k, c) {
    const at: [number, number, number] = [0, 0.25, 0.03];
    k.torus(0.17, 0.018, at, P.darkWood);
    k.custom("clock-face", () => new THREE.CircleGeometry(0.17, 40), at, c);
    for (let i = 0; i < 12; i += 1) {
      const a = (i / 12) * Math.PI * 2;
      const len = i % 3 === 0 ? 0.04 : 0.022;
      const tick = k.box([0.008, len, 0.004], [Math.sin(a) * 0.14, 0.25 + Math.cos(a) * 0.14 - len / 2, 0.032], P.ink, undefined, 0.001);
      tick.rotation.z = -a;
    }
    const hour = k.box([0.012, 0.08, 0.004], [0, 0.25, 0.036], P.ink, undefined, 0.002);
    hour.rotation.z = -0.9;
    const minute = k.box([0.008, 0.12, 0.004], [0, 0.25, 0.038], P.ink, undefined, 0.002);
    minute.rotation.z = 2.1;
    k.cyl(0.01, 0.01, 0.006, [0, 0.25, 0.04], "#e5484d").rotation.x = Math.PI / 2;
  },
  window(k) {
    k.plane(0.84, 0.4, [0, 0.25, 0.01], "#bfe3ff", { tag: "sky", glow: 0.7, nightGlow: 0.3 });
    const white = "#fbfaf7";
    k.box([0.9, 0.03, 0.04], [0, 0.035, 0.02], white);
    k.box([0.9, 0.03, 0.04], [0, 0.435, 0.02], white);
    for (const sx of [-1, 1]) k.box([0.03, 0.43, 0.04], [sx * 0.435, 0.035, 0.02], white);
    k.box([0.02, 0.4, 0.025], [0, 0.05, 0.02], white);
    k.box([0.84, 0.015, 0.025], [0, 0.24, 0.02], white);
    k.box([0.96, 0.03, 0.1], [0, 0.005, 0.05], white);
    for (const sx of [-1, 1]) k.box([0.14, 0.46, 0.02], [sx * 0.44, 0.02, 0.07], "#e9b4a6", { rough: 0.95 }, 0.008);
    k.rod(0.008, 1.04, [0, 0.48, 0.08], P.darkWood, [0, 0, Math.PI / 2]);
  },
  whiteboard(k) {
    k.box([0.94, 0.44, 0.02], [0, 0.03, 0.01], P.steel, { metal: 0.5, rough: 0.4 }, 0.006);
    k.plane(0.9, 0.4, [0, 0.25, 0.021], "#ffffff", { rough: 0.3 });
    k.box([0.5, 0.02, 0.05], [0, 0.02, 0.04], P.steel, { metal: 0.5 });
    ["#e5484d", "#2f7bff", P.ink].forEach((m, i) => k.rod(0.006, 0.09, [-0.12 + i * 0.1, 0.046, 0.045], m, [0, 0, Math.PI / 2]));
    for (let i = 0; i < 3; i += 1) k.plane(0.28 * (0.5 + fract(i, 9)), 0.008, [-0.22, 0.38 - i * 0.05, 0.022], "#2f4468");
    for (let i = 0; i < 4; i += 1) {
      const h = 0.04 + 0.1 * fract(i, 4);
      k.plane(0.03, h, [0.06 + i * 0.045, 0.1 + h / 2, 0.022], i % 2 ? "#2f7bff" : "#3dbe4b");
    }
    k.plane(0.07, 0.07, [0.3, 0.36, 0.023], "#ffd447");
    k.plane(0.07, 0.07, [0.36, 0.28, 0.023], "#ff9bb8");
  },
  wall_frame(k, c) {
    k.box([0.36, 0.44, 0.03], [0, 0.03, 0.015], c, { rough: 0.5, metal: 0.3 });
    k.plane(0.28, 0.36, [0, 0.25, 0.031], "#bfe3ff");
    k.custom("frame-sun", () => new THREE.CircleGeometry(0.04, 20), [0.06, 0.34, 0.032], "#ffd447");
    k.custom("frame-hill", () => new THREE.CircleGeometry(0.12, 24, 0, Math.PI), [-0.06, 0.07, 0.033], P.leaf);
    k.custom("frame-hill2", () => new THREE.CircleGeometry(0.1, 24, 0, Math.PI), [0.08, 0.07, 0.034], P.darkLeaf);
  },
  trophy_shelf(k, c) {
    k.box([0.9, 0.03, 0.2], [0, 0.12, 0.1], c);
    for (const sx of [-1, 1]) k.box([0.03, 0.1, 0.14], [sx * 0.36, 0.02, 0.07], P.darkWood);
    trophy(k, -0.25, 0.15, 1, "#cfd6de");
    trophy(k, 0, 0.15, 1.35, "#ffd447");
    trophy(k, 0.24, 0.15, 0.9, "#c98a52");
    k.torus(0.035, 0.008, [0.38, 0.3, 0.02], "#ffd447", [0, 0, 0], { metal: 0.8, rough: 0.3 });
  },
  neon_sign(k, c) {
    k.box([0.9, 0.4, 0.03], [0, 0.05, 0.015], P.ink, { rough: 0.5 });
    const heart = heartCurve(0.28);
    k.custom("neon-heart", () => new THREE.TubeGeometry(heart, 96, 0.009, 8, true), [-0.18, 0.26, 0.04], c, { rough: 0.5, glow: 1.1, nightGlow: 2.4 });
    const zig = new THREE.CatmullRomCurve3([0, 1, 2, 3, 4, 5].map((i) => new THREE.Vector3(i * 0.06, i % 2 ? 0.06 : -0.06, 0)), false, "catmullrom", 0);
    k.custom("neon-zig", () => new THREE.TubeGeometry(zig, 40, 0.009, 8, false), [0.08, 0.25, 0.04], "#5fe3ff", { rough: 0.5, glow: 1.1, nightGlow: 2.4 });
  },
};

export const MODEL_IDS: readonly string[] = Object.keys(MODELS);

/** A fresh model of an item, named after it, its night light sources in `userData.lights`. */
export function buildFurniture(itemId: string, geometries: GeometryCache, materials: MaterialCache): THREE.Group {
  const group = new THREE.Group();
  group.name = itemId;
  const def = furnitureDef(itemId);
  const build = Object.prototype.hasOwnProperty.call(MODELS, itemId) ? MODELS[itemId] : undefined;
  if (def && build) build(new Kit(geometries, materials, group), def.color);
  group.userData.lights = lightSourcesOf(itemId);
  return group;
}
