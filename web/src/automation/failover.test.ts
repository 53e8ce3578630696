import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { changeLang } from "@/i18n";
import { installFakeHost } from "@/test/fakeHost";
import {
  chooseFailoverAccount,
  claudeUsage,
  compactionLimit,
  limitHit,
  logFailover,
  loginExpired,
  quotaReached,
  resetUsageCacheForTests,
  usageState,
  usageSummary,
  type FailoverProfile,
  type UsageAccount,
} from "./failover";

const DEF = "/home/u/.claude";
const B = "/home/u/.claude-b";
const C = "/home/u/.claude-c";
const D = "/home/u/.claude-d";
const CO = "/home/u/.claude-company-worker";

function acct(dir: string, h5: number | null, d7: number | null, extra: Partial<UsageAccount> = {}): UsageAccount {
  const windows = [...(h5 === null ? [] : [{ label: "5h", percent: h5 }]), ...(d7 === null ? [] : [{ label: "7d", percent: d7 }])];
  return { label: dir.split("/").pop(), source: "api", config_dir: dir, windows, ...extra };
}
const stale = { source: "cache", cache_age_seconds: 3600 };

const profiles: FailoverProfile[] = [
  { configDir: DEF, label: "me@x.com · Max", alias: "" },
  { configDir: B, label: "b@x.com · Pro", alias: "work" },
  { configDir: C, label: "c@x.com", alias: null },
  { configDir: D },
  { configDir: CO, label: "회사 · 회사 계정", alias: "회사" },
];

beforeEach(() => changeLang("ko"));

describe("chooseFailoverAccount", () => {
  it.each<[string, string | null, UsageAccount[] | null, string[], boolean, { configDir: string; unverified: boolean; from?: string } | null]>([
    ["current full, another at 40% weekly: verified", DEF, [acct(DEF, 100, 50), acct(B, 10, 40)], [], false, { configDir: B, unverified: false, from: "me@x.com" }],
    ["the lower weekly percent wins", DEF, [acct(DEF, 100, 50), acct(C, 5, 60), acct(B, 5, 30)], [], false, { configDir: B, unverified: false }],
    ["no current folder: the default folder's account is current", null, [acct(DEF, 5, 5), acct(C, 5, 20)], [], false, { configDir: C, unverified: false, from: "현재 계정" }],
    ["a tried account is skipped", DEF, [acct(B, 5, 30), acct(C, 5, 60)], [B], false, { configDir: C, unverified: false }],
    ["a verified account without a profile is not chosen", DEF, [acct("/home/u/.claude-z", 1, 1), acct(C, 5, 60)], [], false, { configDir: C, unverified: false }],
    ["stale usage only: unverified, by weekly percent", DEF, [acct(B, 10, 70, stale), acct(C, 10, 20, stale)], [], false, { configDir: C, unverified: true }],
    ["stale usage: a full 5h window does not count", DEF, [acct(B, 100, 70, stale)], [C, D], false, { configDir: B, unverified: true }],
    ["stale usage: a full weekly window rules it out", DEF, [acct(B, 1, 100, stale)], [C, D], false, null],
    ["fresh with one window: unverified, by weekly percent", DEF, [acct(B, null, 50), acct(C, 20, null)], [], false, { configDir: B, unverified: true }],
    ["a missing weekly percent ranks before no usage at all", DEF, [acct(C, 20, null)], [B], false, { configDir: C, unverified: true }],
    ["the current account's other folders are avoided", B, [acct(B, 100, 100, { config_dirs: [B, C] })], [DEF], false, { configDir: D, unverified: true }],
    ["every personal folder tried, company not allowed", DEF, [], [B, C, D], false, null],
    ["every personal folder tried, company allowed", DEF, [], [B, C, D], true, { configDir: CO, unverified: false, from: "현재 계정" }],
    ["company is never taken by the usage rules", DEF, [acct(CO, 1, 1)], [B, C, D], false, null],
    ["company allowed but full", DEF, [acct(CO, 100, 1)], [B, C, D], true, null],
    ["company allowed with an unavailable report", DEF, [acct(CO, 100, 100, { source: "unavailable" })], [B, C, D], true, { configDir: CO, unverified: false }],
    ["company allowed, a window without a percent", DEF, [acct(CO, 1, 1, { windows: [{ label: "5h", percent: null }] })], [B, C, D], true, null],
    ["no usage at all: the first personal profile", DEF, null, [], false, { configDir: B, unverified: true }],
  ])("%s", (_name, current, usage, tried, allowCompany, want) => {
    const got = chooseFailoverAccount(current, usage, profiles, tried, { allowCompany });
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });

  it("names the choice and the folder it leaves by alias, else label", () => {
    expect(chooseFailoverAccount(C, [acct(B, 1, 1)], profiles, [])).toEqual({ configDir: B, label: "work", from: "c@x.com", unverified: false });
    expect(chooseFailoverAccount(B, null, profiles, [DEF, C])?.label).toBe("d");
    changeLang("en");
    expect(chooseFailoverAccount("/home/u/.claude-gone", null, profiles, [DEF, B, C, D], { allowCompany: true })).toEqual({
      configDir: CO,
      label: "회사",
      from: "current account",
      unverified: false,
    });
  });
});

describe("usage state", () => {
  it.each<[string, UsageAccount[], "full" | "room" | "unknown", boolean]>([
    ["room", [acct(B, 40, 60)], "room", false],
    ["5h full, live", [acct(B, 100, 60)], "full", true],
    ["7d full, cached but fresh", [acct(B, 10, 100, { source: "cache", cache_age_seconds: 60 })], "full", false],
    ["a scoped limit is full", [acct(B, 10, 10, { scoped: [{ percent: 100 }] })], "full", false],
    ["stale", [acct(B, 100, 100, stale)], "unknown", false],
    ["no weekly window", [acct(B, 10, null)], "unknown", false],
    ["no account", [acct(C, 100, 100)], "unknown", false],
  ])("%s", (_name, usage, state, reached) => {
    expect(usageState(B, usage)).toBe(state);
    expect(quotaReached(B, usage)).toBe(reached);
  });
});

describe("screen tests", () => {
  it.each<[string, boolean, boolean, boolean]>([
    ["\x1b[31mYou've hit your \x1b[1;4mweekly\x1b[0m limit · resets 5pm", true, false, false],
    ["YOU’VE HIT YOUR SESSION LIMIT", true, false, false],
    ["Usage limit exceeded", true, false, false],
    ["OAuth token has expired. Please run /login", false, true, false],
    ["Invalid API key · Please run /login\nyou've hit your usage limit", true, false, false],
    ["Error during compaction: usage limit reached", true, false, true],
    [`Error during compaction${" ".repeat(301)}usage limit reached`, true, false, false],
    ["Error during \x1b[2mcompaction\x1b[0m: you've hit your weekly limit", true, false, true],
    ["all fine", false, false, false],
  ])("%j", (screen, limit, login, compaction) => {
    expect(limitHit(screen)).toBe(limit);
    expect(loginExpired(screen)).toBe(login);
    expect(compactionLimit(screen)).toBe(compaction);
  });
});

describe("usageSummary", () => {
  it.each<[string, UsageAccount[] | null, string]>([
    ["none", null, "usage=none"],
    ["empty", [], "usage=none"],
    ["cached 90 s", [acct(B, 12, 40, { source: "cache", cache_age_seconds: 90 })], "work(cache@2m 5h=12 7d=40)"],
    [
      "live, missing windows, no folder",
      [acct(C, 3, null), { label: "x", source: "unavailable" }, {}],
      "c@x.com(api 5h=3 7d=?) x(unavailable 5h=? 7d=?) ?(? 5h=? 7d=?)",
    ],
    ["a folder without a profile", [acct("/home/u/.claude-zz", 1, 2)], "zz(api 5h=1 7d=2)"],
  ])("%s", (_name, usage, text) => {
    expect(usageSummary(usage, profiles)).toBe(text);
  });
});

describe("claudeUsage and logFailover", () => {
  afterEach(() => resetUsageCacheForTests());

  it("reuses a list for 15 s and joins a request under way", async () => {
    let clock = 0;
    const now = () => clock;
    let release: () => void = () => {};
    const host = installFakeHost((cmd) => {
      if (cmd !== "check_usage") return null;
      return new Promise((resolve) => {
        release = () => resolve({ agents: { claude: { accounts: [acct(B, 1, 2)] } } });
      });
    });
    const first = claudeUsage(now);
    const joined = claudeUsage(now);
    release();
    expect(await first).toEqual([acct(B, 1, 2)]);
    expect(await joined).toEqual([acct(B, 1, 2)]);
    clock = 14999;
    await claudeUsage(now);
    expect(host.invoke.mock.calls.filter(([c]) => c === "check_usage")).toHaveLength(1);
    clock = 15000;
    const again = claudeUsage(now);
    release();
    await again;
    expect(host.invoke.mock.calls.filter(([c]) => c === "check_usage")).toHaveLength(2);
  });

  it.each<[string, () => unknown]>([
    ["a failure", () => Promise.reject("daemon down")],
    ["no accounts list", () => ({ agents: { claude: {} } })],
    ["not an object", () => "text"],
  ])("gives null on %s and keeps nothing", async (_name, answer) => {
    const host = installFakeHost((cmd) => (cmd === "check_usage" ? answer() : null));
    expect(await claudeUsage(() => 0)).toBeNull();
    expect(await claudeUsage(() => 1)).toBeNull();
    expect(host.invoke.mock.calls.filter(([c]) => c === "check_usage")).toHaveLength(2);
  });

  it("sends the line and ignores a failure", async () => {
    const host = installFakeHost(() => Promise.reject("no such command"));
    logFailover("decide tab=1 -> work");
    await Promise.resolve();
    expect(host.invoke).toHaveBeenCalledWith("account_failover_log", { line: "decide tab=1 -> work" });
  });
});
