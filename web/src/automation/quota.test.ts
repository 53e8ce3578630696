import { describe, expect, it } from "vitest";
import { TypingTracker, UsageLimitWatch } from "./limitWatch";
import { chooseNextAccount, judgeAccount, readLimitSignal, type AccountProfile, type UsageAccount } from "./quota";

const A = "/home/u/.claude";
const B = "/home/u/.claude-b";
const C = "/home/u/.claude-c";
const COMPANY = "/home/u/.claude-company-worker";

function account(dir: string, h5: number | null, d7: number | null, source = "api"): UsageAccount {
  const windows = [
    ...(h5 === null ? [] : [{ label: "5h", percent: h5 }]),
    ...(d7 === null ? [] : [{ label: "7d", percent: d7 }]),
  ];
  return { label: dir.split("/").pop(), source, config_dir: dir, windows };
}

const profiles: AccountProfile[] = [A, B, C, COMPANY].map((configDir) => ({ configDir }));

describe("limit text", () => {
  it.each([
    ["\x1b[31mYou've hit your weekly limit\x1b[0m · resets 5pm", { limit: true, compactionFailed: false, loginExpired: false }],
    ["you’ve hit your session limit", { limit: true, compactionFailed: false, loginExpired: false }],
    ["Usage limit reached", { limit: true, compactionFailed: false, loginExpired: false }],
    ["Error during compaction: API Error: usage limit exceeded", { limit: true, compactionFailed: true, loginExpired: false }],
    [`Error during compaction${" ".repeat(400)}usage limit reached`, { limit: true, compactionFailed: false, loginExpired: false }],
    ["OAuth token has expired. Please run /login", { limit: false, compactionFailed: false, loginExpired: true }],
    ["all fine", { limit: false, compactionFailed: false, loginExpired: false }],
  ])("reads %j", (output, expected) => {
    expect(readLimitSignal(output)).toEqual(expected);
  });

  it("looks only at the last 4,000 characters", () => {
    expect(readLimitSignal(`usage limit reached${"x".repeat(4000)}`).limit).toBe(false);
  });
});

describe("account judgement", () => {
  it.each([
    [[account(A, 40, 60)], "room"],
    [[account(A, 100, 60)], "full"],
    [[account(A, 40, null)], "unknown"],
    [[account(A, 100, 60, "cache")], "unknown"],
    [[{ ...account(A, 10, 20, "cache"), cache_age_seconds: 60 }], "room"],
    [[{ ...account(A, 10, 20), scoped: [{ percent: 100 }] }], "full"],
    [[], "unknown"],
  ] as [UsageAccount[], string][])("judges %j", (usage, expected) => {
    expect(judgeAccount(A, usage)).toBe(expected);
  });
});

describe("next account", () => {
  it("prefers a verified account with the lowest weekly use", () => {
    const usage = [account(A, 100, 90), account(B, 10, 70), account(C, 20, 30)];
    expect(chooseNextAccount({ current: A, usage, profiles, tried: new Set() })).toEqual({ configDir: C, unverified: false });
    expect(chooseNextAccount({ current: A, usage, profiles, tried: new Set([C]) })).toEqual({ configDir: B, unverified: false });
  });

  it("falls back to an unverified profile, skipping full ones, and never to the company account", () => {
    const usage = [account(A, 100, 90), account(B, 100, 50)];
    expect(chooseNextAccount({ current: A, usage, profiles, tried: new Set() })).toEqual({ configDir: C, unverified: true });
    expect(chooseNextAccount({ current: A, usage, profiles, tried: new Set([C]) })).toBeNull();
    const cheapCompany = [...usage, account(COMPANY, 0, 0)];
    expect(chooseNextAccount({ current: A, usage: cheapCompany, profiles, tried: new Set([C]) })).toBeNull();
    expect(chooseNextAccount({ current: A, usage: cheapCompany, profiles, tried: new Set([C]), allowCompany: true })).toEqual({
      configDir: COMPANY,
      unverified: false,
    });
  });
});

describe("usage-limit detection", () => {
  const LIMIT = "You've hit your usage limit · resets 3am";

  function watch(usage: UsageAccount[]) {
    const logs: string[] = [];
    let reads = 0;
    const w = new UsageLimitWatch("p1", {
      readUsage: async () => {
        reads += 1;
        return usage;
      },
      log: (l) => logs.push(l),
      sleep: async () => {},
      now: () => 1000000,
    });
    return { w, logs, reads: () => reads };
  }

  it("takes a limit message after a submitted prompt as a hit when the account is full", async () => {
    const typing = new TypingTracker();
    typing.input("fix the tests\r", 0);
    expect(typing.armed).toBe(true);
    const { w, logs } = watch([account(A, 100, 40)]);
    expect(await w.onOutput(LIMIT, A, typing)).toEqual({ kind: "hit", compactionFailed: false, via: null });
    expect(logs).toEqual(["detect tab=p1 compact=false"]);
    expect(await w.onOutput(LIMIT, A, typing)).toEqual({ kind: "none" });
  });

  it("ignores it when the usage shows room", async () => {
    const typing = new TypingTracker();
    typing.input("go\r", 0);
    const { w, logs } = watch([account(A, 10, 40)]);
    expect((await w.onOutput(LIMIT, A, typing)).kind).toBe("ignored");
    expect(logs[0]).toMatch(/^ignored tab=p1 reason=usage_has_room /);
  });

  it("does not switch on old history when nothing was submitted, unless live usage shows the limit", async () => {
    const idle = new TypingTracker();
    const room = watch([account(A, 10, 40)]);
    expect((await room.w.onOutput(LIMIT, A, idle)).kind).toBe("ignored");
    expect(room.logs).toEqual(["ignored tab=p1 reason=not_armed command=false"]);

    const full = watch([account(A, 100, 40)]);
    expect(await full.w.onOutput(LIMIT, A, idle)).toMatchObject({ kind: "hit", via: "usage" });

    const afterCommand = new TypingTracker();
    afterCommand.input("/usage\r", 0);
    const cmd = watch([account(A, 100, 40)]);
    expect((await cmd.w.onOutput(LIMIT, A, afterCommand)).kind).toBe("ignored");
    expect(cmd.reads()).toBe(0);
  });

  it("arms on /compact and on Claude working after a prompt, not after other commands", () => {
    const t = new TypingTracker();
    t.input("/compact  keep it short\r", 0);
    expect([t.armed, t.compacting, t.blockedCommand]).toEqual([true, true, true]);
    t.input("/model\r", 0);
    expect(t.armed).toBe(false);
    t.agent({ kind: "claude", status: "busy" });
    expect(t.armed).toBe(false);
    t.agent({ kind: "claude", status: "idle" });
    expect([t.armed, t.blockedCommand]).toEqual([false, false]);
    t.agent({ kind: "claude", status: "busy" });
    expect(t.armed).toBe(true);
  });

  it("edits the command line with BS and Ctrl-U and counts the draft", () => {
    const t = new TypingTracker();
    t.input("helo\x7flo", 0);
    expect(t.line).toBe("hello");
    expect(t.hasDraft(1000)).toBe(true);
    expect(t.hasDraft(600000)).toBe(false);
    t.input("\x15", 0);
    expect(t.line).toBe("");
  });
});
