import { describe, expect, it, vi } from "vitest";
import {
  failureDelay,
  GuiActionSequence,
  openEventStream,
  performGuiAction,
  startWorkspaceStream,
  unauthorizedDelay,
  type GuiDock,
  type StreamEvent,
  type StreamStatus,
} from "./workspaceStream";

function sse(blocks: string[]): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const b of blocks) controller.enqueue(encoder.encode(b));
      controller.close();
    },
  });
  return new Response(body, { status: 200, headers: { "content-type": "text/event-stream" } });
}

const data = (value: unknown) => `data: ${JSON.stringify(value)}\n\n`;

/** A scripted server: each connection takes the next reply; timers are fired by the test. */
function harness(replies: Array<() => Response | Promise<Response>>) {
  const requests: Array<Record<string, string>> = [];
  const timers: Array<{ ms: number; fn: () => void }> = [];
  const statuses: StreamStatus[] = [];
  const events: StreamEvent[] = [];
  const gaps: number[] = [];
  const signOut = vi.fn();
  const fetch = vi.fn(async (_url: unknown, init?: RequestInit) => {
    requests.push({ ...(init?.headers as Record<string, string>) });
    const next = replies.shift();
    if (!next) return new Promise<Response>(() => {});
    return next();
  });
  const stream = openEventStream(
    "/workspace/stream",
    "tok",
    { onEvent: (e) => events.push(e), onStatus: (s) => statuses.push(s), onGap: (n) => gaps.push(n), onError: () => {} },
    10,
    {
      fetch: fetch as unknown as typeof globalThis.fetch,
      setTimer: (fn, ms) => {
        timers.push({ ms, fn });
        return () => {};
      },
      signOut,
      clearAuthTracking: () => {},
    },
  );
  const fireNext = () => timers.shift()?.fn();
  return { requests, timers, statuses, events, gaps, signOut, fireNext, stream, fetch };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
async function until(check: () => boolean) {
  await vi.waitFor(() => expect(check()).toBe(true));
}

describe("openEventStream", () => {
  it("joins chunks that arrive 2, 0, 1 into one event and reports a gap between 5 and 8", async () => {
    const chunk = (i: number, c: string) => data({ event: "agent_output", data: { chunk_id: 7, chunk_index: i, chunk_total: 3, content: c, tab: "x" } });
    const h = harness([
      () => sse([chunk(2, "C"), chunk(0, "A"), ": comment\n\n", data({ event: "ping" }), chunk(1, "B"), data({ event: "a", seq: 5 }), data({ event: "b", seq: 8 })]),
    ]);
    await until(() => h.timers.length === 1);
    expect(h.events[0]).toEqual({ event: "agent_output", data: { tab: "x", content: "ABC" } });
    expect(h.events.map((e) => e.event)).toEqual(["agent_output", "a", "b"]);
    expect(h.gaps).toEqual([2]);
    expect(h.statuses).toEqual(["connecting", "connected"]);
  });

  it("reconnects 1 s after a normal end with the last sequence", async () => {
    const h = harness([() => sse([data({ event: "a", seq: 3 }), data({ event: "b", seq: 4 })]), () => sse([])]);
    await until(() => h.timers.length === 1);
    expect(h.timers[0].ms).toBe(1000);
    expect(h.requests[0]["Last-Event-ID"]).toBeUndefined();
    h.fireNext();
    await until(() => h.requests.length === 2);
    expect(h.requests[1]).toMatchObject({ Authorization: "Bearer tok", "Last-Event-ID": "4" });
    expect(h.statuses.slice(0, 3)).toEqual(["connecting", "connected", "reconnecting"]);
  });

  it("gives up after ten network failures in a row", async () => {
    const fail = () => Promise.reject(new TypeError("network"));
    const h = harness(Array.from({ length: 10 }, () => fail));
    for (let i = 0; i < 9; i += 1) {
      await until(() => h.timers.length === 1);
      expect(h.timers[0].ms).toBe(failureDelay(i + 1));
      h.fireNext();
    }
    await until(() => h.statuses.includes("failed"));
    expect(h.fetch).toHaveBeenCalledTimes(10);
    expect(h.timers).toEqual([]);
  });

  it("signs out on a revoked token and retries an invalid, expired one", async () => {
    const revoked = harness([() => new Response(JSON.stringify({ detail: "Token revoked" }), { status: 401 })]);
    await until(() => revoked.statuses.includes("unauthorized"));
    expect(revoked.signOut).toHaveBeenCalledTimes(1);
    expect(revoked.timers).toEqual([]);

    const invalid = harness([() => new Response("invalid or expired token", { status: 401 })]);
    await until(() => invalid.timers.length === 1);
    expect(invalid.timers[0].ms).toBe(unauthorizedDelay(1));
    expect(invalid.signOut).not.toHaveBeenCalled();
  });

  it("stops every attempt on disconnect", async () => {
    const onDisconnect = vi.fn();
    const stream = openEventStream("/workspace/stream", "t", { onDisconnect }, 10, {
      fetch: (() => new Promise(() => {})) as unknown as typeof fetch,
    });
    stream.disconnect();
    await settle();
    expect(onDisconnect).toHaveBeenCalledTimes(1);
  });
});

describe("GUI actions", () => {
  function fakeDock(ids: string[]) {
    const added: Array<Record<string, unknown>> = [];
    const did: string[] = [];
    const dock: GuiDock = {
      getPanel: (id) =>
        ids.includes(id)
          ? { api: { setActive: () => void did.push(`active ${id}`), close: () => void did.push(`close ${id}`), setTitle: (t) => void did.push(`title ${id} ${t}`) } }
          : undefined,
      addPanel: (o) => {
        added.push(o);
        ids.push(o.id);
      },
    };
    return { dock, added, did };
  }

  it("accepts each sequence once, in rising order", () => {
    const s = new GuiActionSequence();
    expect([s.accept(3), s.accept(3), s.accept(2), s.accept("4"), s.accept(4)]).toEqual([true, false, false, false, true]);
    s.reset();
    expect(s.accept(1)).toBe(true);
  });

  it("ignores apiCost panels and diagonal splits, and performs the allowed ones", async () => {
    const { dock, added, did } = fakeDock(["t1"]);
    const cb = { now: () => 36, random: () => 0 };
    await performGuiAction(dock, { action: "open_panel", params: { component: "apiCost" } }, cb);
    await performGuiAction(dock, { action: "split", params: { target_id: "t1", direction: "diagonal" } }, cb);
    expect(added).toEqual([]);
    await performGuiAction(dock, { action: "open_panel", params: { component: "files" } }, cb);
    await performGuiAction(dock, { action: "split", id: "s1", params: { target_id: "t1", direction: "up" } }, cb);
    await performGuiAction(dock, { action: "open_panel", id: "files-10-00000", params: { component: "files" } }, cb);
    expect(added).toEqual([
      { id: "files-10-00000", component: "files", title: "files" },
      { id: "s1", component: "paletteCard", title: "t1", position: { referencePanel: "t1", direction: "above" } },
    ]);
    expect(did).toEqual(["active files-10-00000"]);
  });

  it("opens a same-origin page in the browser when the application refuses a web view", async () => {
    const openWindow = vi.fn();
    const openWebview = vi.fn(async () => null);
    const { dock } = fakeDock([]);
    const params = (url: string) => ({ action: "open_webview", params: { url, label: "docs" } });
    await performGuiAction(dock, params("https://svc.example/docs"), { openWebview, openWindow, origin: "https://svc.example" });
    await performGuiAction(dock, params("https://evil.example/"), { openWebview, openWindow, origin: "https://svc.example" });
    expect(openWindow.mock.calls).toEqual([["https://svc.example/docs"]]);
  });

  it("passes on terminals, toasts and changed files with their checks", async () => {
    const { dock } = fakeDock([]);
    const openTerminal = vi.fn();
    const toast = vi.fn();
    const filesChanged = vi.fn();
    await performGuiAction(dock, { action: "open_terminal", params: { run: "rm -rf /", title: "x" } }, { openTerminal });
    await performGuiAction(dock, { action: "toast", params: { level: "fatal", message: "hi" } }, { toast });
    await performGuiAction(dock, { action: "files_changed", params: { paths: ["", 3] } }, { filesChanged });
    expect(openTerminal).toHaveBeenCalledWith({ projectId: null, title: "x", run: null });
    expect(toast).toHaveBeenCalledWith("hi", "info");
    expect(filesChanged).not.toHaveBeenCalled();
  });

  it("ignores a GUI action replayed after a reconnection", async () => {
    const { dock, added } = fakeDock([]);
    const action = (seq: number, id: string) => data({ event: "gui_action", seq, data: { seq, id, action: "open_panel", params: { component: "files" } } });
    const replies = [() => sse([action(1, "a")]), () => sse([action(1, "b"), action(2, "c")])];
    const timers: Array<() => void> = [];
    startWorkspaceStream(() => dock, "tok", {}, {
      fetch: (async () => (replies.shift() ?? (() => new Promise<Response>(() => {})))()) as unknown as typeof fetch,
      setTimer: (fn) => {
        timers.push(fn);
        return () => {};
      },
      clearAuthTracking: () => {},
    });
    await until(() => timers.length === 1);
    timers.shift()?.();
    await until(() => added.length === 2);
    expect(added.map((a) => a.id)).toEqual(["a", "c"]);
  });
});
