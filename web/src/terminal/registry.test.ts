import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as reg from "./registry";
import type { ForegroundAgent, TabHandle } from "./types";

beforeEach(() => reg.resetRegistryForTests());
afterEach(() => vi.useRealTimers());

const claude = (extra: Partial<ForegroundAgent> = {}): ForegroundAgent => ({ kind: "claude", status: "idle", sessionId: "abcdef12", configDir: "/h/.claude", ...extra });

describe("tab handles", () => {
  it("a second handle for the same panel replaces the first, whose unregister then does nothing", () => {
    const first: TabHandle = { panelId: "p1" };
    const second: TabHandle = { panelId: "p1" };
    const dropFirst = reg.registerTab(first);
    reg.registerTab(second);
    dropFirst();
    expect(reg.getTab("p1")).toBe(second);
    expect(reg.listTabs()).toEqual([second]);
  });

  it("an agent update with the same JSON changes nothing and raises no counter", () => {
    reg.registerTab({ panelId: "p1" });
    reg.setTabAgent("p1", claude());
    const v = reg.tabsVersion();
    reg.setTabAgent("p1", claude());
    expect(reg.tabsVersion()).toBe(v);
  });

  it.each([
    ["turning busy clears the quota block but keeps a changed folder's rules apart", claude({ status: "busy" }), false, false],
    ["a new config folder clears both the quota block and the expired sign-in", claude({ configDir: "/h/.claude-b" }), false, false],
    ["an idle update in the same folder keeps both", claude({ contextTokens: 5 }), true, true],
  ])("%s", (_name, next, quota, auth) => {
    const h: TabHandle = { panelId: "p1" };
    reg.registerTab(h);
    reg.setTabAgent("p1", claude({ status: "idle" }));
    reg.setTabQuota("p1", true, 123);
    reg.setTabAuthExpired("p1", true);
    reg.setTabAgent("p1", next);
    expect(h.quotaBlocked).toBe(quota);
    expect(h.authExpired).toBe(auth && next.status !== "busy");
    if (!quota) expect(h.quotaResetAt).toBeNull();
  });

  it("an agent turning busy clears an expired sign-in only on the change to busy", () => {
    const h: TabHandle = { panelId: "p1" };
    reg.registerTab(h);
    reg.setTabAgent("p1", claude({ status: "busy" }));
    reg.setTabAuthExpired("p1", true);
    reg.setTabAgent("p1", claude({ status: "busy", contextTokens: 9 }));
    expect(h.authExpired).toBe(true);
  });

  it("a delegated job runs while its agent is there and stops when it leaves", () => {
    const h: TabHandle = { panelId: "p1", delegated: { kind: "codex", state: "unknown" } };
    reg.registerTab(h);
    reg.setTabAgent("p1", { kind: "codex", status: "busy" });
    expect(h.delegated?.state).toBe("running");
    reg.setTabAgent("p1", null);
    expect(h.delegated?.state).toBe("stopped");
    reg.setDelegatedExit("p1", 3);
    expect(h.delegated?.state).toBe("failed");
  });

  it("status key follows the switch phase, quota and sign-in; unknown panels give |0|0", () => {
    expect(reg.tabStatusKey("nope")).toBe("|0|0");
    reg.registerTab({ panelId: "p1" });
    reg.setTabSwitchPhase("p1", "exiting");
    reg.setTabQuota("p1", true, Number.NaN);
    expect(reg.tabStatusKey("p1")).toBe("exiting|1|0");
    expect(reg.getTab("p1")?.quotaResetAt).toBeNull();
  });

  it("conversation switching reaches a handle registered later", () => {
    reg.setConversationSwitching("p1", true);
    const h: TabHandle = { panelId: "p1" };
    reg.registerTab(h);
    expect(h.conversationSwitching).toBe(true);
    const v = reg.tabsVersion();
    reg.setConversationSwitching("p1", true);
    expect(reg.tabsVersion()).toBe(v);
  });
});

describe("drafts", () => {
  it.each([
    ["a, b, backspace, c", ["a", "b", "\x7f", "c"], 2],
    ["Enter resets", ["ab", "\r"], 0],
    ["an arrow key leaves the count alone", ["ab", "\x1b[A"], 2],
    ["a bracketed paste of two letters counts 2", ["\x1b[200~xy\x1b[201~"], 2],
    ["Ctrl-C and Ctrl-U reset", ["abc", "\x03", "d", "\x15"], 0],
    ["backspace never goes below 0", ["\x08", "\x7f"], 0],
    ["a lone Escape is a control character that changes nothing", ["a", "\x1b"], 1],
    ["line feed counts", ["a\nb"], 3],
  ])("%s", (_name, chunks, expected) => {
    expect(chunks.reduce((n, c) => reg.countDraft(n, c), 0)).toBe(expected);
  });

  it("waiting with a draft present the whole time gives up at the limit; without one it succeeds after the settle time", async () => {
    let slept = 0;
    const sleep = async (ms: number) => {
      slept += ms;
    };
    expect(await reg.waitForNoDraft({ panelId: "a", userDraft: () => true }, sleep, 1500, 20000)).toBe(false);
    expect(slept).toBeGreaterThanOrEqual(20000);
    slept = 0;
    expect(await reg.waitForNoDraft({ panelId: "b", userDraft: () => false }, sleep, 1500, 20000)).toBe(true);
    expect(slept).toBe(1500);
  });
});

describe("compacting idle tabs", () => {
  it("sends /compact and then Enter only when the same session is still idle without a draft", () => {
    const writes: Record<string, string[]> = { a: [], b: [], c: [] };
    const later: Array<() => void> = [];
    const a: TabHandle = { panelId: "a", agent: claude({ sessionId: "aaaaaaaa" }), write: (t) => writes.a.push(t) };
    const b: TabHandle = { panelId: "b", agent: claude({ sessionId: "bbbbbbbb" }), write: (t) => writes.b.push(t) };
    const c: TabHandle = { panelId: "c", agent: claude({ status: "busy" }), write: (t) => writes.c.push(t) };
    [a, b, c].forEach((h) => reg.registerTab(h));
    expect(reg.compactIdleTabs(null, (fn) => later.push(fn))).toBe(2);
    reg.setTabAgent("b", claude({ sessionId: "bbbbbbbb", status: "busy" }));
    later.forEach((fn) => fn());
    expect(writes).toEqual({ a: ["/compact", "\r"], b: ["/compact"], c: [] });
  });
});

describe("launch commands", () => {
  it("a queued command wins once; kinds map to their start texts", () => {
    reg.queueLaunchCommand("p", "ls\r");
    reg.queueLaunchKind("p", "claude");
    expect(reg.takeLaunchCommand("p")).toBe("ls\r");
    expect(reg.takeLaunchCommand("p")).toBe("claude --effort high\r");
    expect(reg.takeLaunchCommand("p")).toBeNull();
    reg.queueLaunchKind("g", "gemini");
    expect(reg.takeLaunchCommand("g")).toMatch(/^gemini --session-id [0-9a-f-]{36}\r$/);
    reg.queueLaunchKind("x", "other");
    expect(reg.takeLaunchCommand("x")).toBeNull();
  });
});

describe("claims", () => {
  it("a panel that asked before the claims were put gets its record back to the workspace as late", async () => {
    reg.openClaimGate(60000);
    expect(reg.takeClaim("p1")).toBeNull();
    const late = reg.putClaims({ p1: claude({ sessionId: "11111111" }), p2: claude({ sessionId: "22222222" }) });
    await reg.claimGate();
    expect(Object.keys(late)).toEqual(["p1"]);
    expect(reg.takeClaim("p2")?.sessionId).toBe("22222222");
    expect(reg.takeClaim("p2")).toBeNull();
    expect(Object.keys(reg.readStoredClaims())).toEqual(["p2"]);
    reg.deleteStoredClaim("p2");
    expect(window.localStorage.getItem("zeb_term_claims")).toBeNull();
  });

  it("the gate opens by itself after its time", async () => {
    vi.useFakeTimers();
    reg.openClaimGate(2000);
    let open = false;
    void reg.claimGate().then(() => (open = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(open).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(open).toBe(true);
  });

  it.each([["not json"], ["[1,2]"], ["42"]])("unreadable stored claims %s read as none", (text) => {
    window.localStorage.setItem("zeb_term_claims", text);
    expect(reg.readStoredClaims()).toEqual({});
  });

  it("pruning keeps only the given panels and writes only when something went", () => {
    reg.putClaim("a", claude());
    reg.putClaim("b", claude());
    reg.pruneStoredClaims(new Set(["b"]));
    expect(Object.keys(reg.readStoredClaims())).toEqual(["b"]);
  });

  it("matches saved tabs by folder first (trailing slashes ignored), then to panels without a folder", () => {
    const items = [{ cwd: "/w/a/" }, { cwd: "/w/b" }, { cwd: "/w/c" }];
    const slots = [{ id: "s1", cwd: null }, { id: "s2", cwd: "/w/b" }, { id: "s3", cwd: "/w/x" }];
    const { assigned, unassigned } = reg.matchSavedTabs(items, slots);
    expect(assigned.map((a) => [a.item.cwd, a.slot.id])).toEqual([
      ["/w/a/", "s1"],
      ["/w/b", "s2"],
    ]);
    expect(unassigned).toEqual([{ cwd: "/w/c" }]);
  });
});

describe("activity", () => {
  const setHidden = (hidden: boolean) =>
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  afterEach(() => setHidden(false));

  it.each([
    ["watched panel in a visible page gets no done mark", true, false, false],
    ["watched panel in a hidden page gets one", true, true, true],
    ["unwatched panel gets one", false, false, true],
  ])("busy to null: %s", (_name, watched, hidden, done) => {
    reg.setWatched("p", watched);
    setHidden(hidden);
    reg.setActivity("p", "busy", null, { now: 1000 });
    reg.setActivity("p", null, null, { now: 500000 });
    expect(reg.activityOf("p").done).toBe(done);
  });

  it("a provisional state younger than two minutes leaves no done mark; the same state keeps its start", () => {
    reg.setActivity("p", "busy", null, { settling: true, now: 1000 });
    reg.setActivity("p", "busy", "x", { now: 2000 });
    expect(reg.activityOf("p")).toEqual({ state: "busy", detail: "x", done: false, since: 1000, provisional: true });
    reg.setActivity("p", null, null, { now: 5000 });
    expect(reg.activityOf("p")).toEqual({ state: null, detail: null, done: false, since: 0 });
  });

  it("while settling, a null state removes the record without a done mark", () => {
    reg.setActivity("p", "waiting", null, { now: 1 });
    const v = reg.activityVersion();
    reg.setActivity("p", null, null, { settling: true, now: 2 });
    expect(reg.activityOf("p").state).toBeNull();
    expect(reg.activityOf("p").done).toBe(false);
    expect(reg.activityVersion()).toBe(v + 1);
  });

  it("watching a panel clears its done mark", () => {
    reg.setActivity("p", "queued", "2", { now: 1 });
    reg.setActivity("p", null, null, { now: 999999 });
    expect(reg.activityOf("p").done).toBe(true);
    reg.setWatched("p", true);
    expect(reg.activityOf("p").done).toBe(false);
  });
});
