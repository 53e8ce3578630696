import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { tabEvents, type TabHandlers } from "./tabEvents";

const handlers = () => ({
  output: vi.fn<TabHandlers["output"]>(),
  exit: vi.fn<TabHandlers["exit"]>(),
});

const subscribed = (host: ReturnType<typeof installFakeHost>, event: string) =>
  [...host.listeners.values()].filter((l) => l.event === event).length;

describe("tab events", () => {
  const stops: Array<() => void> = [];
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
    delete window.__ZEB_INTERNALS__;
  });

  it("many panels share one subscription; each event reaches only its tab's panels", async () => {
    const host = installFakeHost();
    const a = handlers();
    const a2 = handlers();
    const b = handlers();
    stops.push(await tabEvents.subscribe("term:a", a), await tabEvents.subscribe("term:a", a2));
    stops.push(await tabEvents.subscribe("term:b", b));
    expect(subscribed(host, "term-output")).toBe(1);
    expect(subscribed(host, "term-exit")).toBe(1);

    host.emit("term-output", { id: "term:b", seq: 1, data: "eA==" });
    host.emit("term-output", { id: "term:a", seq: 4, data: "eQ==" });
    host.emit("term-output", { id: "term:nobody", seq: 1, data: "eg==" });
    host.emit("term-exit", { id: "term:a", code: 3 });
    expect(b.output.mock.calls).toEqual([[{ id: "term:b", seq: 1, data: "eA==" }]]);
    expect(a.output.mock.calls).toEqual([[{ id: "term:a", seq: 4, data: "eQ==" }]]);
    expect(a2.output.mock.calls).toEqual(a.output.mock.calls);
    expect(a.exit.mock.calls).toEqual([[{ id: "term:a", code: 3 }]]);
    expect(b.exit).not.toHaveBeenCalled();
  });

  it("a panel that stops hears nothing more; the last one ends the subscription and a new panel starts another", async () => {
    const host = installFakeHost();
    const a = handlers();
    const b = handlers();
    const stopA = await tabEvents.subscribe("term:a", a);
    const stopB = await tabEvents.subscribe("term:b", b);
    stopA();
    stopA();
    host.emit("term-output", { id: "term:a", seq: 1, data: "" });
    expect(a.output).not.toHaveBeenCalled();
    expect(subscribed(host, "term-output")).toBe(1);

    stopB();
    await vi.waitFor(() => expect(host.listeners.size).toBe(0));

    const c = handlers();
    stops.push(await tabEvents.subscribe("term:b", c));
    expect(subscribed(host, "term-output")).toBe(1);
    host.emit("term-output", { id: "term:b", seq: 9, data: "" });
    expect(c.output).toHaveBeenCalledTimes(1);
    expect(b.output).not.toHaveBeenCalled();
  });

  it("a listener of every tab shares the panels' one subscription and hears each event once; the last to stop ends it", async () => {
    const host = installFakeHost();
    const a = handlers();
    const every = handlers();
    const stopA = await tabEvents.subscribe("term:a", a);
    const stopEvery = await tabEvents.subscribeAll(every);
    expect(subscribed(host, "term-output")).toBe(1);
    host.emit("term-output", { id: "term:a", seq: 1, data: "eA==" });
    host.emit("term-output", { id: "term:b", seq: 2, data: "eQ==" });
    host.emit("term-exit", { id: "term:b", code: 0 });
    expect(every.output.mock.calls).toEqual([[{ id: "term:a", seq: 1, data: "eA==" }], [{ id: "term:b", seq: 2, data: "eQ==" }]]);
    expect(every.exit.mock.calls).toEqual([[{ id: "term:b", code: 0 }]]);
    expect(a.output).toHaveBeenCalledTimes(1);

    stopA();
    expect(subscribed(host, "term-output")).toBe(1);
    stopEvery();
    await vi.waitFor(() => expect(host.listeners.size).toBe(0));
    host.emit("term-output", { id: "term:b", seq: 3, data: "" });
    expect(every.output).toHaveBeenCalledTimes(2);
  });

  it("a refused subscription is reported to the panel and asked for again by the next one", async () => {
    let refuse = true;
    const host = installFakeHost();
    const listen = host.invoke.getMockImplementation()!;
    host.invoke.mockImplementation(async (cmd, args) => {
      if (cmd === "plugin:event|listen" && args?.event === "term-exit" && refuse) throw new Error("refused");
      return listen(cmd, args);
    });
    await expect(tabEvents.subscribe("term:a", handlers())).rejects.toThrow("refused");
    // The half-made subscription is not left behind.
    expect(subscribed(host, "term-output")).toBe(0);

    refuse = false;
    const a = handlers();
    stops.push(await tabEvents.subscribe("term:a", a));
    host.emit("term-exit", { id: "term:a", code: null });
    expect(a.exit).toHaveBeenCalledWith({ id: "term:a", code: null });
  });
});
