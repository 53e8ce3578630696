import { beforeEach, describe, expect, it } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import * as p from "./profiles";

beforeEach(() => p.resetProfilesForTests());

describe("profile cache", () => {
  it("two requests within 300 s cause one call, with every account asked for; a refresh asks again", async () => {
    const host = installFakeHost((cmd) => (cmd === "term_claude_profiles" ? [{ configDir: "/h/.claude", label: "a" }] : null));
    let now = 1000;
    const clock = () => now;
    await Promise.all([p.getClaudeProfiles(clock), p.getClaudeProfiles(clock)]);
    now += 299000;
    await p.getClaudeProfiles(clock);
    const calls = host.invoke.mock.calls.filter(([c]) => c === "term_claude_profiles");
    expect(calls).toEqual([["term_claude_profiles", undefined]]);
    now += 2000;
    await p.getClaudeProfiles(clock);
    expect(host.invoke.mock.calls.filter(([c]) => c === "term_claude_profiles")).toHaveLength(2);
  });

  it("a failed or malformed reply is an empty list and is cached", async () => {
    let n = 0;
    installFakeHost(() => {
      n += 1;
      throw new Error("no");
    });
    expect(await p.getClaudeProfiles()).toEqual([]);
    expect(await p.getClaudeProfiles()).toEqual([]);
    expect(n).toBe(1);
  });
});

describe("display rules", () => {
  const profiles = [{ configDir: "/h/.claude-x", alias: "  Work\u0007 " }, { configDir: "/h/.claude-y", alias: "\u0001" }];
  it.each([
    ["/h/.claude-x", "Work"],
    ["/h/.claude-y", "y"],
    ["/h/.claude/", "기본"],
    ["/h/.claude-company-worker", "회사"],
    ["/h/.claude-personal", "personal"],
    ["/h/.claude-", ".claude-"],
    ["/h/other", "other"],
  ])("%s reads as %s", (dir, name) => {
    expect(p.profileDisplayName(dir, profiles)).toBe(name);
  });

  it("labels a list by the first known folder, else the default, else the first", () => {
    expect(p.profileLabelFor(["", ""], profiles)).toBeNull();
    expect(p.profileLabelFor(["/a/b", "/h/.claude-x"], profiles)).toBe("Work");
    expect(p.profileLabelFor(["/a/b", "/h/.claude"], [])).toBe("기본");
    expect(p.profileLabelFor(["/a/b"], [])).toBe("b");
  });

  it.each([
    [["/h/.claude", "/h/.claude-company-worker/"], 2],
    [["/h/x", "/h/.claude"], 0],
    [["/h/x"], 1],
    [["/h/.claude.bak"], 1],
  ])("account kind rank of %j is %i", (dirs, rank) => {
    expect(p.accountKindRank(dirs)).toBe(rank);
  });
});
