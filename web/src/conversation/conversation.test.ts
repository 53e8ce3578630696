import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { ensureRouterTab, relaunchCount, resetRouterForTests } from "@/router/routerTab";
import { sortByTime } from "@/chat/entryTime";
import {
  isConversationLoaded,
  loadConversation,
  reconcileConversation,
  reportDelegation,
  resetConversationsForTests,
  sendConversationInput,
  setKorvanetorPreference,
  switchKorvanetor,
  type ConversationState,
} from "./routerConversation";
import { loadTranscriptPage, resetTranscriptLoaderForTests } from "./transcriptLoader";
import { jobGraph, resetWorkerOverviewsForTests, routeMessage, routeTabMessage, workerOverview } from "./workerConversation";

const CLAUDE_SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const CODEX_SID = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";

type Handler = (cmd: string, args: Record<string, unknown> | undefined) => unknown;
let handler: Handler;
let host: ReturnType<typeof installFakeHost>;

function calls(action?: string) {
  return host.invoke.mock.calls
    .filter(([cmd, args]) => cmd === "conversation_action" && (!action || (args as { action?: string })?.action === action))
    .map(([, args]) => args as { id: string; action: string; payload: Record<string, unknown> });
}

beforeEach(() => {
  tabStore.reset();
  resetRouterForTests();
  resetConversationsForTests();
  resetWorkerOverviewsForTests();
  resetTranscriptLoaderForTests();
  handler = () => null;
  host = installFakeHost((cmd, args) => handler(cmd, args));
});
afterEach(() => vi.useRealTimers());

describe("sortByTime", () => {
  it("compares instants, keeps untimed entries after their predecessor and is stable", () => {
    const list = [
      { id: "a", ts: "2026-01-02T10:00:00.000Z" },
      { id: "a-note", ts: "" },
      { id: "b", ts: "2026-01-02T18:30:00+09:00" },
      { id: "c", ts: "2026-01-02T09:00:00Z" },
      { id: "d", ts: "2026-01-02T09:00:00Z" },
      { id: "e", ts: "garbage" },
    ];
    expect(sortByTime(list).map((e) => e.id)).toEqual(["c", "d", "e", "b", "a", "a-note"]);
  });
});

describe("loadTranscriptPage", () => {
  it("reads the tab's transcript and puts a nine o'clock worker entry before a ten o'clock page entry", async () => {
    handler = (cmd, args) => {
      if (cmd === "term_transcript") return { sessionId: CLAUDE_SID, entries: [{ id: "p1", ts: "2026-01-02T10:00:00.000Z" }], cursor: 4 };
      if (cmd === "conversation_action" && args?.action === "get")
        return {
          jobs: [],
          entries: [{ id: "worker:1", ts: "2026-01-02T09:00:00.000Z" }],
          recipient: { jobId: "j" },
          routing: { revision: 2, preferred: "auto" },
        };
      return null;
    };
    const page = await loadTranscriptPage("terminal-1", { cursor: 3 });
    expect(host.invoke).toHaveBeenCalledWith("term_transcript", { id: "term:terminal-1", cursor: 3 });
    expect((page.entries as Array<{ id: string }>).map((e) => e.id)).toEqual(["worker:1", "p1"]);
    expect(page.workerRecipient).toEqual({ jobId: "j" });
    expect(page.routing).toEqual({ revision: 2, preferred: "auto" });
    expect(calls("get")[0]).toEqual({ id: "terminal-1", action: "get", payload: { includeWorkers: true, includeMessages: true } });
  });

  it("an older page comes alone; a failing overview leaves the page as it is", async () => {
    handler = (cmd) => {
      if (cmd === "term_transcript") return { sessionId: CLAUDE_SID, entries: [{ id: "p1" }] };
      throw "대화 작업 실행 실패";
    };
    await expect(loadTranscriptPage("terminal-1", { before: 100 })).resolves.toEqual({ sessionId: CLAUDE_SID, entries: [{ id: "p1" }] });
    expect(calls()).toHaveLength(0);
    await expect(loadTranscriptPage("terminal-1")).resolves.toEqual({ sessionId: CLAUDE_SID, entries: [{ id: "p1" }] });
  });

  it("a router conversation with segments is paged from the daemon; without segments from the tab", async () => {
    ensureRouterTab();
    handler = (cmd, args) => {
      if (cmd === "conversation_action" && args?.action === "get" && !(args.payload as { includeWorkers?: boolean }).includeWorkers)
        return { id: "terminal-r", epoch: 1, activeProvider: "claude", phase: "ready", revision: 1, segments: [] };
      if (cmd === "term_transcript") return { entries: [], sessionId: "tab" };
      if (cmd === "conversation_action" && args?.action === "page") return { entries: [], sessionId: "daemon" };
      throw "데스크톱 앱 작업자 대화 업데이트가 필요합니다";
    };
    await loadConversation("terminal-r");
    await expect(loadTranscriptPage("terminal-r", { before: 5 })).resolves.toMatchObject({ sessionId: "tab" });
    handler = ((prev) => (cmd: string, args: Record<string, unknown> | undefined) =>
      cmd === "conversation_action" && args?.action === "observe"
        ? { id: "terminal-r", epoch: 1, activeProvider: "claude", phase: "ready", revision: 2, segments: [{ n: 0 }] }
        : prev(cmd, args))(handler);
    await reconcileConversation("terminal-r");
    await expect(loadTranscriptPage("terminal-r", { before: 5 })).resolves.toMatchObject({ sessionId: "daemon" });
    expect(calls("page").at(-1)).toEqual({ id: "terminal-r", action: "page", payload: { before: 5 } });
  });

  describe("Codex compatibility view", () => {
    const snapshotText = [
      "# Codex conversation handoff",
      `Source session: ${CODEX_SID}`,
      "",
      "## user",
      "고쳐 줘",
      "## assistant",
      "",
      "## assistant",
      "고쳤습니다",
    ].join("\n");

    function setup(sessionInSnapshot = CODEX_SID, text = snapshotText) {
      tabStore.register({ panelId: "terminal-x", agent: { kind: "codex", sessionId: CODEX_SID }, screenText: () => "screen" });
      handler = (cmd) => {
        if (cmd === "term_transcript") return { unsupported: "Claude/Codex 탭에서 대화를 볼 수 있습니다", entries: [] };
        if (cmd === "term_handoff_context") return { sessionId: sessionInSnapshot, path: "/b/s.md" };
        if (cmd === "file_preview_text") return { text };
        throw "데스크톱 앱 작업자 대화 업데이트가 필요합니다";
      };
    }

    it("builds the page from the snapshot and reuses it for 30 s", async () => {
      setup();
      const page = await loadTranscriptPage("terminal-x");
      expect(page).toEqual({
        sessionId: CODEX_SID,
        entries: [
          { id: `compat:${CODEX_SID}:note`, role: "system", text: "최근 대화 호환 보기입니다. 전체 이전 대화·질문 카드는 데스크톱 앱 업데이트 후 지원됩니다.", tool: null, ts: "" },
          { id: `compat:${CODEX_SID}:0:고쳐 줘`, role: "user", text: "고쳐 줘", tool: null, ts: "" },
          { id: `compat:${CODEX_SID}:2:고쳤습니다`, role: "assistant", text: "고쳤습니다", tool: null, ts: "" },
        ],
        cursor: 0,
        before: null,
        hasMore: false,
        reset: true,
        unsupported: null,
        pendingQuestions: [],
      });
      await loadTranscriptPage("terminal-x");
      expect(host.invoke.mock.calls.filter(([c]) => c === "term_handoff_context")).toHaveLength(1);
    });

    it.each([
      ["a snapshot of another session", "0199a2b3-0000-7e6f-8a9b-0c1d2e3f4a5b", snapshotText, "Codex 대화 세션이 바뀌었습니다"],
      ["a text of another session", CODEX_SID, snapshotText.replace(CODEX_SID, CLAUDE_SID), "Codex 대화 세션이 바뀌었습니다"],
      ["no message yet", CODEX_SID, snapshotText.split("## user")[0], "아직 Codex 대화가 기록되지 않았습니다"],
      ["an empty file", CODEX_SID, "", "Codex 대화 사본을 읽지 못했습니다"],
    ])("fails on %s", async (_name, sid, text, message) => {
      setup(sid, text);
      await expect(loadTranscriptPage("terminal-x")).rejects.toThrow(message);
    });
  });
});

describe("worker routing", () => {
  function overview(extra: Record<string, unknown>) {
    handler = (cmd, args) => {
      if (cmd !== "conversation_action") return null;
      if (args?.action === "get") return { jobs: [], entries: [], ...extra };
      return { routed: true };
    };
  }

  it("refuses a stale routing revision and sends nothing", async () => {
    overview({ routing: { revision: 7, preferred: "codex" } });
    await expect(routeMessage("terminal-1", "claude", "hi", "m1", 6)).rejects.toThrow("다른 기기에서 받을 AI가 바뀌었습니다. 확인한 뒤 다시 보내세요");
    expect(calls("input")).toHaveLength(0);
  });

  it("routes to the preferred agent, types into the tab when it is the tab's own and idle", async () => {
    overview({ routing: { revision: 7, preferred: "codex" } });
    await expect(routeMessage("terminal-1", "claude", "hi", "m1", 7)).resolves.toEqual({ routed: true });
    expect(calls("input")[0].payload).toEqual({ operation: "route-message", routingRevision: 7, text: "hi", messageId: "m1" });
    resetWorkerOverviewsForTests();
    overview({ routing: { revision: 7, preferred: "codex" } });
    await expect(routeMessage("terminal-1", "codex", "hi", "m2", undefined)).resolves.toBeNull();
    resetWorkerOverviewsForTests();
    overview({ routing: { revision: 7, preferred: "codex" }, jobs: [{ id: "j", state: "running", writable: true }] });
    await expect(routeMessage("terminal-1", "codex", "hi", "m3", undefined)).resolves.toEqual({ routed: true });
  });

  it("sends to a named worker recipient that can queue, through the safe send's hook", async () => {
    tabStore.register({ panelId: "terminal-1", agent: { kind: "claude" } });
    overview({ recipient: { jobId: "a".repeat(32), canQueue: true } });
    await expect(routeTabMessage("terminal-1", "hi", "m1", undefined)).resolves.toBe(true);
    expect(calls("input")[0].payload).toEqual({ workerJobId: "a".repeat(32), text: "hi", messageId: "m1" });
    resetWorkerOverviewsForTests();
    overview({ recipient: { jobId: "a".repeat(32), canQueue: false } });
    await expect(routeTabMessage("terminal-1", "hi", "m1", undefined)).rejects.toThrow("Codex 작업자의 연결을 확인 중입니다. 입력은 보존됩니다");
    resetWorkerOverviewsForTests();
    overview({});
    await expect(routeTabMessage("terminal-1", "hi", "m1", undefined)).resolves.toBe(false);
  });

  it("leaves the text to the tab when no overview can be read (no daemon, or an old one)", async () => {
    tabStore.register({ panelId: "terminal-1", agent: { kind: "claude" } });
    for (const answer of [new Error("daemon not bundled at /opt/x"), { jobs: "old" }]) {
      resetWorkerOverviewsForTests();
      handler = (cmd) => {
        if (cmd !== "conversation_action") return null;
        if (answer instanceof Error) throw answer;
        return answer;
      };
      await expect(routeTabMessage("terminal-1", "hi", "m1", undefined)).resolves.toBe(false);
    }
    expect(calls("input")).toHaveLength(0);
  });

  it("joins a pending overview, reuses it for 1.5 s and refuses an old daemon's answer", async () => {
    let now = 1000;
    overview({});
    const [a, b] = await Promise.all([workerOverview(null, () => now), workerOverview(null, () => now)]);
    expect(a).toBe(b);
    now += 1400;
    await workerOverview(null, () => now);
    expect(calls("get")).toHaveLength(1);
    expect(calls("get")[0]).toEqual({ id: "terminal-worker-overview", action: "get", payload: { includeWorkers: true, scope: "all" } });
    now += 200;
    handler = () => ({ jobs: [] });
    await expect(workerOverview(null, () => now)).rejects.toThrow("데스크톱 앱 작업자 대화 업데이트가 필요합니다");
  });
});

describe("job graph", () => {
  const job = (id: string, state = "running") => ({ id, state, writable: false });
  beforeEach(() => {
    handler = (cmd, args) => {
      if (cmd !== "conversation_action" || args?.action !== "get") return null;
      const payload = args.payload as Record<string, unknown>;
      if (payload.scope === "all") return { jobs: [job("a"), job("z", "done")], entries: [] };
      return { jobs: [job("a")], entries: [{ ts: "1" }], recipient: { jobId: "a", canQueue: true }, routing: { revision: 3, preferred: "auto" }, progress: [] };
    };
  });

  it.each([
    ["its own conversation", false, ["a"], 1],
    ["every job, each once", true, ["a", "z"], 2],
  ])("a panel's graph over %s", async (_name, all, ids, gets) => {
    const graph = await jobGraph("terminal-1", all);
    expect(graph.jobs.map((j) => j.id)).toEqual(ids);
    expect(graph).toMatchObject({ recipient: { jobId: "a" }, routing: { revision: 3 }, progress: [] });
    expect(calls("get")).toHaveLength(gets);
  });

  it("fails with the daemon's text, or the update text for an old daemon", async () => {
    handler = () => {
      throw new Error("daemon not bundled at /opt/x");
    };
    await expect(jobGraph("terminal-1", false)).rejects.toThrow("daemon not bundled at /opt/x");
    resetWorkerOverviewsForTests();
    handler = () => ({ jobs: [] });
    await expect(jobGraph("terminal-1", true)).rejects.toThrow("데스크톱 앱 작업자 대화 업데이트가 필요합니다");
  });
});

// ---- the router conversation ----

function state(extra: Partial<ConversationState> = {}): ConversationState {
  return {
    id: "terminal-r",
    epoch: 1,
    revision: 1,
    activeProvider: "claude",
    phase: "ready",
    preferred: "auto",
    sessions: { claude: { sessionId: CLAUDE_SID, configDir: "/h/.claude-b" } },
    delegations: [],
    segments: [],
    ...extra,
  };
}

interface FakeRouterTab extends TabHandle {
  typed: string[];
  probes: number;
}

function routerTab(agent: () => ForegroundAgent | null | Error): FakeRouterTab {
  const tab: FakeRouterTab = {
    panelId: ensureRouterTab(),
    agent: null,
    typed: [],
    probes: 0,
    write(text: string) {
      tab.typed.push(text);
    },
    async probe() {
      tab.probes += 1;
      const a = agent();
      if (a instanceof Error) throw a;
      tab.agent = a;
      return a;
    },
  };
  tabStore.register(tab);
  return tab;
}

/** A daemon that keeps one conversation state and follows the switch actions. */
function daemon(initial: ConversationState) {
  let current = initial;
  handler = (cmd, args) => {
    if (cmd !== "conversation_action") return null;
    const payload = (args?.payload ?? {}) as Record<string, unknown>;
    const bump = (next: Partial<ConversationState>) => {
      current = { ...current, ...next, revision: Number(current.revision) + 1 };
      return current;
    };
    switch (args?.action) {
      case "get":
      case "observe":
        return current;
      case "prepare":
        return bump({ phase: "prepared", switch: { sourceSessionId: current.sessions?.[current.activeProvider]?.sessionId, to: payload.target as "codex" } });
      case "commit":
        return bump({ phase: "ready", activeProvider: current.switch?.to ?? current.activeProvider, switch: null });
      case "cancel":
        return bump({ phase: "ready", switch: null });
      case "preference":
        return bump({ preferred: String(payload.preferred) });
      case "input":
        return { ...current, dispatchedText: `[ctx] ${payload.text}` };
      case "delivery":
      case "delegation":
        return current;
      default:
        return null;
    }
  };
  return () => current;
}

describe("router conversation", () => {
  it("loads once, checks every answer and holds input while prepared", async () => {
    ensureRouterTab();
    const id = ensureRouterTab();
    handler = () => ({ ...state({ id }), epoch: 1.5 });
    expect(isConversationLoaded(id)).toBe(false);
    await expect(loadConversation(id)).resolves.toBeNull();
    expect(isConversationLoaded(id)).toBe(true);
    await expect(setKorvanetorPreference(id, "codex")).rejects.toThrow("데스크톱 앱 업데이트 후 공용 대화를 사용할 수 있습니다");
  });

  it("sends input with a message id and reports its delivery", async () => {
    const id = ensureRouterTab();
    daemon(state({ id }));
    await loadConversation(id);
    const input = await sendConversationInput(id, "안녕");
    expect(input.text).toBe("[ctx] 안녕");
    const sent = calls("input")[0].payload;
    expect(sent).toMatchObject({ epoch: 1, text: "안녕" });
    await input.delivered("submitted");
    expect(calls("delivery")[0].payload).toEqual({ messageId: sent.messageId, outcome: "submitted" });
    handler = () => state({ id });
    await expect(sendConversationInput(id, "x")).rejects.toThrow("원문 입력 저장을 확인하지 못해 전송하지 않았습니다");
  });

  it("refuses input while a switch is prepared", async () => {
    const id = ensureRouterTab();
    daemon(state({ id, phase: "prepared", switch: { sourceSessionId: CLAUDE_SID, to: "codex" } }));
    await loadConversation(id);
    await expect(sendConversationInput(id, "x")).rejects.toThrow("공용 대화가 준비되면 다시 보내세요");
  });

  it("reports a delegation only for a session of the conversation", async () => {
    const id = ensureRouterTab();
    daemon(state({ id, delegations: [{ targetSessionId: "d-1" }] }));
    await loadConversation(id);
    await reportDelegation("stranger", "terminal-2", "t-1", "task", "sent");
    await reportDelegation(CLAUDE_SID, "terminal-2", null, "task", "sent");
    expect(calls("delegation")).toHaveLength(0);
    await reportDelegation("d-1", "terminal-2", "t-2", "task", "sent");
    expect(calls("delegation")[0].payload).toEqual({ sourceSessionId: "d-1", targetPanelId: "terminal-2", targetSessionId: "t-2", task: "task", outcome: "sent" });
  });

  it("switches from Claude to Codex: exit, wait, commit, relaunch, wait for Codex", async () => {
    vi.useFakeTimers();
    const id = ensureRouterTab();
    const current = daemon(state({ id }));
    await loadConversation(id);
    let phase: "claude" | "gone" | "codex" = "claude";
    const tab = routerTab(() =>
      phase === "claude"
        ? { kind: "claude", sessionId: CLAUDE_SID, status: "idle" }
        : phase === "codex"
          ? { kind: "codex", sessionId: CODEX_SID, status: "idle" }
          : null,
    );
    const done = switchKorvanetor(id, "codex");
    await vi.advanceTimersByTimeAsync(300);
    expect(tab.typed).toEqual(["/exit", "\r"]);
    expect(tab.conversationSwitching).toBe(true);
    phase = "gone";
    await vi.advanceTimersByTimeAsync(1000);
    expect(current().activeProvider).toBe("codex");
    expect(relaunchCount()).toBe(1);
    phase = "codex";
    await vi.advanceTimersByTimeAsync(1000);
    await expect(done).resolves.toMatchObject({ activeProvider: "codex", phase: "ready" });
    expect(tabStore.get(id)?.conversationSwitching).toBe(false);
    expect(calls().map((c) => c.action)).toEqual(["get", "observe", "prepare", "commit"]);
  });

  it("does not end a Claude that still runs background jobs (the back end sends their count)", async () => {
    vi.useFakeTimers();
    const id = ensureRouterTab();
    daemon(state({ id }));
    await loadConversation(id);
    const tab = routerTab(() => ({ kind: "claude", sessionId: CLAUDE_SID, status: "idle", backgroundTasks: 2 }));
    const outcome = switchKorvanetor(id, "codex").then(
      () => "resolved",
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(1000);
    await expect(outcome).resolves.not.toBe("resolved");
    expect(tab.typed).toEqual([]);
    expect(calls("commit")).toHaveLength(0);
  });

  it("an old agent that does not end within 90 s fails without a new agent and keeps input held", async () => {
    vi.useFakeTimers();
    const id = ensureRouterTab();
    daemon(state({ id }));
    await loadConversation(id);
    let n = 0;
    // Every other probe fails or shows an unknown agent: the wait is still bounded.
    const tab = routerTab(() => {
      n += 1;
      if (n > 1 && n % 3 === 0) return new Error("probe failed");
      if (n > 1 && n % 3 === 1) return { kind: "unknown" };
      return { kind: "claude", sessionId: CLAUDE_SID, status: "idle" };
    });
    const done = switchKorvanetor(id, "codex");
    const outcome = done.then(
      () => "resolved",
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(89000);
    expect(await Promise.race([outcome, Promise.resolve("pending")])).toBe("pending");
    await vi.advanceTimersByTimeAsync(2000);
    await expect(outcome).resolves.toBe("원본 종료를 확인하지 못했습니다. 강제로 새 에이전트를 띄우지 않았습니다");
    expect(relaunchCount()).toBe(0);
    expect(calls("commit")).toHaveLength(0);
    expect(tab.conversationSwitching).toBe(true);
    expect(tab.notice).toBe("원본 종료를 확인하지 못했습니다. 강제로 새 에이전트를 띄우지 않았습니다");
  });

  it("refuses a switch of a tab that is not the router, or while the person types", async () => {
    const id = ensureRouterTab();
    daemon(state({ id }));
    await expect(switchKorvanetor("terminal-other", "codex")).rejects.toThrow("전용 코르반터에서만 전환할 수 있습니다");
    const tab = routerTab(() => null);
    tab.userDraft = () => true;
    await expect(switchKorvanetor(id, "codex")).rejects.toThrow("입력·작업이 끝난 뒤 전환하세요");
    tab.userDraft = () => false;
    await expect(switchKorvanetor(id, "codex")).rejects.toThrow("공용 대화 상태를 먼저 불러오세요");
    expect(tab.conversationSwitching).toBe(true);
  });

  it("with auto preference a quota-blocked Claude switches to Codex once, not again by itself", async () => {
    vi.useFakeTimers();
    const id = ensureRouterTab();
    const current = daemon(state({ id }));
    await loadConversation(id);
    let running: "claude" | "codex" | null = "claude";
    const tab = routerTab(() =>
      running === "claude"
        ? { kind: "claude", sessionId: CLAUDE_SID, status: "idle" }
        : running === "codex"
          ? { kind: "codex", sessionId: CODEX_SID, status: "idle" }
          : null,
    );
    tab.agent = { kind: "claude", sessionId: CLAUDE_SID, status: "idle" };
    tab.quotaBlocked = true;
    let t = 100000;
    const pass = reconcileConversation(id, () => t);
    await vi.advanceTimersByTimeAsync(300);
    running = null;
    await vi.advanceTimersByTimeAsync(1000);
    running = "codex";
    await vi.advanceTimersByTimeAsync(1000);
    await pass;
    expect(current().activeProvider).toBe("codex");
    expect(calls("prepare")).toHaveLength(1);

    // Codex now blocked too: "auto" would go back to Claude, but only once a
    // minute, and Claude was not switched to automatically yet.
    tab.agent = { kind: "codex", sessionId: CODEX_SID, status: "idle" };
    t += 10000;
    await reconcileConversation(id, () => t);
    expect(calls("prepare")).toHaveLength(1);
  });
});
