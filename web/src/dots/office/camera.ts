import type { DotState } from "../officeMember";
import type { Size } from "./stage";

/*
 * The office camera: where the stage sits inside the viewport and how far it
 * is zoomed. Targets are worked out from the view mode, the busy members and
 * the pointer; the shown camera eases toward the target every frame.
 */

export type ViewMode = "look" | "all" | "busy";

export interface Camera {
  /** Offset of the stage's top left corner in the viewport, px. */
  x: number;
  y: number;
  zoom: number;
}

export interface CameraMember {
  state: DotState;
  /** Feet, as fractions of the stage. */
  x: number;
  y: number;
  /** Figure size as a fraction of the stage width. */
  size: number;
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The box (fractions of the stage) around the working and asking members, or null without any. */
export function busyBox(members: readonly CameraMember[]): Box | null {
  const busy = members.filter((m) => m.state === "work" || m.state === "ask");
  if (busy.length === 0) return null;
  let box: Box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  for (const m of busy) {
    const tall = m.size * (16 / 9);
    box = {
      x0: Math.min(box.x0, m.x - 0.7 * m.size),
      x1: Math.max(box.x1, m.x + 0.7 * m.size),
      y0: Math.min(box.y0, m.y - 1.35 * tall),
      y1: Math.max(box.y1, m.y + 0.22 * tall),
    };
  }
  box = { x0: clamp(box.x0, 0, 1), y0: clamp(box.y0, 0, 1), x1: clamp(box.x1, 0, 1), y1: clamp(box.y1, 0, 1) };
  // At least 0.12 of the scene each way, kept inside it.
  for (const [lo, hi] of [["x0", "x1"], ["y0", "y1"]] as const) {
    const span = box[hi] - box[lo];
    if (span < 0.12) {
      const mid = (box[lo] + box[hi]) / 2;
      const start = clamp(mid - 0.06, 0, 0.88);
      box = { ...box, [lo]: start, [hi]: start + 0.12 };
    }
  }
  return box;
}

/** Keeps a camera within its limits: zoom 0.2 to 3; a stage smaller than the viewport centred, a larger one covering it. */
export function clampCamera(camera: Camera, stage: Size, viewport: Size): Camera {
  const zoom = clamp(camera.zoom, 0.2, 3);
  const axis = (offset: number, length: number, room: number) => {
    const shown = length * zoom;
    return shown <= room ? (room - shown) / 2 : clamp(offset, room - shown, 0);
  };
  return { zoom, x: axis(camera.x, stage.w, viewport.w), y: axis(camera.y, stage.h, viewport.h) };
}

/** The pan fraction for a pointer at `fraction` of the viewport: none in the middle 22 %, full at the edges. */
export function panFraction(fraction: number): number {
  const n = 2 * (clamp(fraction, 0, 1) - 0.5);
  return Math.sign(n) * Math.max(0, (Math.abs(n) - 0.22) / 0.78);
}

export interface CameraInput {
  mode: ViewMode;
  stage: Size;
  viewport: Size;
  members: readonly CameraMember[];
  /** The pointer over the viewport as fractions, when a mouse hovers it (and motion is allowed). */
  pointer?: { x: number; y: number } | null;
}

const centredOn = (cx: number, cy: number, zoom: number, viewport: Size): Camera => ({ zoom, x: viewport.w / 2 - cx * zoom, y: viewport.h / 2 - cy * zoom });

/** Where the camera should go. */
export function cameraTarget({ mode, stage, viewport, members, pointer }: CameraInput): Camera {
  if (mode === "all") {
    const zoom = Math.min(viewport.w / stage.w, viewport.h / stage.h);
    return clampCamera(centredOn(stage.w / 2, stage.h / 2, zoom, viewport), stage, viewport);
  }
  const box = busyBox(members);
  const cx = box ? ((box.x0 + box.x1) / 2) * stage.w : stage.w / 2;
  const cy = box ? ((box.y0 + box.y1) / 2) * stage.h : stage.h / 2;
  if (mode === "busy") {
    if (!box) return clampCamera(centredOn(stage.w / 2, stage.h / 2, 1, viewport), stage, viewport);
    const fit = Math.min(viewport.w / ((box.x1 - box.x0) * stage.w), viewport.h / ((box.y1 - box.y0) * stage.h));
    return clampCamera(centredOn(cx, cy, Math.min(2.4, fit), viewport), stage, viewport);
  }
  const centred = clampCamera(centredOn(cx, cy, 1, viewport), stage, viewport);
  if (!pointer) return centred;
  const toward = (offset: number, length: number, room: number, pan: number) => {
    if (length <= room || pan === 0) return offset;
    const edge = pan < 0 ? 0 : room - length;
    return offset + Math.abs(pan) * (edge - offset);
  };
  return clampCamera({
    zoom: 1,
    x: toward(centred.x, stage.w, viewport.w, panFraction(pointer.x)),
    y: toward(centred.y, stage.h, viewport.h, panFraction(pointer.y)),
  }, stage, viewport);
}

/** The easing rate of a view mode: quick while the pointer pans, slow while looking round. */
export const cameraRate = (mode: ViewMode, pointer: boolean): number => (mode === "look" ? (pointer ? 5 : 1.6) : 4);

/** One frame of easing toward the target; snaps once within 0.25 px and 0.002 zoom. */
export function easeCamera(current: Camera, target: Camera, dtSeconds: number, rate: number): Camera {
  const dt = clamp(dtSeconds, 0.001, 0.1);
  const k = 1 - Math.exp(-dt * rate);
  const next = {
    x: current.x + (target.x - current.x) * k,
    y: current.y + (target.y - current.y) * k,
    zoom: current.zoom + (target.zoom - current.zoom) * k,
  };
  if (Math.abs(next.x - target.x) < 0.25 && Math.abs(next.y - target.y) < 0.25 && Math.abs(next.zoom - target.zoom) < 0.002) return { ...target };
  return next;
}

/** Whether the stage runs past the viewport's left and right edges (edge shades), and whether the minimap shows. */
export function edges(camera: Camera, stage: Size, viewport: Size): { left: boolean; right: boolean; minimap: boolean } {
  const shownW = stage.w * camera.zoom;
  const shownH = stage.h * camera.zoom;
  return {
    left: camera.x < -0.5,
    right: camera.x + shownW > viewport.w + 0.5,
    minimap: shownW > viewport.w + 0.5 || shownH > viewport.h + 0.5,
  };
}

/** The edge arrow toward a head outside the viewport (8 px margin), placed 26 px in on the edge, or null when the head shows. */
export function edgeArrow(head: { x: number; y: number }, viewport: Size): { x: number; y: number; angle: number } | null {
  const m = 8;
  if (head.x >= m && head.x <= viewport.w - m && head.y >= m && head.y <= viewport.h - m) return null;
  const cx = viewport.w / 2;
  const cy = viewport.h / 2;
  const angle = Math.atan2(head.y - cy, head.x - cx);
  return { x: clamp(head.x, 26, viewport.w - 26), y: clamp(head.y, 26, viewport.h - 26), angle: (angle * 180) / Math.PI };
}
