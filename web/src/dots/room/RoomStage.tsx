"use client";

import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type HTMLAttributes, type ReactNode } from "react";
import { useI18n } from "@/i18n/useI18n";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { Spinner } from "@/ui/Spinner";
import { useDelayedFlag } from "@/ui/useDelayedFlag";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import type { OwnedSet } from "./catalog";
import { visibleItems, type RoomLayout } from "./layout";
import { editStartLife, planRoute, reconcileLife, restAt, startLife, tapFloorTarget, wakeLife, type RoomContext, type RoomLife } from "./life";
import { tapItemTarget, type RoomTarget } from "./lifeTargets";
import { KEY_DIRECTIONS } from "./lifeWalk";
import type { StagePoint } from "./ghost";
import { loadRoom3d, supportsWebGL2 } from "./loader";
import { noteMount, noteStep } from "./probe";
import type { EditMarks, RoomScene } from "./scene";
import { startStage } from "./stageLoop";
import { pickFloorCell, pickItem2d, ROOM_ASPECT } from "./view";

/*
 * The page side of the room: hosts the canvas, loads the 3D code, runs the
 * frame loop that moves the Dot and turns taps and held keys into its walks.
 * Frames are drawn only while something moves.
 */

export type StageStatus = "loading" | "ready" | "unsupported" | "failed";

export interface RoomStageHandle {
  el: HTMLDivElement | null;
  toView(clientX: number, clientY: number): StagePoint | null;
  pick(clientX: number, clientY: number): string | null;
}

export interface RoomStageProps {
  layout: RoomLayout;
  owned: OwnedSet;
  identity: DotIdentity;
  crewState: DotState;
  night: boolean;
  reduced: boolean;
  editing: boolean;
  edit?: EditMarks;
  label: string;
  fallback: string;
  children?: ReactNode;
  /** Pointer handlers of the editor; they run before the stage's own. */
  stageProps?: Pick<HTMLAttributes<HTMLDivElement>, "onPointerDown" | "onPointerMove" | "onPointerUp" | "onPointerCancel">;
  /** The life's random draws (fixed in tests and screenshots). */
  rnd?: () => number;
}

/** A pointer that moves at most this far between down and up is a tap. */
export const TAP_SLOP_PX = 6;
const NO_MARKS: EditMarks = { ghost: null, selectedId: null, hiddenId: null };

export const RoomStage = forwardRef<RoomStageHandle, RoomStageProps>(function RoomStage(props, ref) {
  const { layout, owned, identity, crewState, night, reduced, editing, label, fallback, children, stageProps } = props;
  const edit = props.edit ?? NO_MARKS;
  const { t } = useI18n();
  const hostRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [status, setStatus] = useState<StageStatus>("loading");
  const [attempt, setAttempt] = useState(0);
  const showSpinner = useDelayedFlag(status === "loading", 300);

  // The latest props, for the frame loop and the handlers that outlive a render.
  const live = useRef(props);
  live.current = props;
  const sceneRef = useRef<RoomScene | null>(null);
  const lifeRef = useRef<RoomLife | null>(null);
  const held = useRef(new Set<string>());
  const requestFrame = useRef<() => void>(() => {});

  const ctx = useCallback((): RoomContext => {
    const p = live.current;
    return { layout: p.layout, owned: p.owned, working: p.crewState === "work", rnd: p.rnd ?? Math.random };
  }, []);

  const toView = useCallback((clientX: number, clientY: number): StagePoint | null => {
    const el = hostRef.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    if (clientX < r.left || clientX > r.right || clientY < r.top || clientY > r.bottom) return null;
    return { u: (clientX - r.left) / r.width, v: (clientY - r.top) / r.height, aspect: r.width / r.height };
  }, []);

  const pick = useCallback(
    (clientX: number, clientY: number): string | null => {
      const view = toView(clientX, clientY);
      if (!view) return null;
      const scene = sceneRef.current;
      if (scene) return scene.pickItem(view.u, view.v);
      const p = live.current;
      return pickItem2d(visibleItems(p.layout, p.owned), view.u, view.v, view.aspect);
    },
    [toView],
  );

  useImperativeHandle(ref, () => ({ get el() { return hostRef.current; }, toView, pick }), [toView, pick]);

  // Load the 3D code, build the scene and run frames until unmount or retry.
  useEffect(() => {
    let cancelled = false;
    let stop = () => {};
    noteMount(performance.now());
    if (!supportsWebGL2()) {
      setStatus("unsupported");
      return;
    }
    setStatus("loading");
    noteStep("check WebGL2");
    loadRoom3d().then(
      (room3d) => {
        if (cancelled) return;
        noteStep("load three.js");
        const canvas = canvasRef.current;
        const host = hostRef.current;
        if (!canvas || !host) return;
        const running = startStage(room3d, canvas, host, { props: () => live.current, ctx, life: lifeRef, held });
        if (!running) {
          setStatus("unsupported");
          return;
        }
        sceneRef.current = running.scene;
        requestFrame.current = running.request;
        host.dataset.ready = "1";
        setStatus("ready");
        stop = () => {
          running.stop();
          requestFrame.current = () => {};
          sceneRef.current = null;
          delete host.dataset.ready;
        };
      },
      () => {
        if (!cancelled) setStatus("failed");
      },
    );
    return () => {
      cancelled = true;
      stop();
    };
  }, [attempt, ctx]);

  // Keep the scene in step with the props; each change asks for a frame.
  useEffect(() => {
    const scene = sceneRef.current;
    if (!scene) return;
    scene.setRoom(layout, owned);
    lifeRef.current = reconcileLife(lifeRef.current, ctx(), editing);
    requestFrame.current();
  }, [layout, owned, editing, ctx, status]);

  useEffect(() => {
    sceneRef.current?.setNight(night);
    requestFrame.current();
  }, [night]);

  useEffect(() => {
    const scene = sceneRef.current;
    if (!scene) return;
    scene.setCrew(identity, crewState);
    if (lifeRef.current) lifeRef.current = wakeLife(lifeRef.current);
    requestFrame.current();
  }, [identity, crewState]);

  useEffect(() => {
    sceneRef.current?.setEdit(edit);
    requestFrame.current();
  }, [edit]);

  useEffect(() => {
    held.current.clear();
    const scene = sceneRef.current;
    if (!scene) return;
    if (editing) lifeRef.current = editStartLife(ctx());
    else lifeRef.current = lifeRef.current ? wakeLife(lifeRef.current) : startLife(ctx());
    requestFrame.current();
  }, [editing, reduced, ctx]);

  // Taps and held keys move the Dot outside the editor.
  const down = useRef<{ x: number; y: number; id: number } | null>(null);
  const sendTo = (target: RoomTarget | null) => {
    const life = lifeRef.current;
    if (!target || !life) return;
    lifeRef.current = live.current.reduced ? restAt(target, ctx().rnd) : planRoute(life, target, ctx());
    requestFrame.current();
  };
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    stageProps?.onPointerDown?.(e);
    if (editing) return;
    down.current = { x: e.clientX, y: e.clientY, id: e.pointerId };
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    stageProps?.onPointerUp?.(e);
    const start = down.current;
    down.current = null;
    if (editing || !start || start.id !== e.pointerId) return;
    if (Math.hypot(e.clientX - start.x, e.clientY - start.y) > TAP_SLOP_PX) return;
    const life = lifeRef.current;
    if (!life) return;
    const p = live.current;
    const id = pick(e.clientX, e.clientY);
    if (id !== null) {
      sendTo(tapItemTarget(p.layout, p.owned, id, life.pos));
      return;
    }
    const view = toView(e.clientX, e.clientY);
    const cell = view ? pickFloorCell(view.u, view.v, view.aspect) : null;
    if (cell) sendTo(tapFloorTarget(p.layout, p.owned, life, cell));
  };
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (editing || e.metaKey || e.ctrlKey || e.altKey) return;
    const key = e.key.toLowerCase();
    if (!Object.prototype.hasOwnProperty.call(KEY_DIRECTIONS, key)) return;
    e.preventDefault();
    if (!held.current.has(key)) {
      held.current.add(key);
      requestFrame.current();
    }
  };
  const onKeyUp = (e: React.KeyboardEvent<HTMLDivElement>) => {
    held.current.delete(e.key.toLowerCase());
  };

  const ghost = edit.ghost;
  const className = `dot-room-stage${night ? " night" : ""}${editing ? " editing" : ""}`;
  return (
    <div
      ref={hostRef}
      className={className}
      style={{ aspectRatio: `${ROOM_ASPECT}` }}
      tabIndex={0}
      role="group"
      aria-label={label}
      data-status={status}
      data-ghost={ghost ? (ghost.ok ? "ok" : "bad") : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={stageProps?.onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={(e) => {
        stageProps?.onPointerCancel?.(e);
        down.current = null;
      }}
      onKeyDown={onKeyDown}
      onKeyUp={onKeyUp}
      onBlur={() => held.current.clear()}
    >
      {status === "unsupported" ? null : <canvas ref={canvasRef} className="dot-room-canvas" aria-hidden="true" />}
      {status === "unsupported" ? <p className="dot-room-fallback">{fallback}</p> : null}
      {status === "loading" && showSpinner ? <Spinner label={t("pg_room_loading")} /> : null}
      {status === "failed" ? <ErrorNotice message={t("pg_room_load_failed")} onRetry={() => setAttempt((n) => n + 1)} testId="room-load-failed" /> : null}
      {children}
    </div>
  );
});

export default RoomStage;
