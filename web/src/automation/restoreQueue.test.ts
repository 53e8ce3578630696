import { describe, expect, it } from "vitest";
import { RestoreQueue, type QueueTimers, type RestoreQueueState } from "./restoreQueue";

/** Timers advanced by hand: `advance(ms)` runs everything due. */
class ManualTimers implements QueueTimers {
  now = 0;
  private next = 1;
  private readonly jobs = new Map<number, { at: number; fn: () => void; every: number | null }>();
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.jobs.set(id, { at: this.now + ms, fn, every: null });
    return id;
  }
  setInterval(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.jobs.set(id, { at: this.now + ms, fn, every: ms });
    return id;
  }
  clearTimeout(id: unknown): void {
    this.jobs.delete(id as number);
  }
  clearInterval(id: unknown): void {
    this.jobs.delete(id as number);
  }
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.jobs.entries()].filter(([, j]) => j.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [id, job] = due;
      this.now = job.at;
      if (job.every === null) this.jobs.delete(id);
      else job.at += job.every;
      job.fn();
    }
    this.now = end;
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("restore queue", () => {
  it("lets three of eight tabs start at once, visible ones first, and frees slots by agent or after 25 s", async () => {
    const timers = new ManualTimers();
    const queue = new RestoreQueue(timers);
    const states: RestoreQueueState[] = [];
    queue.subscribe((s) => states.push(s));
    const visible = new Set(["t5", "t7"]);

    const detected = new Set<string>();
    const granted: string[] = [];
    for (let i = 0; i < 8; i += 1) {
      const id = `t${i}`;
      void queue
        .request({ panelId: id, isVisible: () => visible.has(id), isDone: () => detected.has(id) })
        .then(() => granted.push(id));
    }
    await settle();
    // Slots are free while the first three ask; later, visible tabs jump the queue.
    expect(granted).toEqual(["t0", "t1", "t2"]);
    expect(queue.state()).toEqual({ waiting: 5, active: 3, done: 0, total: 8 });

    detected.add("t1");
    timers.advance(500);
    await settle();
    expect(granted).toEqual(["t0", "t1", "t2", "t5"]);
    expect(queue.state().active).toBe(3);

    timers.advance(24000);
    await settle();
    expect(granted).toHaveLength(4);
    timers.advance(500);
    await settle();
    // t0 and t2 reached 25 s: the visible t7, then the oldest waiting t3.
    expect(granted).toEqual(["t0", "t1", "t2", "t5", "t7", "t3"]);
    expect(Math.max(...states.map((s) => s.active))).toBe(3);

    timers.advance(60000);
    await settle();
    expect(granted).toHaveLength(8);
    expect(queue.state()).toEqual({ waiting: 0, active: 0, done: 0, total: 0 });
  });

  it("returns the same promise to a repeated request and answers an aborted one at once", async () => {
    const queue = new RestoreQueue(new ManualTimers(), 1);
    const a = { panelId: "a", isVisible: () => true, isDone: () => false };
    const first = queue.request(a);
    expect(queue.request(a)).toBe(first);
    const controller = new AbortController();
    const waiting = queue.request({ panelId: "b", isVisible: () => false, isDone: () => false, signal: controller.signal });
    controller.abort();
    const noop = await waiting;
    noop();
    expect(queue.state().active).toBe(1);
    (await first)();
    expect(queue.state()).toEqual({ waiting: 0, active: 0, done: 0, total: 0 });
  });

  it("treats a visibility test that throws as not visible", async () => {
    const queue = new RestoreQueue(new ManualTimers(), 1);
    const order: string[] = [];
    const hold = await queue.request({ panelId: "h", isVisible: () => false, isDone: () => false });
    void queue.request({ panelId: "x", isVisible: () => { throw new Error("gone"); }, isDone: () => false }).then(() => order.push("x"));
    void queue.request({ panelId: "v", isVisible: () => true, isDone: () => false }).then(() => order.push("v"));
    hold();
    await settle();
    expect(order).toEqual(["v"]);
  });
});
