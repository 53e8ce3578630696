import { afterEach, describe, expect, it, vi } from "vitest";
import {
  filterHiddenAccounts,
  isHiddenAccount,
  listHiddenAccounts,
  resetHiddenAccountsForTests,
  setHiddenAccounts,
  subscribeHiddenAccounts,
} from "./hiddenAccounts";

const KEY = "zeb.hiddenAccounts.v1";

afterEach(() => resetHiddenAccountsForTests());

describe("hidden-accounts set", () => {
  it.each([
    ["valid paths, normalised", JSON.stringify(["/a/b/", "/c\\", "/d"]), ["/a/b", "/c", "/d"]],
    ["non-texts and relative paths skipped", JSON.stringify(["/a", 3, null, "rel/x", "", "/"]), ["/a"]],
    ["malformed JSON", "[not json", []],
    ["not an array", JSON.stringify({ "/a": true }), []],
    ["nothing stored", null, []],
  ])("loads from storage: %s", (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(KEY, stored);
    expect(listHiddenAccounts()).toEqual(expected);
  });

  it.each([
    ["/home/u/.claude-work", true],
    ["/home/u/.claude-work/", true],
    ["/home/u/.claude-work\\/", true],
    ["/home/u/.claude", false],
    ["", false],
    [undefined, false],
  ])("isHiddenAccount(%j) is %s", (path, hidden) => {
    setHiddenAccounts(["/home/u/.claude-work/"]);
    expect(isHiddenAccount(path)).toBe(hidden);
  });

  it("stores the normalised, de-duplicated set", () => {
    setHiddenAccounts(["/x/", "/x", "/y//", 7, "z"]);
    expect(JSON.parse(window.localStorage.getItem(KEY)!)).toEqual(["/x", "/y"]);
  });

  it("notifies listeners only on a real change", () => {
    const listener = vi.fn();
    const off = subscribeHiddenAccounts(listener);
    setHiddenAccounts(["/a", "/b"]);
    setHiddenAccounts(["/b/", "/a"]); // same set, other order and spelling
    setHiddenAccounts(["/a"]);
    off();
    setHiddenAccounts([]);
    expect(listener.mock.calls).toEqual([[["/a", "/b"]], [["/a"]]]);
  });

  it("keeps the choice in memory when storage refuses to write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    setHiddenAccounts(["/a"]);
    expect(isHiddenAccount("/a")).toBe(true);
  });
});

describe("filterHiddenAccounts", () => {
  const profiles = [
    { configDir: "/home/u/.claude", email: "a@x" },
    { configDir: "/home/u/.claude-work", email: "b@x" },
    { configDir: "/home/u/.claude-work2", email: "c@x" },
  ];

  it("term_claude_profiles loses exactly the hidden folders (stored with a trailing slash)", () => {
    setHiddenAccounts(["/home/u/.claude-work/"]);
    expect(filterHiddenAccounts("term_claude_profiles", profiles)).toEqual([profiles[0], profiles[2]]);
  });

  it("leaves results alone with an empty set, for null results and for other commands", () => {
    expect(filterHiddenAccounts("term_claude_profiles", profiles)).toBe(profiles);
    setHiddenAccounts(["/home/u/.claude"]);
    expect(filterHiddenAccounts("term_claude_profiles", null)).toBeNull();
    expect(filterHiddenAccounts("list_mcp", profiles)).toBe(profiles);
    expect(filterHiddenAccounts("term_claude_profiles", { configDir: "/home/u/.claude" })).toEqual({
      configDir: "/home/u/.claude",
    });
  });

  const usage = () => ({
    fetchedAt: 1,
    agents: {
      codex: { plan: "pro" },
      claude: {
        account: "hidden@x",
        plan: "max",
        config_dir: "/h/.claude-hidden",
        breakdown: { five_hour: 80 },
        extra: "kept",
        accounts: [
          { account: "hidden@x", plan: "max", config_dir: "/h/.claude-hidden", breakdown: { five_hour: 80 } },
          { account: "visible@x", plan: "pro", config_dirs: ["/h/.claude-v", "/h/.claude-v2"], scoped: true },
          { account: "multi@x", config_dirs: ["/h/.claude-other", "/h/.claude-hidden2/"] },
        ],
      },
    },
  });

  it("check_usage: removes hidden accounts and lifts the first visible one into a hidden record", () => {
    setHiddenAccounts(["/h/.claude-hidden", "/h/.claude-hidden2"]);
    const input = usage();
    const out = filterHiddenAccounts("check_usage", input) as ReturnType<typeof usage>;
    const visible = input.agents.claude.accounts[1];
    expect(out.agents.claude).toEqual({
      account: "visible@x",
      plan: "pro",
      config_dirs: ["/h/.claude-v", "/h/.claude-v2"],
      scoped: true,
      extra: "kept",
      accounts: [visible],
    });
    expect(out.agents.codex).toBe(input.agents.codex);
    expect(out.fetchedAt).toBe(1);
    expect(input).toEqual(usage()); // the original is not modified
  });

  it("check_usage: a visible record keeps its own fields when only an account is hidden", () => {
    setHiddenAccounts(["/h/.claude-hidden2"]);
    const input = usage();
    const out = filterHiddenAccounts("check_usage", input) as ReturnType<typeof usage>;
    expect(out.agents.claude.account).toBe("hidden@x");
    expect(out.agents.claude.accounts.map((a) => a.account)).toEqual(["hidden@x", "visible@x"]);
  });

  it.each([
    ["no hidden account", ["/elsewhere"]],
    ["only the record is hidden, no account", ["/h/.claude-nothing"]],
  ])("check_usage unchanged when %s", (_name, hidden) => {
    setHiddenAccounts(hidden);
    const input = usage();
    expect(filterHiddenAccounts("check_usage", input)).toBe(input);
  });

  it.each([
    ["no agents", { ok: true }],
    ["no claude record", { agents: { codex: {} } }],
    ["accounts not an array", { agents: { claude: { config_dir: "/h/.claude-hidden", accounts: {} } } }],
  ])("check_usage unchanged with %s", (_name, input) => {
    setHiddenAccounts(["/h/.claude-hidden"]);
    expect(filterHiddenAccounts("check_usage", input)).toBe(input);
  });

  it("check_usage with every account hidden leaves an empty list and the record's fields", () => {
    setHiddenAccounts(["/h/.claude-hidden", "/h/.claude-v", "/h/.claude-other"]);
    const out = filterHiddenAccounts("check_usage", usage()) as ReturnType<typeof usage>;
    expect(out.agents.claude.accounts).toEqual([]);
    expect(out.agents.claude.account).toBe("hidden@x");
  });
});
