import type { OfficeFloor } from "./building/layout";

/*
 * The office's frame loop. It asks for animation frames only while something
 * on screen changes from frame to frame (a member walking, the camera easing,
 * a time-lapse) and sleeps otherwise. Asleep, it still steps the building now
 * and then, because the building's time slots start things by themselves (a
 * trip, a new act at a seat): such a step that starts motion on screen wakes
 * the frames again. Anything else that changes the view (new members, a
 * click, the pointer) wakes it through `wake`.
 */

/**
 * While nothing moves: how often the building is stepped to find what its time slots start (a trip, the end
 * of a stay at a spot). Such moments are drawn from hashes, so starting one up to this much later shows nothing
 * different; the walk itself then runs at frame rate from its first frame.
 */
export const REST_STEP_MS = 500;
/**
 * While only floors out of sight move: how often they are stepped. An engine moves its members by at most
 * 120 ms a step, so each such step is made of catch-up steps (`catchUpSteps`) and the walkers keep their pace
 * while nobody sees them.
 */
export const HIDDEN_STEP_MS = 500;
/** The longest stretch one engine step moves its members (the engines' own cap). */
export const ENGINE_STEP_MS = 120;

/**
 * The moments at which to step the building from `last` (its previous step) to `now` so that no step spans
 * more than an engine moves at once. A gap of more than `limit` (the page was hidden, the clock jumped) is
 * not made up: one step at `now`, as the engines then move by their cap and no more.
 */
export function catchUpSteps(last: number | null, now: number, limit = 4 * HIDDEN_STEP_MS): number[] {
  if (last === null || now - last <= ENGINE_STEP_MS || now - last > limit) return [now];
  const count = Math.ceil((now - last) / ENGINE_STEP_MS);
  return Array.from({ length: count }, (_, i) => (i === count - 1 ? now : last + ((now - last) * (i + 1)) / count));
}

/** Where the building moves: on a floor shown, only on floors out of sight, or nowhere. */
export type Motion = "shown" | "hidden" | "none";

export function motionOf(moving: ReadonlySet<OfficeFloor>, shown: readonly OfficeFloor[]): Motion {
  if (moving.size === 0) return "none";
  return shown.some((floor) => moving.has(floor)) ? "shown" : "hidden";
}

export interface FrameWork {
  /** The light's frame; true while it changes from frame to frame. */
  tick(frameMs: number): boolean;
  /** Advances the building to now. */
  step(): void;
  /** Moves what is drawn; true while something on screen is still on its way. */
  draw(frameMs: number): boolean;
  /** True when the building changed so that the view was drawn again. */
  changed(): boolean;
  motion(): Motion;
}

export interface FrameTimers {
  requestFrame(run: (frameMs: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(run: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimer(id: ReturnType<typeof setTimeout>): void;
}

const pageTimers: FrameTimers = {
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (id) => cancelAnimationFrame(id),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (id) => clearTimeout(id),
};

export class FrameLoop {
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(private readonly work: FrameWork, private readonly timers: FrameTimers = pageTimers) {}

  /** Whether the loop asks for animation frames now (false while it sleeps). */
  get running(): boolean {
    return this.frame !== null;
  }

  /** Asks for the next frame unless one is already asked for. */
  wake(): void {
    if (this.stopped || this.frame !== null) return;
    this.clearTimer();
    this.frame = this.timers.requestFrame(this.onFrame);
  }

  stop(): void {
    this.stopped = true;
    if (this.frame !== null) this.timers.cancelFrame(this.frame);
    this.frame = null;
    this.clearTimer();
  }

  private readonly onFrame = (frameMs: number): void => {
    this.frame = null;
    if (this.stopped) return;
    let busy = this.work.tick(frameMs);
    this.work.step();
    if (this.work.draw(frameMs)) busy = true;
    if (this.work.changed()) busy = true;
    const motion = this.work.motion();
    if (busy || motion === "shown") this.frame = this.timers.requestFrame(this.onFrame);
    else this.sleep(motion);
  };

  private readonly onTimer = (): void => {
    this.timer = null;
    if (this.stopped) return;
    this.work.step();
    const changed = this.work.changed();
    const motion = this.work.motion();
    if (changed || motion === "shown") this.wake();
    else this.sleep(motion);
  };

  private sleep(motion: Motion): void {
    this.timer = this.timers.setTimer(this.onTimer, motion === "hidden" ? HIDDEN_STEP_MS : REST_STEP_MS);
  }

  private clearTimer(): void {
    if (this.timer !== null) this.timers.clearTimer(this.timer);
    this.timer = null;
  }
}
