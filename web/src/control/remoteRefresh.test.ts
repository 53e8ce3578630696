import { describe, expect, it } from "vitest";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { cleanName, refreshRemoteControlTab, type RefreshDeps } from "./remoteRefresh";

/**
 * A stand-in Claude screen: typing "/remote-control" + Enter shows the menu
 * that fits the current state; the menu's Enter toggles remote control.
 */
function fakeClaude(start: Partial<ForegroundAgent>, behaviour: { menuShows?: boolean; toggles?: boolean } = {}) {
  let agent: ForegroundAgent = { kind: "claude", status: "idle", sessionId: "s", bridged: false, ...start };
  const lines: string[] = ["> "];
  const typed: string[] = [];
  let pending = "";
  let menu: "disconnect" | "enable" | null = null;
  const handle: TabHandle = {
    panelId: "t",
    agent,
    // Like a terminal's viewport: blank rows below the last text.
    screenText: (n?: number) => [...lines, ...Array(40).fill("")].slice(-(n ?? 1000)).join("\n"),
    userDraft: () => false,
    write: (text: string) => {
      typed.push(text);
      if (text !== "\r") {
        pending = text;
        return;
      }
      if (pending === "/remote-control" && behaviour.menuShows !== false) {
        menu = agent.bridged ? "disconnect" : "enable";
        lines.push(menu === "disconnect" ? "  Disconnect this session" : "❯ 1. Enable Remote Control");
      } else if (menu && behaviour.toggles !== false) {
        agent = { ...agent, bridged: !agent.bridged };
        menu = null;
      }
      pending = "";
    },
  };
  let clock = 0;
  const deps: RefreshDeps = {
    refresh: async () => agent,
    sleep: async (ms) => void (clock += ms),
    now: () => clock,
  };
  return { handle, deps, typed, state: () => agent };
}

describe("remote-control refresh of one tab", () => {
  it("connects a tab whose remote control is off and renames it", async () => {
    const f = fakeClaude({ name: "my\u200bwork\nname" });
    expect(await refreshRemoteControlTab(f.handle, f.deps)).toBe("connected");
    expect(f.state().bridged).toBe(true);
    expect(f.typed).toEqual(["/remote-control", "\r", "\r", "/rename my work name", "\r"]);
  });

  it("reconnects a connected tab: off through the menu, then on again", async () => {
    const f = fakeClaude({ bridged: true });
    expect(await refreshRemoteControlTab(f.handle, f.deps)).toBe("reconnected");
    expect(f.typed.slice(0, 5)).toEqual(["/remote-control", "\r", "\x1b[A", "\x1b[A", "\r"]);
    expect(f.state().bridged).toBe(true);
  });

  it("presses Escape and fails when the menu never shows", async () => {
    const f = fakeClaude({ bridged: true }, { menuShows: false });
    expect(await refreshRemoteControlTab(f.handle, f.deps)).toBe("failed");
    expect(f.typed[f.typed.length - 1]).toBe("\x1b");
  });

  it("fails when remote control never comes on", async () => {
    const f = fakeClaude({}, { toggles: false });
    expect(await refreshRemoteControlTab(f.handle, f.deps)).toBe("failed");
  });

  it.each([
    [{ kind: "codex" }, "not-claude"],
    [{ configDir: "/h/.claude-company-worker" }, "unsupported-auth"],
    [{ status: "busy" }, "skipped-busy"],
  ] as const)("%j is %s and nothing is typed", async (start, outcome) => {
    const f = fakeClaude(start as Partial<ForegroundAgent>);
    expect(await refreshRemoteControlTab(f.handle, f.deps)).toBe(outcome);
    expect(f.typed).toEqual([]);
  });

  it("cuts names to 80 characters on one line", () => {
    expect(cleanName(`  a\tb\u2028c ${"x".repeat(100)}`)).toBe(`a b c ${"x".repeat(74)}`);
  });
});
