import { describe, expect, it, vi } from "vitest";

vi.mock("@/bridge", () => ({
  invokeDesktop: vi.fn(async () => null),
  invokeDesktopStrict: vi.fn(async (command: string) => (command === "mcp_hub_ready" ? true : null)),
  isUnsupportedCommandError: () => false,
}));

import { runRestoreStart, type PanelStart } from "./panelStart";
import { restoreQueue } from "./restoreQueue";
import { safeSend, TEXTS } from "./safeSend";

function start(extra: Partial<PanelStart>, writes: string[]): PanelStart {
  return {
    panelId: "r1",
    tabId: "term:r1",
    created: true,
    restoring: true,
    reply: { cwd: "/proj", resume: null },
    write: async (t) => void writes.push(t),
    probe: async () => null,
    screenText: () => "",
    isVisible: () => true,
    signal: new AbortController().signal,
    ...extra,
  };
}

describe("restore start of a reopened tab", () => {
  it("types the saved Codex session's resume command in the tab's folder", async () => {
    const writes: string[] = [];
    const resume = { kind: "codex", sessionId: "0123abcd-ef", cwd: "/proj" };
    expect(await runRestoreStart(start({ reply: { cwd: "/proj", resume } }, writes))).toBe(true);
    expect(writes).toEqual([
      "cd '/proj' && cd '/proj' && codex resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust 0123abcd-ef\r",
    ]);
  });

  it("types nothing without a saved agent, when restoring is off, or for an attach", async () => {
    const writes: string[] = [];
    const resume = { kind: "gemini", sessionId: "0123abcd-ef" };
    expect(await runRestoreStart(start({}, writes))).toBe(false);
    expect(await runRestoreStart(start({ restoring: false, reply: { resume } }, writes))).toBe(false);
    expect(await runRestoreStart(start({ attachId: "bg-1234", reply: { resume } }, writes))).toBe(false);
    expect(writes).toEqual([]);
  });

  it("refuses sends to a tab that waits for its restore slot", async () => {
    // Earlier cases may still hold slots; fill whatever is free.
    const holds: (() => void)[] = [];
    while (restoreQueue.state().active < 3) {
      holds.push(await restoreQueue.request({ panelId: `h${holds.length}`, isVisible: () => true, isDone: () => false }));
    }
    expect(restoreQueue.state().waiting).toBe(0);
    const writes: string[] = [];
    const resume = { kind: "gemini", sessionId: "0123abcd-ef" };
    const running = runRestoreStart(start({ panelId: "r2", tabId: "term:r2", reply: { resume } }, writes));
    await vi.waitFor(() => expect(restoreQueue.state().waiting).toBe(1));
    await expect(safeSend({ panelId: "r2" }, "hi", { list: () => [] })).rejects.toThrow(TEXTS.restoreQueued);
    holds.forEach((release) => release());
    expect(await running).toBe(true);
    expect(writes).toEqual(["gemini --resume 0123abcd-ef\r"]);
  });
});
