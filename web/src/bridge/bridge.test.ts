import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { createOrderedChannel } from "./channel";
import { listenDesktop, listenDesktopStrict } from "./events";
import { resetHiddenAccountsForTests, setHiddenAccounts } from "./hiddenAccounts";
import { invokeDesktop, invokeDesktopStrict, isDesktopShell, isUnsupportedCommandError } from "./invoke";
import { openExternal, serviceOrigin } from "./service";
import { emitWorkspaceEvent, onWorkspaceEvent } from "./workspaceEvents";

afterEach(() => resetHiddenAccountsForTests());

describe("outside the desktop host", () => {
  it("degrades quietly: null answers, no-op subscriptions, no channels", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokeDesktop("term_write", { id: "a", data: "x" })).resolves.toBeNull();
    // @ts-expect-error a call without a required member does not compile
    await expect(invokeDesktopStrict("term_write", { id: "a" })).resolves.toBeNull();
    const unlisten = await listenDesktopStrict("term-output", () => {});
    expect(() => unlisten()).not.toThrow();
    await expect(listenDesktop("term-exit", () => {})).resolves.toBeTypeOf("function");
    expect(createOrderedChannel(() => {})).toBeNull();
  });

  it("opens links in a new tab and keeps service paths relative", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    openExternal("https://zebkorvane.com/terms");
    expect(open).toHaveBeenCalledWith("https://zebkorvane.com/terms", "_blank", "noopener,noreferrer");
    expect(serviceOrigin()).toBe("");
  });
});

describe("invoke inside the desktop host", () => {
  it("passes name and arguments through and resolves with the answer", async () => {
    const host = installFakeHost((cmd, args) => ({ cmd, args }));
    expect(isDesktopShell()).toBe(true);
    await expect(invokeDesktop("term_snapshot", { id: "t1" })).resolves.toEqual({
      cmd: "term_snapshot",
      args: { id: "t1" },
    });
    expect(host.invoke).toHaveBeenCalledWith("term_snapshot", { id: "t1" });
    expect(serviceOrigin()).toBe("https://app.zebkorvane.com");
  });

  it("strict rejects with the failure value unchanged; soft logs and gives null", async () => {
    installFakeHost(() => {
      throw "command not found: nope";
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    // @ts-expect-error an unlisted command does not compile
    await expect(invokeDesktopStrict("nope")).rejects.toBe("command not found: nope");
    // @ts-expect-error an unlisted command does not compile
    await expect(invokeDesktop("nope")).resolves.toBeNull();
    expect(log.mock.calls[0].join(" ")).toContain("nope");
  });

  it.each([
    ["command not found: x", true],
    ["Unknown Command", true],
    ["origin NOT ALLOWED", true],
    ["파일 읽기 작업이 중단되었습니다", false],
  ])("treats %j as an unsupported feature: %s", (text, unsupported) => {
    expect(isUnsupportedCommandError(text)).toBe(unsupported);
  });

  it("opens external links through the open_external command", () => {
    const host = installFakeHost();
    const open = vi.spyOn(window, "open");
    openExternal("https://zebkorvane.com/privacy");
    expect(host.invoke).toHaveBeenCalledWith("open_external", { url: "https://zebkorvane.com/privacy" });
    expect(open).not.toHaveBeenCalled();
  });
});

describe("__zebAllAccounts", () => {
  const profiles = [
    { configDir: "/home/u/.claude", name: "main" },
    { configDir: "/home/u/.claude-work", name: "work" },
  ];

  it.each([
    ["only the marker: no argument object at all", { __zebAllAccounts: true }, undefined],
    ["marker with other members: the marker is dropped", { __zebAllAccounts: 1, force: true }, { force: true }],
  ])("%s", async (_name, args, sent) => {
    const host = installFakeHost(() => profiles);
    setHiddenAccounts(["/home/u/.claude-work/"]);
    await expect(invokeDesktopStrict("term_claude_profiles", args)).resolves.toEqual(profiles);
    expect(host.invoke).toHaveBeenCalledWith("term_claude_profiles", sent);
  });

  it("without the marker the result is filtered", async () => {
    installFakeHost(() => profiles);
    setHiddenAccounts(["/home/u/.claude-work/"]);
    await expect(invokeDesktopStrict("term_claude_profiles", {})).resolves.toEqual([profiles[0]]);
    await expect(invokeDesktop("term_claude_profiles")).resolves.toEqual([profiles[0]]);
  });
});

describe("events", () => {
  it("listens for any target, hands the payload only, and unlistens with the event id", async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    const unlisten = await listenDesktopStrict("term-output", (payload) => seen.push(payload));

    const [, listenArgs] = host.invoke.mock.calls.find(([cmd]) => cmd === "plugin:event|listen")!;
    expect(listenArgs).toEqual({ event: "term-output", target: { kind: "Any" }, handler: expect.any(Number) });

    host.emit("term-output", { id: "t1", data: "hi" });
    host.emit("term-exit", { id: "t1" });
    expect(seen).toEqual([{ id: "t1", data: "hi" }]);

    unlisten();
    unlisten();
    const unlistens = host.invoke.mock.calls.filter(([cmd]) => cmd === "plugin:event|unlisten");
    expect(unlistens).toEqual([["plugin:event|unlisten", { event: "term-output", eventId: 100 }]]);
    expect(host.callbacks.size).toBe(0);
    host.emit("term-output", { id: "t1", data: "late" });
    expect(seen).toHaveLength(1);
  });

  it("ignores a failing unlisten request", async () => {
    const host = installFakeHost();
    // @ts-expect-error an unlisted event does not compile
    const unlisten = await listenDesktopStrict("x", () => {});
    host.invoke.mockRejectedValueOnce("gone");
    expect(() => unlisten()).not.toThrow();
    await Promise.resolve();
  });

  it("without callback registration: strict throws naming the event, soft logs and no-ops", async () => {
    window.__ZEB_INTERNALS__ = { invoke: vi.fn(async () => null) };
    await expect(listenDesktopStrict("quit-request", () => {})).rejects.toThrow(/unavailable.*quit-request/);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const unlisten = await listenDesktop("quit-request", () => {});
    expect(() => unlisten()).not.toThrow();
    expect(log.mock.calls[0].join(" ")).toContain("quit-request");
    expect(createOrderedChannel(() => {})).toBeNull();
  });

  it("releases the callback when the listen request fails", async () => {
    const host = installFakeHost();
    host.invoke.mockRejectedValueOnce("listen refused");
    // @ts-expect-error an unlisted event does not compile
    await expect(listenDesktopStrict("x", () => {})).rejects.toBe("listen refused");
    expect(host.callbacks.size).toBe(0);
  });
});

describe("ordered channel", () => {
  const data = (index: number) => ({ index, message: `m${index}` });
  const end = (index: number) => ({ index, end: true });

  it.each([
    ["in order", [data(0), data(1), data(2), end(3)], ["m0", "m1", "m2"]],
    ["1, 0, 2 delivered as 0, 1, 2", [data(1), data(0), data(2), end(3)], ["m0", "m1", "m2"]],
    ["a gap holds later messages back", [data(0), data(5), data(1), data(2), data(4), data(3)], ["m0", "m1", "m2", "m3", "m4", "m5"]],
    ["end marker before the last message", [data(0), data(1), end(3), data(2), data(3)], ["m0", "m1", "m2"]],
    ["end marker first", [end(2), data(1), data(0), data(2)], ["m0", "m1"]],
    ["nothing after an empty stream", [end(0), data(0)], []],
    ["duplicates and junk are ignored", [data(0), data(0), { message: "x" }, "text", null, { index: "1" }, data(1)], ["m0", "m1"]],
  ])("%s", (_name, messages, expected) => {
    const host = installFakeHost();
    const got: unknown[] = [];
    const channel = createOrderedChannel((m) => got.push(m))!;
    expect(channel.arg).toMatch(/^__CHANNEL__:\d+$/);
    for (const message of messages) host.send(channel.arg, message);
    expect(got).toEqual(expected);
  });

  it("unregisters its callback once the end marker has been passed", () => {
    const host = installFakeHost();
    const channel = createOrderedChannel(() => {})!;
    host.send(channel.arg, end(1));
    expect(host.callbacks.size).toBe(1);
    host.send(channel.arg, data(0));
    expect(host.internals.unregisterCallback).toHaveBeenCalledTimes(1);
    expect(host.callbacks.size).toBe(0);
  });

  it("close drops held-back messages and stops delivery", () => {
    const host = installFakeHost();
    const got: unknown[] = [];
    const channel = createOrderedChannel((m) => got.push(m))!;
    const id = Number(channel.arg.split(":")[1]);
    const callback = host.callbacks.get(id)!;
    callback(data(1));
    channel.close();
    callback(data(0));
    expect(got).toEqual([]);
    expect(host.callbacks.has(id)).toBe(false);
    vi.mocked(host.internals.unregisterCallback).mockImplementation(() => {
      throw new Error("gone");
    });
    expect(() => channel.close()).not.toThrow();
  });
});

describe("workspace events", () => {
  it("carry their detail between parts of the page", () => {
    const seen: unknown[] = [];
    const off = onWorkspaceEvent("zeb-company-worker", (detail) => seen.push(detail));
    emitWorkspaceEvent("zeb-company-worker", { tab: "p1", configDir: "/home/u/.claude-work" });
    off();
    emitWorkspaceEvent("zeb-company-worker", { tab: "p2", configDir: "/x" });
    expect(seen).toEqual([{ tab: "p1", configDir: "/home/u/.claude-work" }]);
  });
});
