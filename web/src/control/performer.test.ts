import { afterEach, describe, expect, it, vi } from "vitest";
import type { SendResult } from "@/automation/safeSend";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { perform, type WorkspaceOps, type WorkspacePanel } from "./performer";
import { readLines, TEXTS, type PerformerContext } from "./performerContext";

interface FakeTab extends TabHandle {
  typed: string[];
}

function tab(panelId: string, agent: ForegroundAgent | null, screen = ""): FakeTab {
  const typed: string[] = [];
  return {
    panelId,
    agent,
    typed,
    write: (text: string) => void typed.push(text),
    screenText: (lines?: number) => screen.split("\n").slice(-(lines ?? 1000)).join("\n"),
    probe: async () => agent,
    userDraft: () => false,
  };
}

/** A stand-in of the docking layout that records what was done to it. */
function dock(panels: WorkspacePanel[]) {
  const calls: string[] = [];
  const ops: WorkspaceOps = {
    panels: () => panels,
    addPanel: (p) => {
      panels.push({ ...p, params: {} });
      calls.push(`add ${p.id} ${p.component} ${p.title}`);
    },
    activate: (id) => void calls.push(`activate ${id}`),
    setTitle: (id, title) => {
      const p = panels.find((x) => x.id === id);
      if (p) p.title = title;
      calls.push(`title ${id} ${title}`);
    },
    updateParams: (id, patch) => {
      const p = panels.find((x) => x.id === id);
      if (!p) return;
      for (const [k, v] of Object.entries(patch)) {
        if (v === undefined) delete p.params[k];
        else p.params[k] = v;
      }
      calls.push(`params ${id} ${JSON.stringify(patch)}`);
    },
    move: (id, ref, dir) => void calls.push(`move ${id} ${ref} ${dir}`),
    close: (id) => {
      panels.splice(
        panels.findIndex((p) => p.id === id),
        1,
      );
      calls.push(`close ${id}`);
    },
    save: () => void calls.push("save"),
    openTerminal: (req) => {
      calls.push(`terminal ${JSON.stringify(req)}`);
      return "terminal-new";
    },
    openApiCostSettings: (t) => void calls.push(`settings ${t}`),
    showRouter: () => void calls.push("router"),
  };
  return { ops, calls };
}

const claudeIdle: ForegroundAgent = { kind: "claude", status: "idle", sessionId: "s-1", cwd: "/w", configDir: "/h/.claude" };

function context(over: Partial<PerformerContext> = {}, tabs: FakeTab[] = [], panels: WorkspacePanel[] = []) {
  const { ops, calls } = dock(panels);
  const titles = new Map(panels.map((p) => [p.id, p.title]));
  const ctx: PerformerContext = {
    tabs,
    titleOf: (id) => panels.find((p) => p.id === id)?.title ?? titles.get(id) ?? null,
    roleOf: () => null,
    isRouter: () => false,
    profiles: async () => [{ configDir: "/h/.claude" }, { configDir: "/h/.claude-work" }, { configDir: "/h/.claude-company-worker" }],
    workspace: ops,
    router: { id: () => null, create: () => "terminal-korvanetor-x", setAccount: vi.fn() },
    send: vi.fn(),
    recordSent: vi.fn(),
    reportDelegation: vi.fn(async () => {}),
    notifyTab: vi.fn(),
    modelSettings: () => ({ revision: 0 }),
    compact: vi.fn(() => 0),
    api: vi.fn(async () => null),
    setHiddenAccounts: vi.fn(),
    ...over,
  };
  return { ctx, calls };
}

function sendResult(outcome: SendResult["outcome"], settled?: Promise<SendResult>): SendResult {
  const r = { sent: true, tab: "t1", outcome } as SendResult;
  r.settled = settled ?? Promise.resolve(r);
  return r;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("read_tab lines", () => {
  it.each([
    ["10", 60],
    [-5, 60],
    [2.5, 60],
    [0, 60],
    [Number.NaN, 60],
    [undefined, 60],
    [1e9, 400],
    [1, 1],
    [120, 120],
  ])("%s reads %s lines", (value, expected) => {
    expect(readLines(value)).toBe(expected);
  });

  it("answers the last lines of the screen with the tab record", async () => {
    const screen = Array.from({ length: 100 }, (_, i) => `line ${i}`).join("\n");
    const { ctx } = context({}, [tab("t1", claudeIdle, screen)], [{ id: "t1", title: "Build", component: "terminal", params: {} }]);
    const answer = (await perform("read_tab", { tab: "t1", lines: 2 }, ctx)) as { result: Record<string, unknown> };
    expect(answer.result.screen).toBe("line 98\nline 99");
    // Blank rows under the cursor do not count as lines.
    const short = context({}, [tab("t2", null, `top\nmid\nlast${"\n".repeat(30)}`)]).ctx;
    const read = (await perform("read_tab", { tab: "t2", lines: 2 }, short)) as { result: Record<string, unknown> };
    expect(read.result.screen).toBe("mid\nlast");
    expect(answer.result).toMatchObject({ id: "t1", title: "Build", agent: "claude", status: "idle", remoteControlSupported: true, modelSettings: { revision: 0 } });
  });
});

describe("tab resolution", () => {
  const panels = () => [
    { id: "t1", title: "Build", component: "terminal", params: {} },
    { id: "t2", title: "Docs", component: "terminal", params: {} },
  ];

  it("finds a terminal tab by trimmed, case-insensitive title but panel operations need the exact title", async () => {
    const { ctx } = context({}, [tab("t1", null), tab("t2", null)], panels());
    expect(await perform("focus_tab", { tab: "build " }, ctx)).toEqual({ result: { focused: "t1" } });
    expect(await perform("rename_tab", { tab: "build ", title: "x" }, ctx)).toEqual({ error: TEXTS.panelLookup });
    expect(await perform("rename_tab", { tab: "Build", title: " New " }, ctx)).toEqual({ result: { renamed: "t1" } });
  });

  it.each([
    [{ tab: "nope" }, "탭을 찾을 수 없다: nope"],
    [{ tab: "same" }, "이름이 같은 탭이 여러 개다: same — id 로 지정"],
    [{ tab: "x".repeat(201) }, "탭을 찾을 수 없다: "],
    [{}, "탭을 찾을 수 없다: "],
  ])("%j answers %s", async (params, error) => {
    const tabs = [tab("a", { kind: "claude", name: "Same" }), tab("b", { kind: "codex", name: "same" })];
    const { ctx } = context({}, tabs);
    expect(await perform("focus_tab", params, ctx)).toEqual({ error });
  });

  it("answers the workspace's state for panel operations", async () => {
    const notReady = context({ workspace: null }).ctx;
    const oldBuild = context({ workspace: undefined }).ctx;
    expect(await perform("list_workspace", {}, notReady)).toEqual({ error: TEXTS.notReady });
    expect(await perform("close_tab", { tab: "x" }, oldBuild)).toEqual({ error: TEXTS.needsUpdate });
  });
});

describe("open_tab", () => {
  it.each([
    [{ run: "codex", model: "gpt-9" }, TEXTS.badModel],
    [{ run: "bash" }, TEXTS.badRun],
    [{ cwd: "relative/dir" }, TEXTS.badCwd],
    [{ run: "claude", configDir: "/h/.claude-unknown" }, TEXTS.unknownAccount],
    [{ role: "boss" }, TEXTS.badRole],
  ])("%j is refused and opens nothing", async (params, error) => {
    const { ctx, calls } = context();
    expect(await perform("open_tab", params, ctx)).toEqual({ error });
    expect(calls).toEqual([]);
  });

  it("opens a tab whose 61-character title is ignored", async () => {
    const { ctx, calls } = context();
    const answer = await perform("open_tab", { run: "codex", cwd: "/p", title: "x".repeat(61) }, ctx);
    expect(answer).toEqual({ result: { opened: true, tab: "terminal-new", status: "starting" } });
    expect(JSON.parse(calls[0].slice("terminal ".length))).toEqual({ cwd: "/p", command: "codex\r", params: {} });
  });

  it("starts Claude with the model, plan mode and the account", async () => {
    const { ctx, calls } = context();
    await perform("open_tab", { run: "claude", cwd: "/p/app", model: "sonnet", permissionMode: "plan", configDir: "/h/.claude-work" }, ctx);
    const req = JSON.parse(calls[0].slice("terminal ".length));
    expect(req.command).toBe("claude --model sonnet --permission-mode plan --effort high --name 'app' --remote-control 'app'\r");
    expect(req.params).toEqual({ claudeConfigDir: "/h/.claude-work" });
  });

  it("answers the router tab that exists", async () => {
    const { ctx } = context({ router: { id: () => "r1", create: vi.fn(), setAccount: vi.fn() } });
    expect(await perform("open_tab", { role: "korvanetor" }, ctx)).toEqual({ result: { opened: false, tab: "r1", status: "exists" } });
  });
});

describe("compact_tabs", () => {
  it("compacts every tab for [] and nothing when one name is unknown", async () => {
    const compact = vi.fn(() => 2);
    const { ctx } = context({ compact }, [tab("a", claudeIdle), tab("b", { kind: "codex", status: "idle" })]);
    expect(await perform("compact_tabs", { tabs: [] }, ctx)).toEqual({ result: { submitted: 2, status: "submitted", completed: false } });
    expect(compact).toHaveBeenLastCalledWith(new Set(["a", "b"]));
    compact.mockClear();
    expect(await perform("compact_tabs", { tabs: ["a", "ghost"] }, ctx)).toEqual({ error: "탭을 찾을 수 없다: ghost" });
    expect(compact).not.toHaveBeenCalled();
  });
});

describe("close_tab", () => {
  const panels = () => [
    { id: "busy", title: "Busy", component: "terminal", params: {} },
    { id: "sh", title: "Shell", component: "terminal", params: {} },
  ];

  it("refuses a busy agent without force, closes it with force and closes a shell", async () => {
    const { ctx, calls } = context({}, [tab("busy", { kind: "claude", status: "busy" }), tab("sh", null)], panels());
    expect(await perform("close_tab", { tab: "busy" }, ctx)).toEqual({ error: TEXTS.busyClose });
    expect(calls).toEqual([]);
    expect(await perform("close_tab", { tab: "sh" }, ctx)).toEqual({ result: { closed: "sh" } });
    expect(await perform("close_tab", { tab: "busy", force: true }, ctx)).toEqual({ result: { closed: "busy" } });
    expect(calls).toEqual(["close sh", "save", "close busy", "save"]);
  });
});

describe("set_tab_account", () => {
  it("clears claudeConfigDir for the default account and sets another", async () => {
    const switchAccount = vi.fn(async () => {});
    const t = { ...tab("t1", claudeIdle), switchAccount };
    const panels = [{ id: "t1", title: "T", component: "terminal", params: { claudeConfigDir: "/h/.claude-work" } as Record<string, unknown> }];
    const { ctx } = context({}, [t], panels);
    expect(await perform("set_tab_account", { tab: "t1", configDir: "/h/.claude" }, ctx)).toEqual({
      result: { tab: "t1", applied: "now", restarted: true, status: "starting" },
    });
    expect(panels[0].params).toEqual({});
    expect(switchAccount).toHaveBeenCalledWith("/h/.claude");
    expect(await perform("set_tab_account", { tab: "t1", configDir: "/elsewhere" }, ctx)).toEqual({ error: TEXTS.pickAccount });
  });

  it("stores the router tab's account for when it is idle", async () => {
    const setAccount = vi.fn();
    const { ctx } = context({ router: { id: () => "r1", create: vi.fn(), setAccount } });
    expect(await perform("set_tab_account", { tab: "r1", configDir: "/h/.claude" }, ctx)).toEqual({
      result: { tab: "r1", applied: "when-idle", restarted: true, status: "starting" },
    });
    expect(setAccount).toHaveBeenCalledWith(null);
  });
});

describe("panel operations", () => {
  it("opens allowed panels, refuses others and validates split directions first", async () => {
    const panels: WorkspacePanel[] = [{ id: "p", title: "P", component: "terminal", params: {} }];
    const { ctx, calls } = context({ now: () => 36 }, [], panels);
    expect(await perform("open_panel", { component: "terminal" }, ctx)).toEqual({ error: TEXTS.badComponent });
    expect(await perform("open_panel", { component: "apiCost", tab: "nope" }, ctx)).toEqual({ result: { opened: true, settings: "apiCost" } });
    expect(await perform("open_panel", { component: "files", title: 5 }, ctx)).toEqual({ result: { opened: true, tab: "mcp-panel-10" } });
    expect(await perform("split_tab", { tab: "p", direction: "diagonal" }, ctx)).toEqual({ error: TEXTS.badDirection });
    expect(await perform("split_tab", { tab: "p", direction: "left", reference: "gone" }, ctx)).toEqual({ error: TEXTS.noReference });
    expect(await perform("rename_tab", { tab: "p", title: "   " }, ctx)).toEqual({ error: TEXTS.badTitle });
    expect(calls).toEqual(["settings cost", "add mcp-panel-10 files files", "save"]);
  });
});

describe("send_to_tab", () => {
  it.each(["submitted", "typed_only", "unknown"] as const)("answers the %s outcome at once", async (outcome) => {
    const send = vi.fn(async () => sendResult(outcome));
    const { ctx } = context({ send }, [tab("t1", claudeIdle)]);
    expect(await perform("send_to_tab", { tab: "t1", text: "hi" }, ctx)).toEqual({ result: { sent: true, tab: "t1", outcome } });
    expect(ctx.recordSent).toHaveBeenCalledTimes(outcome === "unknown" ? 0 : 1);
  });

  it("waits for a queued send to settle within 45 s", async () => {
    const final = sendResult("submitted");
    const send = vi.fn(async () => sendResult("queued", new Promise((r) => setTimeout(() => r(final), 30000))));
    vi.useFakeTimers();
    const { ctx } = context({ send }, [tab("t1", claudeIdle)]);
    const answer = perform("send_to_tab", { tab: "t1", text: "hi" }, ctx);
    await vi.advanceTimersByTimeAsync(30000);
    expect(await answer).toEqual({ result: { sent: true, tab: "t1", outcome: "submitted" } });
  });

  it("answers the first outcome when a queued send has not settled after 45 s", async () => {
    const send = vi.fn(async () => sendResult("queued", new Promise(() => {})));
    vi.useFakeTimers();
    const { ctx } = context({ send }, [tab("t1", claudeIdle)]);
    const answer = perform("send_to_tab", { tab: "t1", text: "hi" }, ctx);
    await vi.advanceTimersByTimeAsync(45000);
    expect(await answer).toEqual({ result: { sent: true, tab: "t1", outcome: "queued" } });
  });

  it("keeps the input when the primary provider changed, and refuses overlong text", async () => {
    const send = vi.fn();
    const { ctx } = context({ send }, [tab("t1", claudeIdle)]);
    expect(await perform("send_to_tab", { tab: "t1", text: "hi", primaryProvider: "codex" }, ctx)).toEqual({ error: TEXTS.providerChanged });
    expect(await perform("send_to_tab", { tab: "t1", text: "x".repeat(20001) }, ctx)).toEqual({ error: TEXTS.badText });
    expect(send).not.toHaveBeenCalled();
  });

  it("sends only to the tab itself for a matching primary provider and reports the delegation", async () => {
    const send = vi.fn(async () => sendResult("submitted"));
    const { ctx } = context({ send }, [tab("t1", claudeIdle)]);
    await perform("send_to_tab", { tab: "t1", text: "do it", primaryProvider: "claude", senderSessionId: "router-s" }, ctx);
    expect((send.mock.calls[0] as unknown[])[2]).toMatchObject({ primaryOnly: true });
    expect(ctx.reportDelegation).toHaveBeenCalledWith("router-s", "t1", "s-1", "do it", "submitted");
  });

  it("answers the safe send's own error", async () => {
    const { ctx } = context({ send: vi.fn(async () => Promise.reject(new Error("탭이 닫혔습니다"))) }, [tab("t1", claudeIdle)]);
    expect(await perform("send_to_tab", { tab: "t1", text: "hi" }, ctx)).toEqual({ error: "탭이 닫혔습니다" });
  });
});

describe("other methods", () => {
  it("answers unknown methods and a workspace without phone pairing", async () => {
    const { ctx } = context();
    expect(await perform("x", {}, ctx)).toEqual({ error: "unknown method x" });
    expect(await perform("pair_phone", {}, ctx)).toEqual({ error: TEXTS.needsUpdate });
    expect(await perform("pair_codex", { tab: "a" }, context({}, [tab("a", claudeIdle)]).ctx)).toEqual({ error: TEXTS.noCodexLink });
    expect(await perform("delegate_to_codex", { tab: "a", task: "  " }, ctx)).toEqual({ error: TEXTS.noTask });
  });

  it("marks the company worker's tab as without remote control", async () => {
    const { ctx } = context({}, [tab("w", { kind: "claude", status: "idle", configDir: "/h/.claude-company-worker/" })]);
    const answer = (await perform("list_tabs", {}, ctx)) as { result: Array<Record<string, unknown>> };
    expect(answer.result[0]).toMatchObject({ remoteControlSupported: false, remoteControlReason: TEXTS.companyWorkerReason, hidden: false });
  });

  it("refreshes the selected tabs side by side", async () => {
    let running = 0;
    let most = 0;
    const refreshRemote = vi.fn(async () => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 10));
      running -= 1;
      return "connected" as const;
    });
    const tabs = ["a", "b", "c"].map((id) => tab(id, claudeIdle));
    const { ctx } = context({ refreshRemote }, tabs);
    const answer = await perform("refresh_remote_control", {}, ctx);
    expect(answer).toEqual({ result: { reconnected: 0, connected: 3, "skipped-busy": 0, "unsupported-auth": 0, "not-claude": 0, failed: 0 } });
    expect(most).toBe(3);
  });

  it("opens the company worker beside a tab in its folder and lists the link", async () => {
    const panels: WorkspacePanel[] = [{ id: "t1", title: "Build", component: "terminal", params: {} }];
    const { ctx, calls } = context({}, [tab("t1", claudeIdle)], panels);
    expect(await perform("open_company_worker", { tab: "Build" }, ctx)).toEqual({ result: { tab: "terminal-new", status: "starting" } });
    const req = JSON.parse(calls[0].slice("terminal ".length));
    expect(req).toMatchObject({ cwd: "/w", title: "Build · 회사 작업자", params: { claudeConfigDir: "/h/.claude-company-worker", linkedClaudeTab: "t1" } });
    expect(req.command).not.toContain("--remote-control");
    const noWorker = context({ profiles: async () => [{ configDir: "/h/.claude" }] }, [tab("t1", claudeIdle)], panels).ctx;
    expect(await perform("open_company_worker", { tab: "t1" }, noWorker)).toEqual({ error: TEXTS.noCompanyWorker });
  });

  it.each([null, [1, 2], "text", 5])("treats params %j as no parameters without throwing", async (params) => {
    const { ctx } = context();
    expect(await perform("list_workspace", params, ctx)).toEqual({ result: { tabs: [] } });
    expect(await perform("focus_tab", params, ctx)).toEqual({ error: "탭을 찾을 수 없다: " });
  });
});
