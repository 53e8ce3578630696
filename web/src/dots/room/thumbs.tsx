"use client";

import { useEffect, useSyncExternalStore } from "react";
import type { FurnitureDef } from "./catalog";
import { loadRoom3d, supportsWebGL2 } from "./loader";

/*
 * The drawer's furniture pictures: rendered one at a time through a
 * page-wide queue on a single off-screen renderer, kept for the page's
 * lifetime as PNG data URLs.
 */

const WIDTH = 112;
const HEIGHT = 96;
/** How long an idle runner keeps its renderer for cards that may still ask. */
const LINGER_MS = 1_500;
const LINGER_STEP_MS = 100;

const pictures = new Map<string, string>();
let queue: string[] = [];
const listeners = new Set<() => void>();
let version = 0;
let running = false;

export const thumbVersion = (): number => version;
export const thumbOf = (id: string): string | undefined => pictures.get(id);

export function subscribeThumbs(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const nextFrame = () =>
  new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });

/** Queues an item's picture and starts the runner if it is idle. */
export function requestThumb(id: string): void {
  if (pictures.has(id) || queue.includes(id)) return;
  queue.push(id);
  if (!running) void run();
}

async function run(): Promise<void> {
  running = true;
  let dispose = () => {};
  try {
    const room3d = await loadRoom3d();
    const canvas = document.createElement("canvas");
    const renderer = room3d.createRenderer({ canvas, antialias: true, alpha: true, preserveDrawingBuffer: true });
    room3d.prepareRenderer(renderer);
    renderer.setPixelRatio(2);
    renderer.setSize(WIDTH, HEIGHT, false);
    const thumb = room3d.createThumbScene();
    dispose = () => {
      thumb.dispose();
      renderer.dispose();
      renderer.forceContextLoss();
    };
    for (;;) {
      let id = queue.shift();
      if (id === undefined) {
        for (let waited = 0; waited < LINGER_MS && queue.length === 0 && listeners.size > 0; waited += LINGER_STEP_MS) await sleep(LINGER_STEP_MS);
        id = queue.shift();
        if (id === undefined) break;
      }
      if (pictures.has(id)) continue;
      thumb.show(id);
      renderer.render(thumb.scene, thumb.camera);
      pictures.set(id, canvas.toDataURL("image/png"));
      version += 1;
      for (const listener of [...listeners]) listener();
      await nextFrame();
    }
  } catch {
    // The cards keep their placeholders until they are mounted again.
    queue = [];
  } finally {
    try {
      dispose();
    } catch {
      // A renderer that failed half-way has nothing more to release.
    }
    running = false;
  }
  if (queue.length > 0) void run();
}

export function resetThumbsForTests(): void {
  pictures.clear();
  queue = [];
  listeners.clear();
  version = 0;
  running = false;
}

/** A furniture card's picture, or a placeholder until it is rendered. */
export function ItemThumb({ def }: { def: FurnitureDef }) {
  useSyncExternalStore(subscribeThumbs, thumbVersion, thumbVersion);
  const url = pictures.get(def.id);
  useEffect(() => {
    if (!pictures.has(def.id) && supportsWebGL2()) requestThumb(def.id);
  }, [def.id]);
  // eslint-disable-next-line @next/next/no-img-element -- a data URL rendered on the page, nothing to optimise
  if (url) return <img className="dot-room-thumb-img" src={url} alt="" draggable={false} data-thumb={def.id} width={WIDTH} height={HEIGHT} />;
  return <span className="dot-room-thumb-empty" aria-hidden="true" data-thumb-pending={def.id} />;
}
