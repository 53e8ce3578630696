import type { MutableRefObject } from "react";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import type { OwnedSet } from "./catalog";
import type { RoomLayout } from "./layout";
import { editStartLife, startLife, stepLife, stepWalkKeys, type RoomContext, type RoomLife } from "./life";
import { KEY_DIRECTIONS } from "./lifeWalk";
import type { Room3d } from "./loader";
import { noteFrame, noteStep } from "./probe";
import type { EditMarks, RoomScene } from "./scene";

/*
 * The room stage's running part: the renderer on the stage's canvas, the
 * scene, and the frame loop that moves the Dot. Frames run only on demand:
 * while keys are held or the Dot walks; a resting Dot costs one timer per
 * rest, and nothing runs while the page is hidden or the stage off screen.
 */

/** The stage's props the loop reads. */
export interface StageSettings {
  layout: RoomLayout;
  owned: OwnedSet;
  identity: DotIdentity;
  crewState: DotState;
  night: boolean;
  reduced: boolean;
  editing: boolean;
  edit?: EditMarks;
}

/** What the loop reads from the stage each frame: its latest props, the Dot's life and the held keys. */
export interface StageInputs {
  props(): StageSettings;
  ctx(): RoomContext;
  life: MutableRefObject<RoomLife | null>;
  held: MutableRefObject<Set<string>>;
}

export interface RunningStage {
  scene: RoomScene;
  /** Asks for a frame (drawn at the next animation frame). */
  request(): void;
  /** Stops frames, timers and observers and releases the scene and the renderer. */
  stop(): void;
}

const NO_MARKS: EditMarks = { ghost: null, selectedId: null, hiddenId: null };
const isWalking = (life: RoomLife) => life.route !== null && life.goal !== null;

/** Starts the room on a canvas; null when the browser refuses a WebGL context there. */
export function startStage(room3d: Room3d, canvas: HTMLCanvasElement, host: HTMLElement, inputs: StageInputs): RunningStage | null {
  let renderer: ReturnType<typeof room3d.createRenderer>;
  try {
    // The canvas keeps its pixels between frames, so that while only the
    // Dot walks a frame draws just the part of the room it crosses.
    renderer = room3d.createRenderer({ canvas, antialias: true, alpha: true, powerPreference: "low-power", preserveDrawingBuffer: true });
  } catch {
    return null;
  }
  room3d.prepareRenderer(renderer);
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  noteStep("create the renderer");
  const p = inputs.props();
  const scene = room3d.createRoomScene({ night: p.night });
  noteStep("create the scene");
  scene.setRoom(p.layout, p.owned);
  noteStep("set the room");
  scene.setCrew(p.identity, p.crewState);
  scene.setEdit(p.edit ?? NO_MARKS);
  noteStep("build the Dot");
  const { life: lifeRef, held, ctx } = inputs;
  lifeRef.current = p.editing ? editStartLife(ctx()) : startLife(ctx());

  let raf = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: number | null = null;
  let onScreen = true;
  const animating = () => !inputs.props().reduced && !inputs.props().editing;
  const frame = (now: number) => {
    raf = 0;
    const started = performance.now();
    const dt = last === null ? 0 : Math.min(0.05, (now - last) / 1000);
    last = now;
    let life = lifeRef.current;
    if (animating() && life) {
      if (held.current.size > 0) {
        const dir = { x: 0, y: 0 };
        for (const key of held.current) {
          dir.x += KEY_DIRECTIONS[key].x;
          dir.y += KEY_DIRECTIONS[key].y;
        }
        life = stepWalkKeys(life, dir, dt, ctx());
      } else life = stepLife(life, dt, ctx());
      lifeRef.current = life;
    }
    scene.setLife(life);
    noteStep("wait for the frame");
    scene.render(renderer);
    noteFrame(performance.now() - started, performance.now(), now);
    if (!animating() || !life || document.hidden || !onScreen) {
      last = null;
      return;
    }
    if (held.current.size > 0 || isWalking(life)) {
      raf = requestAnimationFrame(frame);
      return;
    }
    last = null;
    const wait = Math.max(0.05, life.wait);
    timer = setTimeout(() => {
      timer = null;
      if (lifeRef.current) lifeRef.current = stepLife(lifeRef.current, wait, ctx());
      request();
    }, wait * 1000);
  };
  const request = () => {
    if (raf !== 0) return;
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    raf = requestAnimationFrame(frame);
  };

  const resize = () => {
    const r = host.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return;
    renderer.setSize(r.width, r.height, false);
    scene.setAspect(r.width / r.height);
    request();
  };
  const resizeObserver = typeof ResizeObserver === "function" ? new ResizeObserver(resize) : null;
  resizeObserver?.observe(host);
  const intersection =
    typeof IntersectionObserver === "function"
      ? new IntersectionObserver((entries) => {
          const visible = entries.some((e) => e.isIntersecting);
          const back = visible && !onScreen;
          onScreen = visible;
          if (back) request();
        })
      : null;
  intersection?.observe(host);
  const onVisibility = () => {
    if (!document.hidden) request();
  };
  document.addEventListener("visibilitychange", onVisibility);
  resize();
  // The first picture is drawn now, in the task that built the scene,
  // instead of one frame later (a frame is long on a busy machine).
  if (raf !== 0) cancelAnimationFrame(raf);
  frame(performance.now());

  return {
    scene,
    request,
    stop() {
      if (raf !== 0) cancelAnimationFrame(raf);
      if (timer !== null) clearTimeout(timer);
      resizeObserver?.disconnect();
      intersection?.disconnect();
      document.removeEventListener("visibilitychange", onVisibility);
      scene.dispose();
      renderer.dispose();
      renderer.forceContextLoss();
    },
  };
}
