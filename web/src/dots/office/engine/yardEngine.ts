import type { EngineInput, Pose } from "./floorEngine";
import { DOOR_POINT, OFFICE_H, OFFICE_W, type Point } from "../building/layout";
import { findPath } from "./path";

/*
 * The yard is simpler than the floors indoors: members walk straight to
 * their place on the court or the bench and play; there are no trips,
 * greetings or making way.
 */

const SPEED = 96;
const DT_MAX = 0.12;

interface Walker {
  pos: Point;
  path: Point[];
  next: number;
  key: string;
  face: number;
  moving: boolean;
  act: string | null;
  signature: string;
}

export class YardEngine {
  private walkers = new Map<string, Walker>();
  private inputs = new Map<string, EngineInput>();
  private lastStep: number | null = null;
  private dirty = true;
  private count = 0;

  step(now: number, inputs: readonly EngineInput[]): void {
    const dt = this.lastStep === null ? 0 : Math.min(DT_MAX, Math.max(0, now - this.lastStep) / 1000);
    this.lastStep = now;
    this.inputs = new Map(inputs.map((input) => [input.id, input]));
    for (const id of [...this.walkers.keys()]) if (!this.inputs.has(id)) this.walkers.delete(id);
    let changed = this.count !== inputs.length;
    for (const input of [...inputs].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))) {
      const home = { x: input.homeX * OFFICE_W, y: input.homeY * OFFICE_H };
      let walker = this.walkers.get(input.id);
      if (!walker) {
        const start = input.spawn ?? (input.transit === "enter" ? { ...DOOR_POINT } : home);
        walker = { pos: { ...start }, path: [], next: 0, key: "", face: 1, moving: false, act: null, signature: "" };
        this.walkers.set(input.id, walker);
      }
      const dest = input.transit === "exit" ? DOOR_POINT : home;
      const key = `${Math.round(dest.x)},${Math.round(dest.y)}`;
      if (key !== walker.key) {
        walker.key = key;
        if (Math.hypot(dest.x - walker.pos.x, dest.y - walker.pos.y) < 1) {
          walker.pos = { ...dest };
          walker.path = [walker.pos];
        } else walker.path = findPath(0, walker.pos, dest);
        walker.next = 1;
      }
      walker.moving = false;
      if (!input.hold) {
        let left = SPEED * dt;
        while (left > 0 && walker.next < walker.path.length) {
          const target = walker.path[walker.next];
          const d = Math.hypot(target.x - walker.pos.x, target.y - walker.pos.y);
          const stepX = d <= left ? target.x - walker.pos.x : ((target.x - walker.pos.x) * left) / d;
          if (Math.abs(stepX) > 1) walker.face = stepX > 0 ? 1 : -1;
          walker.moving = true;
          if (d <= left) {
            walker.pos = { ...target };
            walker.next += 1;
            left -= d;
          } else {
            walker.pos = { x: walker.pos.x + ((target.x - walker.pos.x) * left) / d, y: walker.pos.y + ((target.y - walker.pos.y) * left) / d };
            left = 0;
          }
        }
      }
      const atHome = walker.next >= walker.path.length;
      walker.act = atHome ? (input.routine ?? "futsal") : null;
      const signature = `${atHome}|${walker.act}|${walker.face}`;
      if (signature !== walker.signature) {
        walker.signature = signature;
        changed = true;
      }
    }
    this.count = inputs.length;
    if (changed) this.dirty = true;
  }

  pose(id: string): Pose | undefined {
    const walker = this.walkers.get(id);
    const input = this.inputs.get(id);
    if (!walker || !input) return undefined;
    const atHome = walker.next >= walker.path.length;
    const cheer = atHome && input.routine === "highfive";
    return {
      x: walker.pos.x / OFFICE_W, y: walker.pos.y / OFFICE_H, mode: input.transit ?? (atHome ? "home" : "walk"), act: walker.act,
      face: walker.face, with: null, rise: false, cheer, say: cheer ? "cheer" : null, pace: walker.moving ? SPEED : null, fireId: null,
      carry: input.carry ?? null, blink: 1, gaze: 0, lean: 0,
    };
  }

  poses(): Map<string, Pose> {
    const out = new Map<string, Pose>();
    for (const id of this.walkers.keys()) out.set(id, this.pose(id)!);
    return out;
  }

  reset(): void {
    this.walkers.clear();
    this.lastStep = null;
    this.dirty = true;
  }

  /** Whether a member is still on its way to its place. */
  moving(): boolean {
    for (const [id, walker] of this.walkers) if (!this.inputs.get(id)?.hold && walker.next < walker.path.length) return true;
    return false;
  }

  changed(): boolean {
    return this.dirty;
  }

  ack(): void {
    this.dirty = false;
  }
}
