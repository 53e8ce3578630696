import { afterEach, describe, expect, it, vi } from "vitest";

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
import { tabStore } from "@/tabs/store";
import { rememberRestore, restoreFor } from "../terminal/restoreHandoff";
import { restoreQueue } from "./restoreQueue";
import { safeSend, TEXTS } from "./safeSend";

// Every start's slot is given back after its test.
const controllers: AbortController[] = [];
afterEach(() => controllers.splice(0).forEach((c) => c.abort()));

function start(extra: Partial<PanelStart>, writes: string[]): PanelStart {
  const controller = new AbortController();
  controllers.push(controller);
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
    signal: controller.signal,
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
    // The hand-off of a tab that had nothing to resume is gone, so a reload starts nothing either.
    rememberRestore("term:r1", { resume: null, restored: false });
    expect(await runRestoreStart(start({}, writes))).toBe(false);
    expect(restoreFor("term:r1")).toBeNull();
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

describe("where a reopened tab finds its session", () => {
  it("a reloaded page finishes a restore an earlier page left unfinished, unless an agent already runs", async () => {
    const resume = { kind: "gemini", sessionId: "0123abcd-ef" };
    rememberRestore("term:r3", { resume, restored: false });
    const writes: string[] = [];
    expect(await runRestoreStart(start({ panelId: "r3", tabId: "term:r3", created: false, reply: { cwd: "/proj" } }, writes))).toBe(true);
    expect(writes).toEqual(["cd '/proj' && gemini --resume 0123abcd-ef\r"]);
    expect(restoreFor("term:r3")).toBeNull();

    rememberRestore("term:r4", { resume, restored: false });
    const running = { kind: "codex", sessionId: "99999999-0000" };
    expect(await runRestoreStart(start({ panelId: "r4", tabId: "term:r4", created: false, probe: async () => running }, writes))).toBe(false);
    expect(restoreFor("term:r4")).toBeNull();
    expect(writes).toHaveLength(1);
  });

  it("a tab linked to a Codex hand-off resumes Codex without its daemon", async () => {
    const writes: string[] = [];
    const resume = { kind: "codex", sessionId: "0123abcd-ef" };
    expect(await runRestoreStart(start({ panelId: "r6", tabId: "term:r6", reply: { resume }, codexHandoff: true }, writes))).toBe(true);
    expect(writes).toEqual(["codex --no-daemon resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust 0123abcd-ef\r"]);
  });

  it("takes the panel's entry of the pending-resume queue and drops it once typed", async () => {
    tabStore.putClaim("r5", { kind: "gemini", sessionId: "0123abcd-ef", cwd: "/q" });
    const writes: string[] = [];
    expect(await runRestoreStart(start({ panelId: "r5", tabId: "term:r5", reply: { cwd: "/q", resume: null } }, writes))).toBe(true);
    expect(writes).toEqual(["cd '/q' && cd '/q' && gemini --resume 0123abcd-ef\r"]);
    expect(tabStore.readStoredClaims().r5).toBeUndefined();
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
