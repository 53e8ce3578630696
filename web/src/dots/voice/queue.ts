import type { VoiceEvent } from "./lines";

/*
 * The page's waiting lines: at most two, none older than 8 seconds, a panel
 * heard at most once per 25 seconds (previews excepted) and 3 seconds of
 * quiet between lines, so speech never lags behind the workspace.
 */

export const MAX_AGE_MS = 8_000;
export const PANEL_PAUSE_MS = 25_000;
export const GAP_MS = 3_000;
export const MAX_WAITING = 2;

export class VoiceQueue {
  waiting: VoiceEvent[] = [];
  readonly last = new Map<string, number>();
  active = false;
  ended = -Infinity;

  private pausedPanel(event: VoiceEvent, now: number): boolean {
    if (event.kind === "preview") return false;
    const last = this.last.get(event.panelId);
    return last !== undefined && now - last < PANEL_PAUSE_MS;
  }

  push(event: VoiceEvent, now: number): boolean {
    if (now - event.at > MAX_AGE_MS || this.pausedPanel(event, now)) return false;
    this.waiting = [...this.waiting.filter((e) => now - e.at <= MAX_AGE_MS), event].slice(-MAX_WAITING);
    return true;
  }

  next(now: number): VoiceEvent | null {
    this.waiting = this.waiting.filter((e) => now - e.at <= MAX_AGE_MS && !this.pausedPanel(e, now));
    if (this.active || now - this.ended < GAP_MS) return null;
    const event = this.waiting.shift();
    if (!event) return null;
    this.active = true;
    return event;
  }

  started(event: VoiceEvent, now: number): void {
    this.last.set(event.panelId, now);
  }

  finish(now: number): void {
    this.active = false;
    this.ended = now;
  }

  clear(): void {
    this.waiting = [];
  }

  get size(): number {
    return this.waiting.length;
  }
}
