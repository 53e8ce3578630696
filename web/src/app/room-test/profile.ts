import { defaultIdentity } from "@/dots/identity";
import type { OwnedSet } from "@/dots/room/catalog";
import type { RoomLayout } from "@/dots/room/layout";
import { startLife, type RoomLife } from "@/dots/room/life";
import { loadRoom3d } from "@/dots/room/loader";

/*
 * Where a room frame's time goes, for the frame benchmark: the room is built
 * on an off-screen canvas of the stage's size and drawn with the GPU work
 * waited for (gl.finish), once per renderer variant, so that each part's
 * cost shows as the difference from the full frame. Also times the steps
 * of the first frame after opening.
 */

export interface ProfileRequest {
  width: number;
  height: number;
  night: boolean;
  layout: RoomLayout;
  owned: OwnedSet;
  frames?: number;
}

export interface VariantReport {
  name: string;
  medianMs: number;
  /** The variant's first render on its fresh context (shader variants, uploads). */
  firstMs: number;
  calls: number;
  triangles: number;
  programs: number;
  pointLights: number;
}

export interface ProfileReport {
  firstFrame: Record<string, number>;
  variants: VariantReport[];
  /** Pixels (of the frame) that differ between a walk drawn with shadow and view patches and the same frame drawn whole. */
  patchedShadowDiff: number;
}

interface Variant {
  name: string;
  antialias?: boolean;
  shadows?: boolean;
  shadowSize?: number;
  /** The whole shadow map drawn again every frame (as three.js does by itself). */
  wholeShadow?: boolean;
  /** The whole view drawn every frame (a canvas that does not keep its pixels). */
  wholeView?: boolean;
  lights?: boolean;
  scale?: number;
}

const VARIANTS: Variant[] = [
  { name: "as shipped" },
  { name: "no antialias", antialias: false },
  { name: "shadow map 1024", shadowSize: 1024 },
  { name: "shadow map 512", shadowSize: 512 },
  { name: "whole shadow map every frame", wholeShadow: true },
  { name: "whole view every frame", wholeView: true },
  { name: "no shadows", shadows: false },
  { name: "no point lights", lights: false },
  { name: "half the pixels", scale: Math.SQRT1_2 },
  { name: "no antialias, no shadows, no point lights", antialias: false, shadows: false, lights: false },
  { name: "as shipped, again" },
];

/** Each variant is measured once per round, the rounds interleaved, so that a busy spell of the machine spreads over all of them. */
const ROUNDS = 3;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

function walking(life: RoomLife, i: number): RoomLife {
  return { ...life, pose: "walk", pos: { x: 2 + (i % 8) * 0.4, y: 3 + (i % 5) * 0.3 }, phase: i * 0.7, heading: i * 0.3 };
}

export async function profileRoom(req: ProfileRequest): Promise<ProfileReport> {
  const frames = req.frames ?? 10;
  const firstFrame: Record<string, number> = {};
  let t = performance.now();
  const lap = (name: string) => {
    const now = performance.now();
    firstFrame[name] = Math.round((now - t) * 10) / 10;
    t = now;
  };
  const room3d = await loadRoom3d();
  lap("load three.js and the scene module");
  const ctx = { layout: req.layout, owned: req.owned, working: false, rnd: () => 0.42 };
  const identity = { ...defaultIdentity("room-test-dot"), name: "모리" };
  const life = startLife(ctx);

  const variants: VariantReport[] = [];
  const rounds: number[][] = VARIANTS.map(() => []);
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [index, v] of VARIANTS.entries()) {
      const canvas = document.createElement("canvas");
      const renderer = room3d.createRenderer({
        canvas,
        antialias: v.antialias ?? true,
        alpha: true,
        powerPreference: "low-power",
        preserveDrawingBuffer: v.wholeView !== true,
      });
      const gl = renderer.getContext();
      const cold = round === 0 && index === 0;
      if (cold) lap("create the renderer");
      room3d.prepareRenderer(renderer);
      renderer.setPixelRatio(1);
      const scale = v.scale ?? 1;
      renderer.setSize(Math.round(req.width * scale), Math.round(req.height * scale), false);
      if (v.shadows === false) renderer.shadowMap.enabled = false;
      if (v.wholeShadow) renderer.shadowMap.autoUpdate = true;
      const scene = room3d.createRoomScene({ night: req.night, shadowSize: v.shadowSize });
      if (cold) lap("create the scene (shell, lights)");
      scene.setRoom(req.layout, req.owned);
      if (cold) lap("set the room (textures, models)");
      scene.setCrew(identity, "rest");
      if (cold) lap("build the Dot");
      scene.setAspect(req.width / req.height);
      scene.setLife(walking(life, 0));
      if (v.lights === false) scene.scene.traverse((o) => {
        if ((o as { isPointLight?: boolean }).isPointLight) o.visible = false;
      });
      if (cold) {
        renderer.compile(scene.scene, scene.camera);
        gl.finish();
        lap("compile the shaders");
      }
      const firstStarted = performance.now();
      scene.render(renderer);
      gl.finish();
      const firstMs = performance.now() - firstStarted;
      if (cold) lap("first render");
      const times: number[] = [];
      for (let i = 1; i <= frames; i += 1) {
        scene.setLife(walking(life, i));
        const started = performance.now();
        scene.render(renderer);
        gl.finish();
        times.push(performance.now() - started);
      }
      let pointLights = 0;
      scene.scene.traverse((o) => {
        if ((o as { isPointLight?: boolean }).isPointLight && o.visible) pointLights += 1;
      });
      rounds[index].push(median(times));
      if (round === 0) {
        variants.push({
          name: v.name,
          medianMs: 0,
          firstMs: Math.round(firstMs),
          calls: renderer.info.render.calls,
          triangles: renderer.info.render.triangles,
          programs: renderer.info.programs?.length ?? 0,
          pointLights,
        });
      }
      scene.dispose();
      renderer.dispose();
      renderer.forceContextLoss();
      // Let the page breathe between variants.
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  for (const [index, v] of variants.entries()) v.medianMs = Math.round(median(rounds[index]) * 10) / 10;
  return { firstFrame, variants, patchedShadowDiff: await patchedShadowDiff(room3d, req, identity, life) };
}

/**
 * Walks the Dot with shadow and view patches, then draws the same frame
 * again after asking for a whole drawing: the two pictures should be the same.
 */
async function patchedShadowDiff(room3d: Awaited<ReturnType<typeof loadRoom3d>>, req: ProfileRequest, identity: ReturnType<typeof defaultIdentity>, life: RoomLife): Promise<number> {
  const canvas = document.createElement("canvas");
  // As the stage: the canvas keeps its pixels, so the walk draws only the Dot's patches of the view too.
  const renderer = room3d.createRenderer({ canvas, antialias: true, alpha: true, powerPreference: "low-power", preserveDrawingBuffer: true });
  const gl = renderer.getContext();
  room3d.prepareRenderer(renderer);
  renderer.setPixelRatio(1);
  renderer.setSize(req.width, req.height, false);
  const scene = room3d.createRoomScene({ night: req.night });
  scene.setRoom(req.layout, req.owned);
  scene.setCrew(identity, "rest");
  scene.setAspect(req.width / req.height);
  const read = () => {
    const px = new Uint8Array(req.width * req.height * 4);
    gl.readPixels(0, 0, req.width, req.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return px;
  };
  for (let i = 0; i < 12; i += 1) {
    scene.setLife(walking(life, i));
    scene.render(renderer);
  }
  // The last step faces the camera, so that the face is in the picture too.
  scene.setLife({ ...walking(life, 12), heading: 0 });
  scene.render(renderer);
  const patched = read();
  // A room handed in again counts as changed: the next frame draws the whole map.
  scene.setRoom({ ...req.layout }, req.owned);
  scene.render(renderer);
  const whole = read();
  let diff = 0;
  for (let i = 0; i < patched.length; i += 4) {
    if (Math.abs(patched[i] - whole[i]) + Math.abs(patched[i + 1] - whole[i + 1]) + Math.abs(patched[i + 2] - whole[i + 2]) > 3) diff += 1;
  }
  scene.dispose();
  renderer.dispose();
  renderer.forceContextLoss();
  return diff;
}
