/*
 * What the room stage measures about its own frames, read by the test page
 * and the frame benchmark: the time each frame took, and when the first
 * frame after opening was drawn.
 */

export interface RoomProbe {
  /** Milliseconds spent in each frame (stepping the Dot and rendering), newest last. */
  frameMs: number[];
  /**
   * Each frame's own timestamp (the one requestAnimationFrame hands it),
   * newest last: their gaps are the pace at which frames reach the screen,
   * timed as the page's empty frame loop is.
   */
  stamps: number[];
  frames: number;
  /** performance.now() when the stage was mounted and when its first frame was drawn. */
  mountedAt: number | null;
  firstFrameAt: number | null;
  /** performance.now() at each step between mounting and the first frame, in order. */
  steps: [string, number][];
}

const KEEP = 4_000;

export const roomProbe: RoomProbe = { frameMs: [], stamps: [], frames: 0, mountedAt: null, firstFrameAt: null, steps: [] };

export function noteMount(now: number): void {
  roomProbe.mountedAt = now;
  roomProbe.firstFrameAt = null;
  roomProbe.steps = [];
}

/** Marks the end of a step of the way to the first frame. */
export function noteStep(name: string): void {
  if (roomProbe.firstFrameAt === null) roomProbe.steps.push([name, performance.now()]);
}

/** A frame drawn: the work it took, when that work ended, and the frame's own timestamp. */
export function noteFrame(ms: number, endedAt: number, frameTime: number): void {
  roomProbe.frames += 1;
  roomProbe.frameMs.push(ms);
  roomProbe.stamps.push(frameTime);
  if (roomProbe.frameMs.length > KEEP) {
    roomProbe.frameMs.splice(0, roomProbe.frameMs.length - KEEP);
    roomProbe.stamps.splice(0, roomProbe.stamps.length - KEEP);
  }
  roomProbe.firstFrameAt ??= endedAt;
}

export function resetProbe(): void {
  roomProbe.frameMs = [];
  roomProbe.stamps = [];
  roomProbe.frames = 0;
  roomProbe.mountedAt = null;
  roomProbe.firstFrameAt = null;
  roomProbe.steps = [];
}
