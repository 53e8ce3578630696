import { beforeEach, describe, expect, it } from "vitest";
import { tabStore } from "@/tabs/store";
import { ROUTER_ROLE_PROMPT } from "./rolePrompt";
import {
  HOST_KEY,
  ensureRouterTab,
  isRouterPanel,
  isRouterPrompt,
  relaunchCount,
  relaunchRouter,
  resetRouterForTests,
  routerHost,
  routerResumeCommand,
  routerStartCommand,
  routerVersion,
  takeOverRouterPanels,
  updateRouterHost,
  wasTakenOver,
  type RouterConversationState,
} from "./routerTab";

const q = (text: string) => `'${text.replace(/'/g, "'\\''")}'`;
const PROMPT = q(ROUTER_ROLE_PROMPT);
const SID = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";

beforeEach(() => {
  resetRouterForTests();
  tabStore.reset();
});

describe("the host record", () => {
  it.each([
    ["a panel id with a slash", { panelId: "terminal/x" }],
    ["a 90-character panel id", { panelId: `terminal${"x".repeat(82)}` }],
    ["not an object", ["terminal-1"]],
  ])("ignores %s and makes a fresh router tab on first need", (_name, stored) => {
    localStorage.setItem(HOST_KEY, JSON.stringify(stored));
    expect(routerHost()).toBeNull();
    const id = ensureRouterTab(() => 1700000000000, () => 0.5);
    expect(id).toBe(`terminal-korvanetor-${(1700000000000).toString(36)}-${(500000).toString(36)}`);
    expect(JSON.parse(localStorage.getItem(HOST_KEY) ?? "null")).toEqual({ panelId: id, configDir: null, lastClaude: null });
    expect(tabStore.isHidden(id)).toBe(true);
    expect(tabStore.takeLaunchCommand(id)).toBe(routerStartCommand(null));
    expect(ensureRouterTab()).toBe(id);
  });

  it("reads a stored record once, hides its panel and counts folder changes only", () => {
    localStorage.setItem(HOST_KEY, JSON.stringify({ panelId: "terminal-r", configDir: "/h/.claude-b", lastClaude: { model: "opus" } }));
    expect(isRouterPanel("terminal-r")).toBe(true);
    expect(tabStore.isHidden("terminal-r")).toBe(true);
    expect(tabStore.takeLaunchCommand("terminal-r")).toBe(routerStartCommand("/h/.claude-b"));
    const before = routerVersion();
    updateRouterHost({ lastClaude: null });
    expect(routerVersion()).toBe(before);
    updateRouterHost({ configDir: "/h/.claude" });
    expect(routerVersion()).toBe(before + 1);
    expect(routerHost()).toEqual({ panelId: "terminal-r", configDir: "/h/.claude", lastClaude: null });
    expect(relaunchRouter()).toBe(true);
    expect(relaunchCount()).toBe(1);
  });

  it("relaunch needs a router tab", () => {
    expect(relaunchRouter()).toBe(false);
  });
});

describe("takeOverRouterPanels", () => {
  it("the first router panel leaves the layout; the second stays without its role", () => {
    const layout = {
      grid: {
        root: {
          type: "branch",
          data: [
            { type: "leaf", data: { views: ["terminal-a"], activeView: "terminal-a" } },
            { type: "leaf", data: { views: ["terminal-b", "terminal-c"], activeView: "terminal-b" } },
          ],
        },
      },
      panels: {
        "terminal-a": { id: "terminal-a", params: { role: "korvanetor", claudeConfigDir: "/h/.claude-w" } },
        "terminal-b": { id: "terminal-b", params: { role: "korvanetor", title: "B" } },
        "terminal-c": { id: "terminal-c", params: {} },
      },
    };
    expect(takeOverRouterPanels(layout)).toBe("terminal-a");
    expect(wasTakenOver("terminal-a")).toBe(true);
    expect(routerHost()).toEqual({ panelId: "terminal-a", configDir: "/h/.claude-w", lastClaude: null });
    expect(Object.keys(layout.panels)).toEqual(["terminal-b", "terminal-c"]);
    expect(layout.panels["terminal-b"].params).toEqual({ title: "B" });
    expect(layout.grid.root.data).toEqual([{ type: "leaf", data: { views: ["terminal-b", "terminal-c"], activeView: "terminal-b" } }]);
  });
});

describe("command lines", () => {
  it("starts a fresh router with every value quoted; the company worker gets no remote control", () => {
    expect(routerStartCommand("/h/.claude")).toBe(`claude --effort 'high' --name '코르반터' --remote-control '코르반터' ${PROMPT}\r`);
    expect(routerStartCommand("/h/.claude-company-worker/")).toBe(`claude --effort 'high' --name '코르반터' ${PROMPT}\r`);
    expect(isRouterPrompt(`  \n${ROUTER_ROLE_PROMPT}`)).toBe(true);
    expect(isRouterPrompt("# 코르반터")).toBe(false);
  });

  const state = (extra: Partial<RouterConversationState>): RouterConversationState => ({
    id: "terminal-r",
    epoch: 3,
    phase: "ready",
    activeProvider: "codex",
    sessions: {},
    context: { revision: 5, path: "/h/.zeb-korvane/shared-context/c1" },
    ...extra,
  });

  it("resumes Codex without the daemon and adds the context block until it is delivered", () => {
    const due = state({ sessions: { codex: { sessionId: SID, cwd: "/w", deliveredContextRevision: 4 } } });
    const line = routerResumeCommand(due, null, { effort: "high" });
    expect(line.startsWith(`cd '/w' && codex --no-daemon resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust ${SID} '-c' 'model_reasoning_effort="high"' '`)).toBe(true);
    expect(line).toContain("[ZEB_CONTEXT_EPOCH_3_REV_5]\n같은 Zeb 대화 terminal-r를 이어받습니다. 먼저 /h/.zeb-korvane/shared-context/c1/CURRENT_STATE.md, CONSTRAINTS.md");
    expect(line.endsWith("부여하지 않습니다.'\r")).toBe(true);
    const delivered = state({ sessions: { codex: { sessionId: SID, deliveredContextRevision: 5 } } });
    expect(routerResumeCommand(delivered, null, null)).toBe(
      `codex --no-daemon resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust ${SID}\r`,
    );
    expect(() => routerResumeCommand(state({ sessions: { codex: { sessionId: "../x" } } }), null, null)).toThrow(
      "정확한 native session ID로 재개할 수 없습니다",
    );
  });

  it("starts a conversation's first agent with the profile and the prompt", () => {
    const prompt = q(ROUTER_ROLE_PROMPT + "\n\n[ZEB_CONTEXT_EPOCH_3_REV_5]");
    const codex = routerResumeCommand(state({}), null, { model: "gpt-5.5" });
    expect(codex.startsWith(`codex --no-daemon --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust '--model' 'gpt-5.5' ${prompt.slice(0, -1)}`)).toBe(true);
    const claude = routerResumeCommand(state({ activeProvider: "claude", context: null }), "/h/.claude-company-worker", {
      model: "opus",
      effort: "max",
    });
    expect(claude).toBe(`claude --model 'opus' --effort 'max' --name '코르반터' ${PROMPT}\r`);
  });

  it("a resumed Claude with a bracketed model keeps the model as one quoted word", () => {
    const line = routerResumeCommand(
      state({ activeProvider: "claude", context: null, sessions: { claude: { sessionId: SID, flags: ["--model", "opus[1m]"] } } }),
      null,
      null,
    );
    expect(line).toBe(`claude --model 'opus[1m]' --effort high --resume ${SID}\r`);
  });
});
