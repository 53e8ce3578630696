import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { ConversationModelSettings } from "@/automation/modelSettings";
import { resetAnswersForTests } from "@/chat/questionAnswers";
import { loadConversation, resetConversationsForTests } from "@/conversation/routerConversation";
import { ensureRouterTab, resetRouterForTests } from "@/router/routerTab";
import { tabStore } from "@/tabs/store";
import type { TabHandle } from "@/tabs/types";
import { answerQuestion, controllerPort, modelCatalog, modelSettingsPort, phoneUsage, resetCatalogForTests, routerSessionOf } from "./liveAgents";

type Handler = (cmd: string, args: Record<string, unknown> | undefined) => unknown;
let handler: Handler;
let host: ReturnType<typeof installFakeHost>;
const SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

const calls = (cmd: string) => host.invoke.mock.calls.filter(([c]) => c === cmd);

beforeEach(() => {
  tabStore.reset();
  resetRouterForTests();
  resetConversationsForTests();
  resetCatalogForTests();
  resetAnswersForTests();
  handler = () => null;
  host = installFakeHost((cmd, args) => handler(cmd, args));
});

describe("model catalog", () => {
  it("reads Antigravity's models once, again on refresh, and asks again after an empty answer", async () => {
    let list: unknown = [];
    handler = (cmd) => (cmd === "agy_models" ? list : null);
    expect((await modelCatalog(false)).agy.models).toEqual([]);
    list = [{ id: "gemini-3-pro" }, { id: "Bad Id" }];
    const first = await modelCatalog(false);
    expect(first.agy.models).toEqual(["gemini-3-pro"]);
    expect(first.claude.models).toContain("opus");
    expect(first.claude.efforts).not.toContain("minimal");
    expect(first.codex.efforts).toContain("minimal");
    list = [{ id: "gemini-3-flash" }];
    expect((await modelCatalog(false)).agy.models).toEqual(["gemini-3-pro"]);
    expect((await modelCatalog(true)).agy.models).toEqual(["gemini-3-flash"]);
    expect(calls("agy_models")).toHaveLength(3);
  });
});

describe("model settings over the live tab", () => {
  it("reports what the running session has of the stored settings", () => {
    const settings = new ConversationModelSettings();
    const port = modelSettingsPort(settings);
    tabStore.register({ panelId: "terminal-1", agent: { kind: "codex", sessionId: SID, status: "idle" } } as TabHandle);
    expect(port.runtime("terminal-1")).toEqual({ kind: "codex", sessionId: SID, applying: false, applied: true });
    port.save("terminal-1", { codex: { model: "gpt-5" } });
    expect(port.revision("terminal-1")).toBeGreaterThan(0);
    expect(port.runtime("terminal-1")).toMatchObject({ applied: false });
    tabStore.register({ panelId: "terminal-2", agent: { kind: "shell" } } as TabHandle);
    expect(port.runtime("terminal-2")).toEqual({ kind: "shell", sessionId: null, applying: false, applied: null });
  });
});

describe("router session and its leading agent", () => {
  const state = { epoch: 1, revision: 4, activeProvider: "claude", phase: "ready", preferred: "auto", conversationId: "conv-9" };

  it("is known only for the router panel once its conversation is loaded", async () => {
    const id = ensureRouterTab();
    handler = (cmd) => (cmd === "conversation_action" ? { id, ...state } : null);
    expect(routerSessionOf(id)).toBeNull();
    await loadConversation(id);
    expect(routerSessionOf(id)).toEqual({ id, conversationId: "conv-9", revision: 4, activeProvider: "claude", preferred: "auto", phase: "ready" });
    expect(routerSessionOf("terminal-other")).toBeNull();
    expect(controllerPort.isRouter(id)).toBe(true);
  });

  it.each<[string, Partial<TabHandle>, boolean]>([
    ["an idle agent", { agent: { kind: "claude", status: "idle" } }, false],
    ["a working agent", { agent: { kind: "claude", status: "busy" } }, true],
    ["background tasks", { agent: { kind: "claude", status: "idle", backgroundTasks: 2 } }, true],
    ["the user typing", { agent: { kind: "claude", status: "idle" }, userDraft: () => true }, true],
  ])("the tab with %s is busy: %s", (_name, handle, busy) => {
    tabStore.register({ panelId: "terminal-r", ...handle } as TabHandle);
    expect(controllerPort.busy("terminal-r")).toBe(busy);
  });
});

describe("answering a question", () => {
  it("types the chosen option into the tab whose Claude waits on that question", async () => {
    const typed: string[] = [];
    tabStore.register({
      panelId: "terminal-1",
      agent: { kind: "claude", status: "waiting", sessionId: SID },
      write: (t: string) => void typed.push(t),
    } as TabHandle);
    handler = (cmd) =>
      cmd === "term_transcript"
        ? {
            sessionId: SID,
            pendingQuestions: [
              { toolUseId: "toolu_1", pending: true, questions: [{ question: "Which?", header: "Pick", multiSelect: false, options: [{ label: "A", description: "" }, { label: "B", description: "" }] }] },
            ],
          }
        : null;
    await expect(answerQuestion("terminal-1", SID, "toolu_1", [{ selected: [1], other: null }])).resolves.toEqual({ submitted: true, toolUseId: "toolu_1" });
    expect(typed).toEqual(["2"]);
    expect(calls("term_transcript")[0][1]).toEqual({ id: "term:terminal-1", sessionId: SID });
    await expect(answerQuestion("terminal-1", SID, "toolu_1", [{ selected: [0], other: null }])).rejects.toThrow("이미 답변을 전송했습니다");
  });

  it("refuses a tab that is gone or not waiting, typing nothing", async () => {
    await expect(answerQuestion("terminal-9", SID, "toolu_1", [])).rejects.toThrow("탭을 찾을 수 없습니다");
    const write = vi.fn();
    tabStore.register({ panelId: "terminal-1", agent: { kind: "shell" }, write } as TabHandle);
    await expect(answerQuestion("terminal-1", SID, "toolu_1", [{ selected: [0], other: null }])).rejects.toThrow("현재 질문 대기 중인 세션인지 확인하세요");
    expect(write).not.toHaveBeenCalled();
  });
});

describe("usage for the phone", () => {
  it.each<[string, unknown, (() => unknown) | Error, unknown]>([
    ["the Mac's memory added", { five_hour: 12 }, () => ({ usedPct: 40 }), { five_hour: 12, mac_memory: { usedPct: 40 } }],
    ["null memory when it cannot be read", { five_hour: 12 }, new Error("no /proc"), { five_hour: 12, mac_memory: null }],
    ["a report that is no object as it came", "signed out", () => ({ usedPct: 40 }), "signed out"],
    ["a null report as it came", null, () => ({ usedPct: 40 }), null],
  ])("%s", async (_name, report, memory, expected) => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "check_usage") return report;
      if (memory instanceof Error) throw memory;
      return memory();
    });
    expect(await phoneUsage(invoke)).toEqual(expected);
  });
});
