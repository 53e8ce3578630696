/*
 * What the room stage measures about its own frames, read by the test page
 * and the frame benchmark: the time each frame took, and when the first
 * frame after opening was drawn.
 */

export interface RoomProbe {
  /** Milliseconds spent in each frame (stepping the Dot and rendering), newest last. */
  frameMs: number[];
  /** performance.now() at the end of each frame, newest last. */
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

export function noteFrame(ms: number, now: number): void {
  roomProbe.frames += 1;
  roomProbe.frameMs.push(ms);
  roomProbe.stamps.push(now);
  if (roomProbe.frameMs.length > KEEP) {
    roomProbe.frameMs.splice(0, roomProbe.frameMs.length - KEEP);
    roomProbe.stamps.splice(0, roomProbe.stamps.length - KEEP);
  }
  roomProbe.firstFrameAt ??= now;
}

export function resetProbe(): void {
  roomProbe.frameMs = [];
  roomProbe.stamps = [];
  roomProbe.frames = 0;
  roomProbe.mountedAt = null;
  roomProbe.firstFrameAt = null;
  roomProbe.steps = [];
}
