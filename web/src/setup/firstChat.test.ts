import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { provideWorkspaceOps } from "@/control/dockviewOps";
import type { WorkspaceOps } from "@/control/performer";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent } from "@/tabs/types";
import { FirstChat, REPLY_LIMIT_MS, offerFirstChat, terminalAvailable, workspaceHost, type FirstChatHost } from "./firstChat";
import { FIRST_CHAT_STARTERS, type SetupDeps } from "./setupSteps";
import { fakeWorkspace } from "./testWorkspace";

const agent = (kind: string, status: string): ForegroundAgent => ({ kind, status });

beforeEach(() => {
  vi.useFakeTimers();
  tabStore.reset();
});
afterEach(() => {
  vi.useRealTimers();
  tabStore.reset();
});

describe("FirstChat", () => {
  it("offers exactly the three starters", () => {
    expect(FIRST_CHAT_STARTERS).toEqual([
      { label: "이 폴더 설명해 줘", prompt: "이 폴더에 어떤 파일이 있는지 처음 보는 사람도 이해할 수 있게 쉬운 말로 설명해 줘." },
      {
        label: "간단한 웹페이지 만들어 줘",
        prompt: "내 소개를 담은 간단한 웹페이지(index.html) 한 장을 만들어 줘. 만들기 전에 필요한 걸 먼저 물어봐도 돼.",
      },
      { label: "할 일 목록 정리", prompt: "오늘 할 일을 정리하는 체크리스트(todo.md)를 만들어 줘. 먼저 내 할 일을 물어봐 줘." },
    ]);
  });

  it("waits for the pick, then starts the agent on that prompt in a new tab in the folder", async () => {
    const { host, opened } = fakeWorkspace();
    const chat = new FirstChat(host);
    const result = chat.start("codex", "/home/u/Projects");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(chat.choosing()).toBe(true);
    expect(opened).toEqual([]);
    chat.pick(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(chat.choosing()).toBe(false);
    expect(opened).toEqual([
      {
        id: "terminal-1",
        request: {
          cwd: "/home/u/Projects",
          command:
            "codex --no-daemon --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust '오늘 할 일을 정리하는 체크리스트(todo.md)를 만들어 줘. 먼저 내 할 일을 물어봐 줘.'\r",
        },
      },
    ]);
    tabStore.register({ panelId: "terminal-1" });
    tabStore.setAgent("terminal-1", agent("codex", "busy"));
    tabStore.setAgent("terminal-1", agent("codex", "idle"));
    await expect(result).resolves.toBe(true);
  });

  it("names a Claude session after the folder and opens in the default folder when none was chosen", async () => {
    const { host, opened } = fakeWorkspace();
    const chat = new FirstChat(host);
    void chat.start("claude", "/home/u/site/");
    chat.pick(0);
    const none = new FirstChat(host);
    void none.start("agy", null);
    none.pick(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(opened.map((o) => o.request)).toEqual([
      {
        cwd: "/home/u/site/",
        command: `claude --effort high --name 'site' --remote-control 'site' '${FIRST_CHAT_STARTERS[0].prompt}'\r`,
      },
      { command: `agy -i '${FIRST_CHAT_STARTERS[1].prompt}'\r` },
    ]);
  });

  // What the tab shows after it opened, and what the starter reports: at once, or only when the limit runs out.
  it.each<[string, Array<ForegroundAgent | null | "exit" | "close">, true | false | "at the limit"]>([
    ["busy, then idle", [agent("shell", "idle"), agent("claude", "idle"), agent("claude", "busy"), agent("claude", "idle")], true],
    ["busy, then a question for the person", [agent("claude", "busy"), agent("claude", "waiting")], true],
    ["idle only: never seen working (a start-up question)", [agent("claude", "idle"), agent("claude", "waiting")], "at the limit"],
    ["still busy", [agent("claude", "busy"), agent("claude", "busy")], "at the limit"],
    ["busy, then the agent quits to the shell", [agent("claude", "busy"), null], false],
    ["another kind answering", [agent("codex", "busy"), agent("codex", "idle")], "at the limit"],
    ["the shell exits", [agent("claude", "busy"), "exit"], false],
    ["the tab is closed", [agent("claude", "idle"), "close"], false],
  ])("%s", async (_name, shown, outcome) => {
    const { host } = fakeWorkspace();
    const chat = new FirstChat(host);
    const result = chat.start("claude", "/p");
    chat.pick(0);
    await vi.advanceTimersByTimeAsync(0);
    const unregister = tabStore.register({ panelId: "terminal-1" });
    let settled: boolean | null = null;
    void result.then((v) => (settled = v));
    for (const state of shown) {
      if (state === "exit") tabStore.setExit("terminal-1", true, false);
      else if (state === "close") unregister();
      else tabStore.setAgent("terminal-1", state);
      await vi.advanceTimersByTimeAsync(3_000);
    }
    if (outcome === "at the limit") {
      expect(settled).toBeNull();
      await vi.advanceTimersByTimeAsync(REPLY_LIMIT_MS);
      expect(settled).toBe(false);
    } else {
      expect(settled).toBe(outcome);
    }
  });

  it("gives up after the limit, and not a moment before", async () => {
    const { host } = fakeWorkspace();
    const chat = new FirstChat(host);
    const result = chat.start("claude", "/p");
    chat.pick(0);
    await vi.advanceTimersByTimeAsync(0);
    tabStore.register({ panelId: "terminal-1" });
    tabStore.setAgent("terminal-1", agent("claude", "busy"));
    let settled: boolean | null = null;
    void result.then((v) => (settled = v));
    await vi.advanceTimersByTimeAsync(REPLY_LIMIT_MS - 1);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(false);
  });

  it("cancel ends the wait for a pick without a tab, and ends the watch at once", async () => {
    const { host, opened } = fakeWorkspace();
    const chat = new FirstChat(host);
    const beforePick = chat.start("claude", "/p");
    chat.cancel();
    await expect(beforePick).resolves.toBe(false);
    expect(opened).toEqual([]);
    expect(chat.choosing()).toBe(false);

    const watching = chat.start("claude", "/p");
    chat.pick(0);
    await vi.advanceTimersByTimeAsync(0);
    tabStore.register({ panelId: "terminal-1" });
    tabStore.setAgent("terminal-1", agent("claude", "busy"));
    chat.cancel();
    await expect(watching).resolves.toBe(false);
  });

  it("a closed wizard fails a pick still awaited, but keeps watching a tab already opened", async () => {
    const { host, opened } = fakeWorkspace();
    const chat = new FirstChat(host);
    const unpicked = chat.start("claude", "/p");
    chat.close();
    await expect(unpicked).rejects.toThrow(/^E_FAILED\|/);
    expect(opened).toEqual([]);

    const picked = chat.start("claude", "/p");
    chat.pick(0);
    await vi.advanceTimersByTimeAsync(0);
    chat.close();
    tabStore.register({ panelId: "terminal-1" });
    tabStore.setAgent("terminal-1", agent("claude", "busy"));
    tabStore.setAgent("terminal-1", agent("claude", "idle"));
    await expect(picked).resolves.toBe(true);
  });

  it("fails with a coded error when the workspace opens no tab", async () => {
    const host: FirstChatHost = { ...fakeWorkspace().host, openTerminal: () => null };
    const chat = new FirstChat(host);
    const result = chat.start("claude", "/p");
    chat.pick(0);
    await expect(result).rejects.toThrow("E_FAILED|no terminal tab could be opened");
  });
});

describe("offerFirstChat", () => {
  const base = {} as SetupDeps;

  it("offers the starter only while the workspace is shown", () => {
    const chat = new FirstChat();
    const deps = offerFirstChat(base, chat);
    expect(terminalAvailable()).toBe(false);
    expect(deps.startFirstChat).toBeUndefined();
    const withdraw = provideWorkspaceOps(() => ({ openTerminal: () => "terminal-9" }) as unknown as WorkspaceOps);
    try {
      expect(deps.startFirstChat).toBe(chat.start);
      expect(workspaceHost.openTerminal({ command: "x\r" })).toBe("terminal-9");
    } finally {
      withdraw();
    }
    expect(deps.startFirstChat).toBeUndefined();
    expect(workspaceHost.openTerminal({ command: "x\r" })).toBeNull();
  });

  it("keeps a starter the caller gave", () => {
    const own = vi.fn(async () => true);
    expect(offerFirstChat({ ...base, startFirstChat: own }, new FirstChat(), () => true).startFirstChat).toBe(own);
  });
});
