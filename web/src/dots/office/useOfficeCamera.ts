import { useCallback, useRef, type PointerEvent, type RefObject } from "react";
import { cameraRate, cameraTarget, easeCamera, type Camera, type CameraMember, type ViewMode } from "./camera";
import { writeTransform } from "./floor/writeTransform";
import type { Size } from "./stage";

export interface OfficeCameraFlags {
  /** Four floors stacked: each stage fills its viewport and never moves. */
  stacked: boolean;
  reduced: boolean;
  awake: boolean;
  /** A radial menu is open: the camera holds still under it. */
  frozen: boolean;
  /** Asks the view for frames: the pointer moved the target. */
  wake: () => void;
}

export interface OfficeCamera {
  /** Where the stage sits for this render. */
  shown: Camera;
  /** The eased camera between renders (null before the first layout). */
  current: RefObject<Camera | null>;
  /** The stage element the per-frame easing moves. */
  stageEl: RefObject<HTMLDivElement | null>;
  /** One animation frame: eases toward the target and moves the stage; answers whether it is still on its way. */
  step: (dtSeconds: number) => boolean;
  onPointerMove: (e: PointerEvent<HTMLElement>) => void;
  onPointerLeave: () => void;
}

/**
 * The camera of one floor view: a target from this render (view mode, busy
 * members, the hovering pointer), eased toward every frame. It jumps without
 * easing on first layout, under reduced motion and while the view sleeps.
 */
export function useOfficeCamera(stage: Size, viewport: Size, mode: ViewMode, members: readonly CameraMember[], flags: OfficeCameraFlags): OfficeCamera {
  const { stacked, reduced, awake, frozen, wake } = flags;
  const current = useRef<Camera | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const stageEl = useRef<HTMLDivElement | null>(null);
  const targetOf = (at: { x: number; y: number } | null): Camera =>
    stacked ? { x: 0, y: 0, zoom: 1 } : cameraTarget({ mode, stage, viewport, members, pointer: reduced ? null : at });
  const target = targetOf(pointer.current);
  // Frames between renders aim where the pointer is now, not where it was at the last render.
  const targetRef = useRef(targetOf);
  targetRef.current = targetOf;
  const jump = current.current === null || reduced || !awake;
  if (jump) current.current = target;
  const shown = current.current ?? target;

  const step = useCallback((dt: number) => {
    if (stacked || !current.current || frozen) return false;
    const goal = targetRef.current(pointer.current);
    current.current = easeCamera(current.current, goal, dt, cameraRate(mode, pointer.current !== null));
    const c = current.current;
    writeTransform(stageEl.current, `translate(${c.x}px, ${c.y}px) scale(${c.zoom})`);
    return c.x !== goal.x || c.y !== goal.y || c.zoom !== goal.zoom;
  }, [stacked, frozen, mode]);
  const onPointerMove = useCallback((e: PointerEvent<HTMLElement>) => {
    if (e.pointerType !== "mouse" || reduced) return;
    const box = e.currentTarget.getBoundingClientRect();
    pointer.current = { x: (e.clientX - box.left) / box.width, y: (e.clientY - box.top) / box.height };
    wake();
  }, [reduced, wake]);
  const onPointerLeave = useCallback(() => {
    pointer.current = null;
    wake();
  }, [wake]);
  return { shown, current, stageEl, step, onPointerMove, onPointerLeave };
}
