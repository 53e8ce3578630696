/*
 * Keeps a restarting workspace from starting every agent at once: at most
 * three panels type their resume commands at a time, visible panels first.
 * Shared by all panels of the page.
 */

export const RESTORE_SLOTS = 3;
export const SLOT_LIFETIME_MS = 25000;
const DONE_POLL_MS = 500;

export interface RestoreQueueState {
  waiting: number;
  active: number;
  done: number;
  total: number;
}

export interface SlotRequest {
  panelId: string;
  isVisible: () => boolean;
  /** True once the panel's agent has been detected. */
  isDone: () => boolean;
  signal?: AbortSignal;
}

export type Release = () => void;

/** Timers, replaceable so that tests drive the queue without waiting. */
export interface QueueTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

const realTimers: QueueTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
};

interface Entry {
  request: SlotRequest;
  promise: Promise<Release>;
  grant: (release: Release) => void;
  release?: Release;
}

export class RestoreQueue {
  private readonly waiting: Entry[] = [];
  private readonly active = new Map<string, Entry>();
  private readonly listeners = new Set<(state: RestoreQueueState) => void>();
  private done = 0;
  private total = 0;

  constructor(
    private readonly timers: QueueTimers = realTimers,
    private readonly slots = RESTORE_SLOTS,
  ) {}

  request(request: SlotRequest): Promise<Release> {
    const known = this.active.get(request.panelId) ?? this.waiting.find((e) => e.request.panelId === request.panelId);
    if (known) return known.promise;
    if (request.signal?.aborted) return Promise.resolve(() => {});
    let grant!: (release: Release) => void;
    const promise = new Promise<Release>((resolve) => {
      grant = resolve;
    });
    const entry: Entry = { request, promise, grant };
    this.waiting.push(entry);
    this.total += 1;
    request.signal?.addEventListener("abort", () => this.abort(entry), { once: true });
    this.pump();
    return promise;
  }

  state(): RestoreQueueState {
    return { waiting: this.waiting.length, active: this.active.size, done: this.done, total: this.total };
  }

  subscribe(listener: (state: RestoreQueueState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private abort(entry: Entry): void {
    const at = this.waiting.indexOf(entry);
    if (at >= 0) {
      this.waiting.splice(at, 1);
      entry.grant(() => {});
      this.finish();
    } else {
      entry.release?.();
    }
  }

  private pick(): Entry | undefined {
    const visible = this.waiting.findIndex((e) => {
      try {
        return e.request.isVisible();
      } catch {
        return false;
      }
    });
    const at = visible >= 0 ? visible : 0;
    return this.waiting.splice(at, 1)[0];
  }

  private pump(): void {
    while (this.active.size < this.slots && this.waiting.length > 0) {
      const entry = this.pick();
      if (!entry) break;
      this.start(entry);
    }
    this.publish();
  }

  private start(entry: Entry): void {
    let released = false;
    const poll = this.timers.setInterval(() => {
      let done = false;
      try {
        done = entry.request.isDone();
      } catch {
        done = false;
      }
      if (done) release();
    }, DONE_POLL_MS);
    const expiry = this.timers.setTimeout(() => release(), SLOT_LIFETIME_MS);
    const release: Release = () => {
      if (released) return;
      released = true;
      this.timers.clearInterval(poll);
      this.timers.clearTimeout(expiry);
      if (this.active.get(entry.request.panelId) === entry) this.active.delete(entry.request.panelId);
      this.finish();
    };
    entry.release = release;
    this.active.set(entry.request.panelId, entry);
    entry.grant(release);
  }

  private finish(): void {
    this.done += 1;
    if (this.waiting.length === 0 && this.active.size === 0) {
      this.done = 0;
      this.total = 0;
    }
    this.pump();
  }

  private publish(): void {
    const state = this.state();
    for (const listener of [...this.listeners]) listener(state);
  }
}

/** The queue all panels of this page share. */
export const restoreQueue = new RestoreQueue();
