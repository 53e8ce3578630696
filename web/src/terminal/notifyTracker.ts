import type { ActivityState, ForegroundAgent } from "@/tabs/types";

export type NotifyKind = "waiting" | "done" | "blocked";

const LONG_BUSY_MS = 180000;
const REPEAT_MS = 60000;
const DEFER_MS = 300000;

/** The activity a panel reports for its tab, from its foreground agent. */
export function activityFor(agent: ForegroundAgent | null | undefined, exited: boolean): { state: ActivityState; detail: string | null } {
  if (exited || !agent) return { state: null, detail: null };
  if (agent.status === "waiting") return { state: "waiting", detail: agent.waitingFor ?? null };
  if (agent.status !== "busy") return { state: null, detail: null };
  if (agent.busyCause === "heavy") return { state: "queued", detail: agent.heavyPosition !== undefined ? String(agent.heavyPosition) : null };
  if (agent.busyCause === "shell" || agent.busyCause === "background") return { state: "background", detail: null };
  return { state: "busy", detail: null };
}

/**
 * Decides when a tab's state deserves a notification: an agent waiting for an
 * answer, long work finished, or a blocked tab. While the user looks at the
 * tab, "waiting" and "done" are deferred and go out only if still true after
 * five quiet minutes; the same kind never goes out twice within a minute.
 */
export class NotifyTracker {
  private state: ActivityState = null;
  private busySince: number | null = null;
  private blocked = false;
  private deferred = new Map<"waiting" | "done", number>();
  private lastSent = new Map<NotifyKind, number>();

  constructor(private readonly send: (kind: NotifyKind, forced: boolean) => void) {}

  feed(state: ActivityState, blocked: boolean, focused: boolean, now: number): void {
    const previous = this.state;
    const events: NotifyKind[] = [];
    if (state !== previous) {
      if (previous === "waiting") this.deferred.delete("waiting");
      if (state === "busy" || state === "waiting") this.deferred.delete("done");
      if (state === "waiting") events.push("waiting");
      if (previous === "busy" && state !== "waiting" && this.busySince !== null && now - this.busySince >= LONG_BUSY_MS) {
        events.push("done");
      }
      this.busySince = state === "busy" ? now : null;
      this.state = state;
    }
    if (blocked && !this.blocked) events.push("blocked");
    this.blocked = blocked;
    for (const kind of events) {
      if (focused) {
        if (kind !== "blocked") this.deferred.set(kind, now);
      } else {
        this.emit(kind, now, false);
      }
    }
  }

  /** Sends deferred events that still apply after five minutes without user activity. */
  flush(now: number, lastUserActivity: number): void {
    for (const [kind, at] of [...this.deferred]) {
      const applies = kind === "waiting" ? this.state === "waiting" : this.state !== "busy" && this.state !== "waiting";
      if (!applies) {
        this.deferred.delete(kind);
        continue;
      }
      if (now - Math.max(at, lastUserActivity) < DEFER_MS) continue;
      this.deferred.delete(kind);
      this.emit(kind, now, true);
    }
  }

  private emit(kind: NotifyKind, now: number, forced: boolean): void {
    const last = this.lastSent.get(kind);
    if (last !== undefined && now - last < REPEAT_MS) return;
    this.lastSent.set(kind, now);
    this.send(kind, forced);
  }
}
