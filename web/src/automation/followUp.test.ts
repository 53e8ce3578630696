import { describe, expect, it } from "vitest";
import type { ForegroundAgent } from "@/tabs/types";
import { CONTINUE_TEXT, runFollowUp, type FollowUpDeps, type FollowUpNotice } from "./followUp";
import type { SendOutcome } from "./safeSend";

const ID = "0123abcd-ef45";
const resumed: ForegroundAgent = { kind: "claude", sessionId: ID, cwd: "/w/p", status: "idle" };
const boxOf = (text: string) => `╭────────────╮\n│ > ${text} │\n╰────────────╯`;

/** A tab whose foreground answers come from a list (the last repeats) and whose box shows what was typed. */
function tab(answers: (ForegroundAgent | null)[], opts: { box?: string; sendOutcome?: (text: string) => SendOutcome | Error } = {}) {
  const log: string[] = [];
  const notices: FollowUpNotice[] = [];
  let boxText = opts.box ?? "";
  let i = 0;
  const deps: FollowUpDeps = {
    resumed,
    remoteName: "work\u0007 tab",
    continueAfterLimit: true,
    query: async () => answers[Math.min(i++, answers.length - 1)],
    screen: () => boxOf(boxText),
    send: async (text) => {
      log.push(`send:${text}`);
      const outcome = opts.sendOutcome?.(text) ?? "submitted";
      if (outcome instanceof Error) {
        boxText = text;
        throw outcome;
      }
      return outcome;
    },
    write: async (text) => {
      log.push(`write:${JSON.stringify(text)}`);
      if (text === "\x03") boxText = "";
    },
    arm: () => log.push("arm"),
    notice: (key) => notices.push(key),
    sleep: async () => {},
  };
  return { deps, log, notices, setBox: (t: string) => (boxText = t) };
}

describe("follow-up after a tab restart", () => {
  it("renames the resumed conversation, then arms the limit watch and asks it to carry on", async () => {
    const t = tab([null, { ...resumed, status: "busy" }, resumed]);
    expect(await runFollowUp(t.deps)).toBe("done");
    expect(t.log).toEqual(["send:/rename work tab", "arm", `send:${CONTINUE_TEXT}`]);
    expect(t.notices).toEqual([]);
  });

  it("another conversation in the tab gets nothing and a mismatch notice", async () => {
    const t = tab([{ ...resumed, sessionId: "99999999-0000" }]);
    expect(await runFollowUp(t.deps)).toBe("term_acct_mismatch");
    expect(t.log).toEqual([]);
    expect(t.notices).toEqual(["term_acct_mismatch"]);
  });

  it("Claude never starting ends with the no-start notice", async () => {
    const t = tab([null]);
    expect(await runFollowUp(t.deps)).toBe("term_acct_no_start");
    expect(t.notices).toEqual(["term_acct_no_start"]);
  });

  it("text the user typed in the box is never sent over", async () => {
    const t = tab([resumed], { box: "my own words" });
    expect(await runFollowUp(t.deps)).toBe("term_acct_state_changed");
    expect(t.log).toEqual([]);
  });

  it("a refused rename still left alone in the box is cleared with Ctrl-C and the message follows", async () => {
    const t = tab([resumed], { sendOutcome: (text) => (text.startsWith("/rename") ? new Error("refused") : "submitted") });
    expect(await runFollowUp(t.deps)).toBe("done");
    expect(t.log).toEqual(["send:/rename work tab", 'write:"\\u0003"', "arm", `send:${CONTINUE_TEXT}`]);
  });

  it("a message that stays typed only is reported", async () => {
    const t = tab([resumed], { sendOutcome: (text) => (text === CONTINUE_TEXT ? "typed_only" : "submitted") });
    t.deps.remoteName = null;
    expect(await runFollowUp(t.deps)).toBe("term_acct_state_changed");
    expect(t.log).toEqual(["arm", `send:${CONTINUE_TEXT}`]);
  });

  it("a restart with neither rename nor message only checks the conversation", async () => {
    const t = tab([resumed]);
    t.deps.remoteName = null;
    t.deps.continueAfterLimit = false;
    expect(await runFollowUp(t.deps)).toBe("nothing");
    expect(t.log).toEqual([]);
  });
});
