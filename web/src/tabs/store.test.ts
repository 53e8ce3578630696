import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tabStore } from "@/tabs/store";
import { countDraft, waitForNoDraft } from "@/tabs/drafts";
import { matchSavedTabs } from "@/tabs/savedTabs";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";

beforeEach(() => tabStore.reset());
afterEach(() => vi.useRealTimers());

const claude = (extra: Partial<ForegroundAgent> = {}): ForegroundAgent => ({ kind: "claude", status: "idle", sessionId: "abcdef12", configDir: "/h/.claude", ...extra });

describe("tab handles", () => {
  it("a second handle for the same panel replaces the first, whose unregister then does nothing", () => {
    const first: TabHandle = { panelId: "p1" };
    const second: TabHandle = { panelId: "p1" };
    const dropFirst = tabStore.register(first);
    tabStore.register(second);
    dropFirst();
    expect(tabStore.get("p1")).toBe(second);
    expect(tabStore.list()).toEqual([second]);
  });

  it("an agent update with the same JSON changes nothing and raises no counter", () => {
    tabStore.register({ panelId: "p1" });
    tabStore.setAgent("p1", claude());
    const v = tabStore.version();
    tabStore.setAgent("p1", claude());
    expect(tabStore.version()).toBe(v);
  });

  it.each([
    ["turning busy clears the quota block but keeps a changed folder's rules apart", claude({ status: "busy" }), false, false],
    ["a new config folder clears both the quota block and the expired sign-in", claude({ configDir: "/h/.claude-b" }), false, false],
    ["an idle update in the same folder keeps both", claude({ contextTokens: 5 }), true, true],
  ])("%s", (_name, next, quota, auth) => {
    const h: TabHandle = { panelId: "p1" };
    tabStore.register(h);
    tabStore.setAgent("p1", claude({ status: "idle" }));
    tabStore.setQuota("p1", true, 123);
    tabStore.setAuthExpired("p1", true);
    tabStore.setAgent("p1", next);
    expect(h.quotaBlocked).toBe(quota);
    expect(h.authExpired).toBe(auth && next.status !== "busy");
    if (!quota) expect(h.quotaResetAt).toBeNull();
  });

  it("an agent turning busy clears an expired sign-in only on the change to busy", () => {
    const h: TabHandle = { panelId: "p1" };
    tabStore.register(h);
    tabStore.setAgent("p1", claude({ status: "busy" }));
    tabStore.setAuthExpired("p1", true);
    tabStore.setAgent("p1", claude({ status: "busy", contextTokens: 9 }));
    expect(h.authExpired).toBe(true);
  });

  it("a delegated job runs while its agent is there and stops when it leaves", () => {
    const h: TabHandle = { panelId: "p1", delegated: { kind: "codex", state: "unknown" } };
    tabStore.register(h);
    tabStore.setAgent("p1", { kind: "codex", status: "busy" });
    expect(h.delegated?.state).toBe("running");
    tabStore.setAgent("p1", null);
    expect(h.delegated?.state).toBe("stopped");
    tabStore.setDelegatedExit("p1", 3);
    expect(h.delegated?.state).toBe("failed");
  });

  it("status key follows the switch phase, quota and sign-in; unknown panels give |0|0", () => {
    expect(tabStore.statusKey("nope")).toBe("|0|0");
    tabStore.register({ panelId: "p1" });
    tabStore.setSwitchPhase("p1", "exiting");
    tabStore.setQuota("p1", true, Number.NaN);
    expect(tabStore.statusKey("p1")).toBe("exiting|1|0");
    expect(tabStore.get("p1")?.quotaResetAt).toBeNull();
  });

  it("conversation switching reaches a handle registered later", () => {
    tabStore.setConversationSwitching("p1", true);
    const h: TabHandle = { panelId: "p1" };
    tabStore.register(h);
    expect(h.conversationSwitching).toBe(true);
    const v = tabStore.version();
    tabStore.setConversationSwitching("p1", true);
    expect(tabStore.version()).toBe(v);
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
    expect(chunks.reduce((n, c) => countDraft(n, c), 0)).toBe(expected);
  });

  it("waiting with a draft present the whole time gives up at the limit; without one it succeeds after the settle time", async () => {
    let slept = 0;
    const sleep = async (ms: number) => {
      slept += ms;
    };
    expect(await waitForNoDraft({ panelId: "a", userDraft: () => true }, sleep, 1500, 20000)).toBe(false);
    expect(slept).toBeGreaterThanOrEqual(20000);
    slept = 0;
    expect(await waitForNoDraft({ panelId: "b", userDraft: () => false }, sleep, 1500, 20000)).toBe(true);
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
    [a, b, c].forEach((h) => tabStore.register(h));
    expect(tabStore.compactIdle(null, (fn) => later.push(fn))).toBe(2);
    tabStore.setAgent("b", claude({ sessionId: "bbbbbbbb", status: "busy" }));
    later.forEach((fn) => fn());
    expect(writes).toEqual({ a: ["/compact", "\r"], b: ["/compact"], c: [] });
  });
});

describe("launch commands", () => {
  it("a queued command wins once; kinds map to their start texts", () => {
    tabStore.queueLaunchCommand("p", "ls\r");
    tabStore.queueLaunchKind("p", "claude");
    expect(tabStore.takeLaunchCommand("p")).toBe("ls\r");
    expect(tabStore.takeLaunchCommand("p")).toBe("claude --effort high\r");
    expect(tabStore.takeLaunchCommand("p")).toBeNull();
    tabStore.queueLaunchKind("g", "gemini");
    expect(tabStore.takeLaunchCommand("g")).toMatch(/^gemini --session-id [0-9a-f-]{36}\r$/);
    tabStore.queueLaunchKind("x", "other");
    expect(tabStore.takeLaunchCommand("x")).toBeNull();
  });
});

describe("claims", () => {
  it("a panel that asked before the claims were put gets its record back to the workspace as late", async () => {
    tabStore.openClaimGate(60000);
    expect(tabStore.takeClaim("p1")).toBeNull();
    const late = tabStore.putClaims({ p1: claude({ sessionId: "11111111" }), p2: claude({ sessionId: "22222222" }) });
    await tabStore.claimGate();
    expect(Object.keys(late)).toEqual(["p1"]);
    expect(tabStore.takeClaim("p2")?.sessionId).toBe("22222222");
    expect(tabStore.takeClaim("p2")).toBeNull();
    expect(Object.keys(tabStore.readStoredClaims())).toEqual(["p2"]);
    tabStore.deleteStoredClaim("p2");
    expect(window.localStorage.getItem("zeb_term_claims")).toBeNull();
  });

  it("the gate opens by itself after its time", async () => {
    vi.useFakeTimers();
    tabStore.openClaimGate(2000);
    let open = false;
    void tabStore.claimGate().then(() => (open = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(open).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(open).toBe(true);
  });

  it.each([["not json"], ["[1,2]"], ["42"]])("unreadable stored claims %s read as none", (text) => {
    window.localStorage.setItem("zeb_term_claims", text);
    expect(tabStore.readStoredClaims()).toEqual({});
  });

  it("pruning keeps only the given panels and writes only when something went", () => {
    tabStore.putClaim("a", claude());
    tabStore.putClaim("b", claude());
    tabStore.pruneStoredClaims(new Set(["b"]));
    expect(Object.keys(tabStore.readStoredClaims())).toEqual(["b"]);
  });

  it("matches saved tabs by folder first (trailing slashes ignored), then to panels without a folder", () => {
    const items = [{ cwd: "/w/a/" }, { cwd: "/w/b" }, { cwd: "/w/c" }];
    const slots = [{ id: "s1", cwd: null }, { id: "s2", cwd: "/w/b" }, { id: "s3", cwd: "/w/x" }];
    const { assigned, unassigned } = matchSavedTabs(items, slots);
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
    tabStore.setWatched("p", watched);
    setHidden(hidden);
    tabStore.setActivity("p", "busy", null, { now: 1000 });
    tabStore.setActivity("p", null, null, { now: 500000 });
    expect(tabStore.activityOf("p").done).toBe(done);
  });

  it("a provisional state younger than two minutes leaves no done mark; the same state keeps its start", () => {
    tabStore.setActivity("p", "busy", null, { settling: true, now: 1000 });
    tabStore.setActivity("p", "busy", "x", { now: 2000 });
    expect(tabStore.activityOf("p")).toEqual({ state: "busy", detail: "x", done: false, since: 1000, provisional: true });
    tabStore.setActivity("p", null, null, { now: 5000 });
    expect(tabStore.activityOf("p")).toEqual({ state: null, detail: null, done: false, since: 0 });
  });

  it("while settling, a null state removes the record without a done mark", () => {
    tabStore.setActivity("p", "waiting", null, { now: 1 });
    const v = tabStore.activityVersion();
    tabStore.setActivity("p", null, null, { settling: true, now: 2 });
    expect(tabStore.activityOf("p").state).toBeNull();
    expect(tabStore.activityOf("p").done).toBe(false);
    expect(tabStore.activityVersion()).toBe(v + 1);
  });

  it("watching a panel clears its done mark", () => {
    tabStore.setActivity("p", "queued", "2", { now: 1 });
    tabStore.setActivity("p", null, null, { now: 999999 });
    expect(tabStore.activityOf("p").done).toBe(true);
    tabStore.setWatched("p", true);
    expect(tabStore.activityOf("p").done).toBe(false);
  });
});
