import { describe, expect, it } from "vitest";
import type { ForegroundAgent } from "@/tabs/types";
import { runWakeUp, screenShowsCutOffWork, WAKE_TEXTS, wakeReason, type WakeDeps } from "./wakeUp";

const RULE = "─".repeat(40);
const screenWith = (box: string, above = "● ok") => [above, RULE, `❯ ${box}`, RULE].join("\n");

/** A resumed Claude whose answers follow a script indexed by poll. */
function harness(record: ForegroundAgent, script: (poll: number) => { agent: ForegroundAgent | null; box?: string; above?: string }) {
  let clock = 0;
  let poll = 0;
  const sent: string[] = [];
  const logs: string[] = [];
  let current = script(0);
  const deps: WakeDeps = {
    panelId: "p9",
    record,
    query: async () => {
      current = script(poll);
      poll += 1;
      return current.agent;
    },
    screen: () => screenWith(current.box ?? "", current.above),
    send: async (text) => void sent.push(text),
    log: (l) => void logs.push(l),
    sleep: async (ms) => void (clock += ms),
    now: () => clock,
  };
  return { deps, sent, logs, clock: () => clock };
}

const claude = (status: string, busyCause?: string): ForegroundAgent => ({ kind: "claude", sessionId: "aaaa1111", status, busyCause });

describe("wake-up after a restore", () => {
  it.each([
    [claude("busy", "turn"), "turn"],
    [claude("busy"), "turn"],
    [claude("busy", "shell"), "background"],
    [{ ...claude("idle"), backgroundTasks: [{}] }, "background"],
    [{ ...claude("idle"), backgroundTasks: 2 }, "background"],
    [{ ...claude("idle"), backgroundTasks: 0 }, null],
    [claude("idle"), null],
    [claude("waiting"), null],
  ])("reason for %j is %s", (record, reason) => {
    expect(wakeReason(record)).toBe(reason);
  });

  it("wakes a cut-off turn once Claude has been idle with an empty box for 4 seconds", async () => {
    const h = harness(claude("busy", "turn"), (poll) => ({ agent: poll === 0 ? null : claude("idle") }));
    expect(await runWakeUp(h.deps)).toBe("sent");
    expect(h.sent).toEqual([WAKE_TEXTS.turn]);
    expect(h.logs).toEqual(["restart-wake tab=p9 reason=turn"]);
    // First idle seen at 4 s; sent once that is 4 s old.
    expect(h.clock()).toBe(8000);
  });

  it("sends nothing to an idle agent, nor while the user has typed into the box", async () => {
    const idle = harness(claude("idle"), () => ({ agent: claude("idle") }));
    expect(await runWakeUp(idle.deps)).toBe("stopped");
    expect(idle.sent).toEqual([]);

    const typing = harness(claude("busy", "turn"), () => ({ agent: claude("idle"), box: "my own words" }));
    expect(await runWakeUp(typing.deps)).toBe("timeout");
    expect(typing.sent).toEqual([]);
  });

  it("stops when Claude carries on by itself, shows a dialog or another session", async () => {
    const resumed = harness(claude("busy", "turn"), (poll) => ({ agent: poll < 1 ? claude("idle") : claude("busy", "turn") }));
    expect(await runWakeUp(resumed.deps)).toBe("stopped");
    const other = harness(claude("busy", "turn"), () => ({ agent: { ...claude("idle"), sessionId: "bbbb2222" } }));
    expect(await runWakeUp(other.deps)).toBe("stopped");
    expect([...resumed.sent, ...other.sent]).toEqual([]);
  });

  it("wakes background work that the screen reports as cut off", async () => {
    const note = "Background command didn't finish before the previous\n  session ended";
    expect(screenShowsCutOffWork(note)).toBe(true);
    const h = harness(claude("idle"), () => ({ agent: claude("idle"), above: note }));
    expect(await runWakeUp(h.deps)).toBe("sent");
    expect(h.sent).toEqual([WAKE_TEXTS.background]);
  });
});
