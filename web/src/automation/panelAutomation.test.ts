import { afterEach, describe, expect, it, vi } from "vitest";

const backend = vi.hoisted(() => ({
  usage: [] as unknown[],
  profiles: [] as unknown[],
  archived: null as { sessionId: string; cwd: string } | null,
  log: [] as string[],
}));

vi.mock("@/bridge", () => ({
  ALL_ACCOUNTS_KEY: "__all",
  invokeDesktop: vi.fn(async () => null),
  invokeDesktopStrict: vi.fn(async (command: string, args: { line?: string }) => {
    if (command === "account_failover_log" && args?.line) backend.log.push(args.line);
    if (command === "check_usage") return { agents: { claude: { accounts: backend.usage } } };
    if (command === "term_claude_profiles") return backend.profiles;
    if (command === "term_archive_native") return backend.archived;
    return null;
  }),
}));

import { refreshClaudeProfiles } from "../terminal/profiles";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent } from "@/tabs/types";
import { CONTINUE_TEXT } from "./followUp";
import { PanelAutomation, resetUsageShareForTests } from "./panelAutomation";

const A = "/h/.claude";
const B = "/h/.claude-b";
const COMPANY = "/h/.claude-company-worker";
const SID = "abcdef12-3456-7890";
const LIMIT = "\x1b[31mYou've hit your usage limit\x1b[0m · resets 5pm";
const box = "╭──────────╮\n│ >        │\n╰──────────╯";

const usageEntry = (dir: string, h5: number, d7: number) => ({
  label: dir.split("/").pop(),
  source: "api",
  config_dir: dir,
  windows: [
    { label: "5h", percent: h5 },
    { label: "7d", percent: d7 },
  ],
});

/** A tab with a Claude conversation that exits on /exit and comes back on a resume line. */
function fakeTab(autoSwitch = true) {
  let now = 1_000_000;
  let agent: ForegroundAgent | null = { kind: "claude", sessionId: SID, cwd: "/w", name: "work", status: "idle", flags: ["--model", "opus"] };
  const writes: string[] = [];
  const notices: (string | null)[] = [];
  let restarts = 0;
  // Declared ahead: the operations below refer to it.
  let auto: PanelAutomation;
  const write = async (text: string) => {
    writes.push(text);
    if (text === "/exit\r") agent = null;
    if (text.includes("--resume")) agent = { kind: "claude", sessionId: SID, cwd: "/w", name: "work", status: "idle", flags: ["--effort", "high"] };
  };
  // eslint-disable-next-line prefer-const
  auto = new PanelAutomation(
    {
      panelId: "p1",
      write,
      probe: async () => agent,
      screenText: () => box,
      isVisible: () => true,
      isReady: () => true,
      restartTab: () => {
        restarts += 1;
        // The reopened tab answers with the account the switch asked for.
        const account = auto.openOverrides().claudeConfigDir;
        void auto.start({
          tabId: "term:p1",
          created: true,
          restoring: true,
          reply: { cwd: "/w", resume: null },
          replyAccount: account,
          signal: new AbortController().signal,
          takeLaunch: () => null,
        });
      },
      storeAccount: () => {},
      notice: (key) => notices.push(key),
      autoSwitchEnabled: () => autoSwitch,
      clearOutput: () => {},
    },
    null,
    null,
    { now: () => now, sleep: async (ms) => void (now += ms) },
  );
  tabStore.register({ panelId: "p1", agent, screenText: () => box, writeAsync: write, probe: async () => agent, userDraft: () => false });
  return { auto, writes, notices, advance: (ms: number) => (now += ms), restarts: () => restarts, agent: () => agent };
}

afterEach(() => {
  tabStore.reset();
  resetUsageShareForTests();
  backend.log = [];
});

describe("usage limit with automatic switching", () => {
  it("moves the conversation to the other personal account, renames it and asks it to carry on; a second hit finds none", async () => {
    backend.usage = [usageEntry(A, 100, 60), usageEntry(B, 10, 20), usageEntry(COMPANY, 0, 0)];
    backend.profiles = [A, B, COMPANY].map((configDir) => ({ configDir, alias: configDir.split("/").pop() }));
    backend.archived = { sessionId: SID, cwd: "/w" };
    await refreshClaudeProfiles();
    const t = fakeTab();
    await t.auto.start({ tabId: "term:p1", created: false, restoring: true, reply: { cwd: "/w" }, replyAccount: A, signal: new AbortController().signal, takeLaunch: () => null });
    t.auto.agent(t.agent());
    t.auto.input("fix the build\r");
    t.auto.output(`some answer\n${LIMIT}`);
    t.auto.output(`some answer\n${LIMIT}\n`);

    const resume = `cd '/w' && claude --model opus --effort high --resume ${SID} --remote-control 'work'\r`;
    await vi.waitFor(() => expect(t.writes).toContain(resume), { timeout: 5000 });
    expect(t.writes.slice(0, 2)).toEqual(["/exit\r", resume]);
    await vi.waitFor(() => expect(t.writes).toContain(`${CONTINUE_TEXT}`), { timeout: 15000 });
    expect(t.writes.filter((w) => w !== "\r")).toEqual(["/exit\r", resume, "/rename work", CONTINUE_TEXT]);
    expect(backend.log.some((l) => l.startsWith("decide tab=p1 from=.claude compact=false attempted=[.claude]") && l.endsWith("-> .claude-b"))).toBe(true);
    expect(backend.log).toContain("switched tab=p1 to=.claude-b resume=true");

    // The new account fills up too, within the half hour: no account is left, and the company one is not taken.
    resetUsageShareForTests();
    backend.usage = [usageEntry(A, 100, 60), usageEntry(B, 100, 30), usageEntry(COMPANY, 0, 0)];
    t.advance(200_000);
    t.auto.agent(t.agent());
    t.auto.output(`more\n${LIMIT}`);
    await vi.waitFor(() => expect(t.notices).toContain("term_acct_quota_none"));
    expect(t.restarts()).toBe(1);
    expect(backend.log.filter((l) => l.startsWith("decide")).pop()).toMatch(/-> none$/);
  }, 30000);

  it("with auto-switch off a hit marks the tab blocked until the reset time and waits", async () => {
    backend.usage = [usageEntry(A, 100, 60), usageEntry(B, 10, 20)];
    backend.profiles = [A, B].map((configDir) => ({ configDir }));
    await refreshClaudeProfiles();
    const t = fakeTab(false);
    await t.auto.start({ tabId: "term:p1", created: false, restoring: true, reply: {}, replyAccount: A, signal: new AbortController().signal, takeLaunch: () => null });
    t.auto.agent(t.agent());
    t.auto.input("go on\r");
    t.auto.output(LIMIT);
    await vi.waitFor(() => expect(tabStore.get("p1")?.quotaBlocked).toBe(true));
    expect(tabStore.get("p1")?.quotaResetAt).toEqual(expect.any(Number));
    expect(backend.log).toContain("wait tab=p1 reason=auto_switch_off");
    expect(t.writes).toEqual([]);
  });

  it("old history with a limit message and nothing submitted switches nothing while the usage has room", async () => {
    backend.usage = [usageEntry(A, 50, 60), usageEntry(B, 10, 20)];
    backend.profiles = [A, B].map((configDir) => ({ configDir }));
    await refreshClaudeProfiles();
    const t = fakeTab();
    await t.auto.start({ tabId: "term:p1", created: false, restoring: true, reply: {}, replyAccount: A, signal: new AbortController().signal, takeLaunch: () => null });
    t.auto.agent(t.agent());
    t.auto.output(LIMIT);
    await vi.waitFor(() => expect(backend.log).toContain("ignored tab=p1 reason=not_armed command=false"));
    expect(t.writes).toEqual([]);
    expect(tabStore.get("p1")?.quotaBlocked ?? false).toBe(false);
  });
});
