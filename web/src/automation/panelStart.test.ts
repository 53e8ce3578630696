import { describe, expect, it, vi } from "vitest";

const hub = vi.hoisted(() => ({ answers: [] as unknown[], asked: 0 }));

vi.mock("@/bridge", () => ({
  invokeDesktop: vi.fn(async () => null),
  invokeDesktopStrict: vi.fn(async (command: string) => {
    if (command !== "mcp_hub_ready") return null;
    hub.asked += 1;
    const next = hub.answers.length > 0 ? hub.answers.shift() : { configured: false, ok: false };
    if (next instanceof Error) throw next;
    return next;
  }),
}));

import { resetMcpHubWaitForTests, runRestoreStart, waitForMcpHub, type PanelStart } from "./panelStart";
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

describe("the MCP hub wait before restore resumes", () => {
  it.each<[string, unknown[], number]>([
    ["not set up: no wait", [{ configured: false, ok: false }], 1],
    ["set up and answering", [{ configured: true, ok: true }], 1],
    ["set up, answering on the third ask", [{ configured: true, ok: false }, { configured: true, ok: false }, { configured: true, ok: true }], 3],
    ["a failed ask ends the wait", [{ configured: true, ok: false }, new Error("not found")], 2],
  ])("%s", async (_name, answers, asks) => {
    vi.useFakeTimers();
    try {
      resetMcpHubWaitForTests();
      hub.answers = [...answers];
      hub.asked = 0;
      const waits = [waitForMcpHub(), waitForMcpHub()];
      await vi.advanceTimersByTimeAsync(5000);
      await Promise.all(waits);
      // Both callers shared one wait.
      expect(hub.asked).toBe(asks);
    } finally {
      vi.useRealTimers();
    }
  });

  it("gives up after 10 seconds of a silent hub, once per page", async () => {
    vi.useFakeTimers();
    try {
      resetMcpHubWaitForTests();
      hub.answers = Array.from({ length: 100 }, () => ({ configured: true, ok: false }));
      hub.asked = 0;
      let done = false;
      void waitForMcpHub().then(() => (done = true));
      await vi.advanceTimersByTimeAsync(9000);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1600);
      expect(done).toBe(true);
      expect(hub.asked).toBeLessThanOrEqual(21);
      const asked = hub.asked;
      await waitForMcpHub();
      expect(hub.asked).toBe(asked);
    } finally {
      vi.useRealTimers();
      hub.answers = [];
    }
  });
});
