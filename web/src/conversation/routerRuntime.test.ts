import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { tabStore } from "@/tabs/store";
import { loadConversation, resetConversationsForTests } from "@/conversation/routerConversation";
import { ensureRouterTab, relaunchRouter, resetRouterForTests, routerStartCommand, updateRouterHost } from "@/router/routerTab";
import { routerPrepareMessage, routerRelaunchLine, startRouterRuntime } from "./routerRuntime";

const SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

beforeEach(() => {
  vi.useFakeTimers();
  tabStore.reset();
  resetRouterForTests();
  resetConversationsForTests();
});
afterEach(() => vi.useRealTimers());

describe("router runtime", () => {
  it("a router send goes through the shared conversation only once it is loaded", async () => {
    const id = ensureRouterTab();
    const prepare = routerPrepareMessage(id);
    await expect(prepare("안녕")).resolves.toEqual({ text: "안녕" });
    installFakeHost((cmd, args) =>
      args?.action === "input" ? { dispatchedText: "[맥락] 안녕" } : { id, epoch: 1, revision: 1, activeProvider: "claude", phase: "ready" },
    );
    await loadConversation(id);
    const prepared = await prepare("안녕");
    expect(prepared.text).toBe("[맥락] 안녕");
    expect(typeof prepared.deliver).toBe("function");
  });

  it("without a conversation a relaunch starts a fresh router", () => {
    ensureRouterTab();
    updateRouterHost({ configDir: "/h/.claude-b" });
    expect(routerRelaunchLine()).toBe(routerStartCommand("/h/.claude-b"));
  });

  it("loads the conversation, reconciles every 3 s and types the resume line on a relaunch", async () => {
    const id = ensureRouterTab();
    updateRouterHost({ lastClaude: { model: "opus", effort: "max" } });
    const state = {
      id,
      epoch: 1,
      revision: 1,
      activeProvider: "claude",
      phase: "ready",
      sessions: { claude: { sessionId: SID } },
    };
    const host = installFakeHost((cmd, args) => (cmd === "conversation_action" && (args?.action === "get" || args?.action === "observe") ? state : null));
    const typed: string[] = [];
    tabStore.register({ panelId: id, write: (t: string) => void typed.push(t) });
    const stop = startRouterRuntime(id);
    expect(typeof tabStore.get(id)?.prepareMessage).toBe("function");
    await vi.advanceTimersByTimeAsync(6100);
    const actions = host.invoke.mock.calls.map(([, a]) => (a as { action: string }).action);
    expect(actions).toEqual(["get", "observe", "observe"]);
    relaunchRouter();
    expect(typed).toEqual([`claude --model opus --effort max --resume ${SID}\r`]);
    stop();
    expect(tabStore.get(id)?.prepareMessage).toBeUndefined();
    relaunchRouter();
    await vi.advanceTimersByTimeAsync(6000);
    expect(typed).toHaveLength(1);
    expect(host.invoke).toHaveBeenCalledTimes(3);
  });

  it("an unusable session id shows its reason on the tab and types nothing", async () => {
    const id = ensureRouterTab();
    installFakeHost(() => ({ id, epoch: 1, revision: 1, activeProvider: "codex", phase: "ready", sessions: { codex: { sessionId: "x" } } }));
    const typed: string[] = [];
    tabStore.register({ panelId: id, write: (t: string) => void typed.push(t) });
    const stop = startRouterRuntime(id);
    await vi.advanceTimersByTimeAsync(10);
    relaunchRouter();
    expect(typed).toEqual([]);
    expect(tabStore.get(id)?.notice).toBe("정확한 native session ID로 재개할 수 없습니다");
    stop();
  });
});
