import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { startControlListener, takeAndPerform } from "./controlListener";

type Call = { cmd: string; args: Record<string, unknown> | undefined };

/** A host whose queue holds `queue` once; every command is recorded. */
function hostWith(queue: unknown, respond: (args: Record<string, unknown> | undefined) => unknown = () => null) {
  const calls: Call[] = [];
  let taken = false;
  const host = installFakeHost((cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === "control_take") {
      if (queue instanceof Error) throw queue;
      const out = taken ? [] : queue;
      taken = true;
      return out;
    }
    if (cmd === "control_respond") return respond(args);
    return null;
  });
  return { host, calls, responds: () => calls.filter((c) => c.cmd === "control_respond").map((c) => c.args) };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("takeAndPerform", () => {
  it("answers each request by its id, null params as an empty object", async () => {
    const { responds } = hostWith([
      { id: "a", method: "list_tabs", params: {} },
      { id: "b", method: "read_tab", params: null },
    ]);
    const seen: unknown[] = [];
    await takeAndPerform({
      perform: async (method, params) => {
        seen.push([method, params]);
        return method === "list_tabs" ? { result: [] } : { error: "nope" };
      },
    });
    expect(seen).toEqual([
      ["list_tabs", {}],
      ["read_tab", {}],
    ]);
    expect(responds()).toEqual([
      { id: "a", response: { result: [] } },
      { id: "b", response: { error: "nope" } },
    ]);
  });

  it("performs requests side by side: a slow one does not hold the next", async () => {
    const { responds } = hostWith([
      { id: "slow", method: "m", params: { wait: true } },
      { id: "fast", method: "m", params: {} },
    ]);
    const gate = deferred<void>();
    const done = takeAndPerform({
      perform: async (_method, params) => {
        if ((params as { wait?: boolean }).wait) await gate.promise;
        return { result: (params as { wait?: boolean }).wait ? "slow" : "fast" };
      },
    });
    await vi.waitFor(() => expect(responds()).toEqual([{ id: "fast", response: { result: "fast" } }]));
    gate.resolve();
    await done;
    expect(responds()[1]).toEqual({ id: "slow", response: { result: "slow" } });
  });

  it("does nothing more when the take fails, and ignores a failed respond", async () => {
    const failing = hostWith(new Error("poisoned lock: another task failed inside"));
    const run = vi.fn();
    await takeAndPerform({ perform: run });
    expect(run).not.toHaveBeenCalled();
    expect(failing.responds()).toEqual([]);

    const { calls } = hostWith(
      [
        { id: "x", method: "m", params: {} },
        { id: "y", method: "m", params: {} },
      ],
      () => {
        throw new Error("gone");
      },
    );
    await expect(takeAndPerform({ perform: async () => ({ result: 1 }) })).resolves.toBeUndefined();
    expect(calls.filter((c) => c.cmd === "control_respond")).toHaveLength(2);
  });

  it("answers a performer that throws instead of answering", async () => {
    const { responds } = hostWith([{ id: "t", method: "m", params: {} }]);
    await takeAndPerform({
      perform: async () => {
        throw new Error("boom");
      },
    });
    expect(responds()).toEqual([{ id: "t", response: { error: "boom" } }]);
  });
});

describe("startControlListener", () => {
  it("takes the queue on every control-ping and answers with the workspace's performer", async () => {
    const { host, responds } = hostWith([{ id: "1", method: "list_tabs", params: {} }]);
    const stop = startControlListener();
    await vi.waitFor(() => expect([...host.listeners.values()].map((l) => l.event)).toEqual(["control-ping"]));
    host.emit("control-ping", null);
    await vi.waitFor(() => expect(responds()).toEqual([{ id: "1", response: { result: [] } }]));
    stop();
    expect(host.listeners.size).toBe(0);
  });

  it("does nothing outside the desktop application", () => {
    const stop = startControlListener();
    expect(typeof stop).toBe("function");
    stop();
  });
});
