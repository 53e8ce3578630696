import * as THREE from "three";
import { RoundedBoxGeometry } from "three/addons/geometries/RoundedBoxGeometry.js";

/*
 * Shared building blocks of the room's 3D models: one geometry cache keyed
 * by primitive and sizes, material caches keyed by colour and options, and a
 * small vocabulary of primitives placed by their base or centre.
 */

export interface MaterialOptions {
  rough?: number;
  metal?: number;
  /** Self-light in the material's own colour by day. */
  glow?: number;
  /** Self-light by night. */
  nightGlow?: number;
  opacity?: number;
  side?: "double";
  tag?: "sky" | "glass";
  vertex?: boolean;
}

const r4 = (n: number) => Math.round(n * 10_000) / 10_000;

export class GeometryCache {
  private readonly map = new Map<string, THREE.BufferGeometry>();

  get(key: string, make: () => THREE.BufferGeometry): THREE.BufferGeometry {
    let g = this.map.get(key);
    if (!g) {
      g = make();
      this.map.set(key, g);
    }
    return g;
  }

  get size(): number {
    return this.map.size;
  }

  dispose(): void {
    for (const g of this.map.values()) g.dispose();
    this.map.clear();
  }
}

export interface MaterialFlavour {
  /** Ghost previews: see-through, no depth writes, glowing in this colour. */
  ghostTint?: string;
}

export class MaterialCache {
  private readonly map = new Map<string, THREE.MeshStandardMaterial>();

  constructor(private readonly flavour: MaterialFlavour = {}, private readonly patch?: (m: THREE.MeshStandardMaterial) => void) {}

  get(color: string, opts: MaterialOptions = {}): THREE.MeshStandardMaterial {
    const key = `${color}|${opts.rough ?? ""}|${opts.metal ?? ""}|${opts.glow ?? ""}|${opts.nightGlow ?? ""}|${opts.opacity ?? ""}|${opts.side ?? ""}|${opts.tag ?? ""}|${opts.vertex ? 1 : ""}`;
    let m = this.map.get(key);
    if (m) return m;
    m = new THREE.MeshStandardMaterial({
      color: opts.vertex ? "#ffffff" : color,
      roughness: opts.rough ?? 0.78,
      metalness: opts.metal ?? 0,
      vertexColors: opts.vertex === true,
      side: opts.side === "double" ? THREE.DoubleSide : THREE.FrontSide,
    });
    if (opts.glow !== undefined || opts.nightGlow !== undefined) {
      m.emissive.set(color);
      m.emissiveIntensity = opts.glow ?? 0;
    }
    const opacity = opts.opacity ?? 1;
    if (opacity < 1) {
      m.transparent = true;
      m.opacity = opacity;
      m.depthWrite = false;
    }
    m.userData = { glow: opts.glow ?? 0, nightGlow: opts.nightGlow ?? opts.glow ?? 0, tag: opts.tag ?? null, hasGlow: opts.glow !== undefined || opts.nightGlow !== undefined };
    const tint = this.flavour.ghostTint;
    if (tint) {
      m.transparent = true;
      m.opacity = Math.min(0.5, opacity);
      m.depthWrite = false;
      m.emissive.set(tint);
      m.emissiveIntensity = 0.45;
      m.userData.hasGlow = false;
      m.userData.tag = null;
    }
    this.patch?.(m);
    this.map.set(key, m);
    return m;
  }

  get size(): number {
    return this.map.size;
  }

  all(): IterableIterator<THREE.MeshStandardMaterial> {
    return this.map.values();
  }

  /** Day or night self-light, and the window panes' sky colour. */
  relight(night: boolean, sky: string): void {
    for (const m of this.map.values()) {
      if (m.userData.tag === "sky") {
        m.color.set(sky);
        m.emissive.set(sky);
      }
      if (m.userData.hasGlow || m.userData.tag === "sky") m.emissiveIntensity = night ? m.userData.nightGlow : m.userData.glow;
    }
  }

  dispose(): void {
    for (const m of this.map.values()) m.dispose();
    this.map.clear();
  }
}

/** Glow shorthand of the models: brighter by night, a little glossy. */
export const glowing = (glow: number, night = glow * 1.8, extra: MaterialOptions = {}): MaterialOptions => ({ rough: 0.5, ...extra, glow, nightGlow: night });

type V3 = readonly [number, number, number];

/** Places primitives into a group through the caches. */
export class Kit {
  constructor(
    readonly geometries: GeometryCache,
    readonly materials: MaterialCache,
    public group: THREE.Object3D,
  ) {}

  private add(geometry: THREE.BufferGeometry, color: string, opts: MaterialOptions | undefined, at: V3, parent = this.group): THREE.Mesh {
    const mesh = new THREE.Mesh(geometry, this.materials.get(color, opts));
    mesh.position.set(at[0], at[1], at[2]);
    parent.add(mesh);
    return mesh;
  }

  /** A rounded box standing on its base at `at`. */
  box(size: V3, at: V3, color: string, opts?: MaterialOptions, radius = 0.012, parent?: THREE.Object3D): THREE.Mesh {
    const [w, h, d] = size;
    const r = Math.max(0.0005, Math.min(radius, w / 2, h / 2, d / 2));
    const g = this.geometries.get(`box|${r4(w)}|${r4(h)}|${r4(d)}|${r4(r)}`, () => new RoundedBoxGeometry(w, h, d, 2, r));
    return this.add(g, color, opts, [at[0], at[1] + h / 2, at[2]], parent);
  }

  /** A cylinder standing on its base. */
  cyl(rTop: number, rBottom: number, h: number, at: V3, color: string, opts?: MaterialOptions, segments = 20, parent?: THREE.Object3D): THREE.Mesh {
    const g = this.geometries.get(`cyl|${r4(rTop)}|${r4(rBottom)}|${r4(h)}|${segments}`, () => new THREE.CylinderGeometry(rTop, rBottom, h, segments));
    return this.add(g, color, opts, [at[0], at[1] + h / 2, at[2]], parent);
  }

  /** A rod centred at `at`, along y before `rot` turns it. */
  rod(r: number, len: number, at: V3, color: string, rot: V3 = [0, 0, 0], opts?: MaterialOptions, parent?: THREE.Object3D): THREE.Mesh {
    const g = this.geometries.get(`rod|${r4(r)}|${r4(len)}`, () => new THREE.CylinderGeometry(r, r, len, 12));
    const mesh = this.add(g, color, opts, at, parent);
    mesh.rotation.set(rot[0], rot[1], rot[2]);
    return mesh;
  }

  sphere(r: number, at: V3, color: string, opts?: MaterialOptions, scale?: V3, parent?: THREE.Object3D): THREE.Mesh {
    const g = this.geometries.get(`sphere|${r4(r)}`, () => new THREE.SphereGeometry(r, 20, 14));
    const mesh = this.add(g, color, opts, at, parent);
    if (scale) mesh.scale.set(scale[0], scale[1], scale[2]);
    return mesh;
  }

  torus(radius: number, tube: number, at: V3, color: string, rot: V3 = [0, 0, 0], opts?: MaterialOptions, arc = Math.PI * 2, parent?: THREE.Object3D): THREE.Mesh {
    const g = this.geometries.get(`torus|${r4(radius)}|${r4(tube)}|${r4(arc)}`, () => new THREE.TorusGeometry(radius, tube, 10, 32, arc));
    const mesh = this.add(g, color, opts, at, parent);
    mesh.rotation.set(rot[0], rot[1], rot[2]);
    return mesh;
  }

  /** A cone standing on its base. */
  cone(r: number, h: number, at: V3, color: string, opts?: MaterialOptions, parent?: THREE.Object3D): THREE.Mesh {
    const g = this.geometries.get(`cone|${r4(r)}|${r4(h)}`, () => new THREE.ConeGeometry(r, h, 16));
    return this.add(g, color, opts, [at[0], at[1] + h / 2, at[2]], parent);
  }

  /** A flat plane facing +z, centred at `at`. */
  plane(w: number, h: number, at: V3, color: string, opts?: MaterialOptions, parent?: THREE.Object3D): THREE.Mesh {
    const g = this.geometries.get(`plane|${r4(w)}|${r4(h)}`, () => new THREE.PlaneGeometry(w, h));
    return this.add(g, color, opts, at, parent);
  }

  /** A mesh of a geometry made once per key (for shapes of a single model). */
  custom(key: string, make: () => THREE.BufferGeometry, at: V3, color: string, opts?: MaterialOptions, parent?: THREE.Object3D): THREE.Mesh {
    return this.add(this.geometries.get(key, make), color, opts, at, parent);
  }

  /** Four square legs at (±dx, ±dz). */
  legs(dx: number, dz: number, size: number, h: number, color: string, y = 0): void {
    for (const sx of [-1, 1]) for (const sz of [-1, 1]) this.box([size, h, size], [sx * dx, y, sz * dz], color, undefined, 0.006);
  }

  group3(at: V3 = [0, 0, 0], rot: V3 = [0, 0, 0]): THREE.Group {
    const g = new THREE.Group();
    g.position.set(at[0], at[1], at[2]);
    g.rotation.set(rot[0], rot[1], rot[2]);
    this.group.add(g);
    return g;
  }
}

/** Small repeatable variations: the same arguments always give the same value in 0..1. */
export function fract(a: number, b: number): number {
  const s = Math.sin(127.1 * a + 311.7 * b) * 43758.5453;
  return s - Math.floor(s);
}
