import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent } from "@/tabs/types";
import { installFakeHost } from "@/test/fakeHost";
import { CLOSED_TABS_KEY, closedTabRecord, pushClosedTab, readClosedTabs } from "./closedTabs";
import {
  KEEP_AWAKE_GRACE_MS,
  badgeCount,
  createBadgeController,
  createKeepAwakeController,
  keepAwakeWanted,
} from "./controllers";
import { LAYOUT_KEY, LAYOUT_SAVED_AT_KEY, chooseLayout, createLayoutSaver, loadFileLayout, readStoredLayout } from "./layoutStore";
import { QuitHandshake } from "./QuitHandshake";
import { focusTarget, shortcutOf } from "./shortcuts";
import type { TabView } from "@/tabs/tabSource";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

const tab = (panelId: string, activity: TabView["activity"], extra: Partial<TabView> = {}): TabView => ({
  panelId,
  hidden: false,
  exited: false,
  activity,
  since: 0,
  agent: null,
  ...extra,
});

beforeEach(() => tabStore.reset());
afterEach(() => vi.useRealTimers());

describe("layout source", () => {
  const stored = (savedAt: number) => {
    window.localStorage.setItem(LAYOUT_KEY, JSON.stringify({ from: "storage" }));
    window.localStorage.setItem(LAYOUT_SAVED_AT_KEY, String(savedAt));
    return readStoredLayout(window.localStorage);
  };
  const file = (savedAt: number) => loadFileLayout(async () => JSON.stringify({ savedAt, layout: { from: "file" } }));

  it.each([
    ["the file is newer", 200, 100, "file"],
    ["both are equally new", 100, 100, "storage"],
    ["the web copy is newer", 100, 200, "storage"],
  ])("when %s the %s copy wins", async (_name, fileAt, storedAt, winner) => {
    expect(chooseLayout(stored(storedAt), await file(fileAt))).toEqual({ from: winner });
  });

  it("takes the file when web storage was cleared, and nothing when neither exists", async () => {
    expect(chooseLayout(readStoredLayout(window.localStorage), await file(5))).toEqual({ from: "file" });
    expect(chooseLayout(null, null)).toBeNull();
  });

  it.each([
    ["a failure", async () => Promise.reject(new Error("boom"))],
    ["null", async () => null],
    ["bad JSON", async () => "{"],
    ["no savedAt", async () => JSON.stringify({ layout: { a: 1 } })],
    ["an empty layout", async () => JSON.stringify({ savedAt: 1, layout: {} })],
  ])("counts %s as no file", async (_name, load) => {
    expect(await loadFileLayout(load)).toBeNull();
  });

  it("gives up on a slow layout_load after 1.5 s", async () => {
    vi.useFakeTimers();
    const pending = loadFileLayout(() => new Promise(() => {}));
    await vi.advanceTimersByTimeAsync(1_499);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toBeNull();
  });

  it("reads a missing savedAt as 0", () => {
    window.localStorage.setItem(LAYOUT_KEY, JSON.stringify({ a: 1 }));
    expect(readStoredLayout(window.localStorage)).toEqual({ layout: { a: 1 }, savedAt: 0 });
  });
});

it("ten layout changes within 300 ms send one layout_save with the last layout", async () => {
  vi.useFakeTimers();
  const send = vi.fn(async (_body: string) => null);
  let now = 1_000;
  const saver = createLayoutSaver({ storage: window.localStorage, desktop: true, send, now: () => now });
  for (let i = 0; i < 10; i++) {
    now += 20;
    saver.save({ step: i });
  }
  expect(JSON.parse(window.localStorage.getItem(LAYOUT_KEY)!)).toEqual({ step: 9 });
  expect(window.localStorage.getItem(LAYOUT_SAVED_AT_KEY)).toBe("1200");
  await vi.advanceTimersByTimeAsync(299);
  expect(send).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  expect(send).toHaveBeenCalledTimes(1);
  expect(JSON.parse(send.mock.calls[0][0])).toEqual({ savedAt: 1200, layout: { step: 9 } });
});

describe("quit handshake", () => {
  function threeTabs() {
    for (const [id, state] of [
      ["terminal-a", "waiting"],
      ["terminal-b", "busy"],
      ["terminal-c", null],
      ["terminal-d", "busy"],
    ] as const) {
      tabStore.register({ panelId: id });
      tabStore.setActivity(id, state);
    }
  }

  it("lists busy tabs first and counts both kinds", async () => {
    const host = installFakeHost();
    threeTabs();
    await act(async () => void render(<QuitHandshake titleOf={(id) => ` ${id.slice(-1).toUpperCase()} `} />));
    await act(async () => host.emit("quit-request", null));
    const commands = () => host.invoke.mock.calls.map(([c]) => c).filter((c) => !c.startsWith("plugin:"));
    expect(commands()).toEqual(["quit_ack"]);
    expect(screen.getByTestId("quit-dialog").querySelector("h2")?.textContent).toBe("작업 중인 탭 3개가 끊깁니다");
    expect([...screen.getByTestId("quit-tabs").querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "B · 응답 중",
      "D · 응답 중",
      "A · 답 대기",
    ]);
    expect(screen.getByTestId("quit-summary").textContent).toBe("응답 중 2개 · 답 대기 1개");

    // A second request while the dialog is open is only acknowledged.
    await act(async () => host.emit("quit-request", null));
    expect(commands()).toEqual(["quit_ack", "quit_ack"]);
    expect(screen.getByTestId("quit-dialog")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByTestId("quit-confirm"));

    await act(async () => void fireEvent.click(screen.getByTestId("quit-confirm")));
    expect(commands()).toEqual(["quit_ack", "quit_ack", "quit_app"]);
  });

  it("quits an idle workspace at once, after the acknowledgement", async () => {
    const host = installFakeHost();
    tabStore.register({ panelId: "terminal-x" });
    tabStore.register({ panelId: "terminal-y", exited: true });
    tabStore.setActivity("terminal-y", "busy");
    await act(async () => void render(<QuitHandshake titleOf={() => ""} />));
    await act(async () => host.emit("quit-request", null));
    expect(host.invoke.mock.calls.map(([c]) => c).filter((c) => !c.startsWith("plugin:"))).toEqual(["quit_ack", "quit_app"]);
    expect(screen.queryByTestId("quit-dialog")).toBeNull();
  });

  it("Keep working closes the dialog and leaves the app running", async () => {
    const host = installFakeHost();
    tabStore.register({ panelId: "terminal-b" });
    tabStore.setActivity("terminal-b", "busy");
    await act(async () => void render(<QuitHandshake titleOf={() => ""} />));
    await act(async () => host.emit("quit-request", null));
    expect(screen.getByTestId("quit-tabs").textContent).toBe("이름 없는 탭 · 응답 중");
    await act(async () => void fireEvent.click(screen.getByTestId("quit-keep-working")));
    expect(screen.queryByTestId("quit-dialog")).toBeNull();
    expect(host.invoke.mock.calls.some(([c]) => c === "quit_app")).toBe(false);
  });
});

describe("keep-awake", () => {
  it("stays on for 60 s after the last busy tab turns idle, then goes off", async () => {
    vi.useFakeTimers();
    const sent: boolean[] = [];
    const c = createKeepAwakeController(async (on) => void sent.push(on));
    c.update(true, true);
    c.update(true, false);
    await vi.advanceTimersByTimeAsync(KEEP_AWAKE_GRACE_MS - 1);
    // A check in the middle does not restart the grace.
    c.update(true, false);
    expect(sent).toEqual([true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([true, false]);
  });

  it("work coming back within the grace keeps it on without a second request", async () => {
    vi.useFakeTimers();
    const sent: boolean[] = [];
    const c = createKeepAwakeController(async (on) => void sent.push(on));
    c.update(true, true);
    c.update(true, false);
    await vi.advanceTimersByTimeAsync(30_000);
    c.update(true, true);
    await vi.advanceTimersByTimeAsync(KEEP_AWAKE_GRACE_MS * 2);
    expect(sent).toEqual([true]);
  });

  it("turning the preference off stops at once; a failed request is sent again at the next check", async () => {
    const sent: boolean[] = [];
    let fail = true;
    const c = createKeepAwakeController(async (on) => {
      sent.push(on);
      if (fail) throw new Error("no inhibitor");
    });
    c.update(true, true);
    await Promise.resolve();
    fail = false;
    c.update(true, true);
    c.update(false, true);
    expect(sent).toEqual([true, true, false]);
    c.dispose();
    expect(sent).toEqual([true, true, false]);
  });

  const NOW = 50_000_000;
  it.each([
    ["a busy tab", [tab("a", "busy")], true],
    ["a hidden busy tab", [tab("a", "busy", { hidden: true })], false],
    ["an exited queued tab", [tab("a", "queued", { exited: true })], false],
    ["a tab waiting for 2 h", [tab("a", "waiting", { since: NOW - 7_200_000 })], true],
    ["a tab waiting for 4 h", [tab("a", "waiting", { since: NOW - 14_400_000 })], false],
    ["a tab waiting since an unknown time", [tab("a", "waiting", { since: 0 })], true],
    ["only idle tabs", [tab("a", null)], false],
  ])("is wanted for %s: %s", (_name, tabs, want) => {
    expect(keepAwakeWanted(tabs, false, NOW)).toBe(want);
  });

  it("is wanted while the phone is online even without work", () => {
    expect(keepAwakeWanted([], true, NOW)).toBe(true);
  });
});

describe("dock badge", () => {
  it("counts shown waiting tabs and caps at 99", () => {
    const many = Array.from({ length: 120 }, (_, i) => tab(`t${i}`, "waiting"));
    expect(badgeCount(many)).toBe(99);
    expect(badgeCount([tab("a", "waiting", { hidden: true }), tab("b", "waiting", { exited: true }), tab("c", "busy")])).toBe(0);
  });

  it("sends only changes, not a first zero, and 0 when the workspace goes", () => {
    const sent: number[] = [];
    const b = createBadgeController(async (n) => void sent.push(n));
    b.update(0);
    b.update(2);
    b.update(2);
    b.update(1);
    b.dispose();
    expect(sent).toEqual([2, 1, 0]);
  });
});

describe("closed tabs", () => {
  const agent = (n: number): ForegroundAgent => ({
    kind: "claude",
    sessionId: `0000000${n.toString(16).padStart(2, "0")}-aaaa`,
    cwd: "/home/u/p",
    configDir: "/home/u/.claude",
  });

  it("eleven closed tabs keep the newest ten", () => {
    for (let i = 0; i < 11; i++) pushClosedTab(window.localStorage, closedTabRecord(`tab ${i}`, agent(i), 1_000 + i)!);
    const list = readClosedTabs(window.localStorage);
    expect(list).toHaveLength(10);
    expect(list[0].title).toBe("tab 10");
    expect(list.map((r) => r.title)).not.toContain("tab 0");
  });

  it("skips invalid entries and keeps the first of a session", () => {
    window.localStorage.setItem(
      CLOSED_TABS_KEY,
      JSON.stringify([
        { title: "ok", agent: agent(1), claudeConfigDir: "/c\nx", closedAt: 5 },
        { title: "dup", agent: agent(1), claudeConfigDir: null, closedAt: 9 },
        { title: "bad id", agent: { kind: "claude", sessionId: "../../x" }, closedAt: 6 },
        { title: "no time", agent: agent(2), closedAt: "soon" },
      ]),
    );
    expect(readClosedTabs(window.localStorage)).toEqual([{ title: "ok", agent: agent(1), claudeConfigDir: null, closedAt: 5 }]);
  });

  it("makes a record only for a Claude tab, titled by the tab, else the agent, else Terminal", () => {
    expect(closedTabRecord("x", { ...agent(1), kind: "codex" }, 1)).toBeNull();
    expect(closedTabRecord("  ", { ...agent(1), name: "fixer" }, 1)?.title).toBe("fixer");
    expect(closedTabRecord(null, agent(1), 1)?.title).toBe("Terminal");
    expect(closedTabRecord("y".repeat(200), agent(1), 1)?.title).toHaveLength(120);
  });
});

describe("shortcuts", () => {
  const key = (code: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>>) => ({
    key: "",
    code,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });

  it.each([
    ["Ctrl+Shift+O", key("KeyO", { ctrlKey: true, shiftKey: true }), true, "reopen-closed"],
    ["Ctrl+Shift+U (the input method's)", key("KeyU", { ctrlKey: true, shiftKey: true }), false, null],
    ["Cmd+Shift+U", key("KeyU", { metaKey: true, shiftKey: true }), false, "reopen-closed"],
    ["Ctrl+Shift+J in a terminal", key("KeyJ", { ctrlKey: true, shiftKey: true }), true, "toggle-conversation"],
    ["Ctrl+J in a terminal", key("KeyJ", { ctrlKey: true }), true, null],
    ["Ctrl+P in a terminal", key("KeyP", { ctrlKey: true }), true, null],
    ["Ctrl+P elsewhere", key("KeyP", { ctrlKey: true }), false, "tab-switcher"],
    ["Ctrl+Shift+T", key("KeyT", { ctrlKey: true, shiftKey: true }), false, null],
    ["Ctrl+Alt+Shift+T", key("KeyT", { ctrlKey: true, shiftKey: true, altKey: true }), true, "view-toggle"],
    ["Ctrl+Shift+3", key("Digit3", { ctrlKey: true, shiftKey: true }), true, "focus-nth"],
    ["Ctrl+Shift+L", key("KeyL", { ctrlKey: true, shiftKey: true }), true, null],
  ])("%s → %s", (_name, e, inTerminal, kind) => {
    expect(shortcutOf(e, inTerminal)?.kind ?? null).toBe(kind);
  });

  it("focuses by number, last, next and previous with wrapping", () => {
    const ids = ["t1", "t2", "t3"];
    expect(focusTarget({ kind: "focus-nth", n: 2 }, ids, null)).toBe("t2");
    expect(focusTarget({ kind: "focus-nth", n: 4 }, ids, null)).toBeNull();
    expect(focusTarget({ kind: "focus-last" }, ids, "t1")).toBe("t3");
    expect(focusTarget({ kind: "focus-next" }, ids, "t3")).toBe("t1");
    expect(focusTarget({ kind: "focus-previous" }, ids, "t1")).toBe("t3");
    expect(focusTarget({ kind: "focus-next" }, ids, "agents")).toBe("t1");
  });
});
