import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { identityFor } from "./identity";
import { coinsOfStats, formatCoins, profileFromStats, progressKeyOf, type DotStats } from "./profile";
import { defaultRoomLayout } from "./room/layout";
import {
  creditCoins,
  dropRoomCache,
  loadRoom,
  loadWallet,
  priceOf,
  resetWalletsForTests,
  roomVersion,
  saveRoom,
  saveWallet,
  subscribeWallets,
  syncProgressKeys,
  walletFor,
  walletSummary,
  walletVersion,
  type DotWallet,
} from "./wallet";
import { POLL_INTERVAL_MS, dotProfiles, pollDotProfiles, resetProfilesForTests, useDotProfiles } from "./useDotProfiles";

const XP = "zeb-dots-xp:";
const BAK = "zeb-dots-xp-bak:";

const tools = (counts: Partial<Record<string, number>>) => ({ shell: 0, read: 0, edit: 0, web: 0, delegate: 0, data: 0, other: 0, ...counts });
const stats = (fields: Partial<DotStats> = {}): DotStats => ({ tools: tools({}), endTurn: 0, prompts: 0, errors: 0, hours: Array(24).fill(0), ...fields });
const earning = (output: number, pending = false): DotStats => stats({ tokens: { input: 0, output: output * 1000, cacheWrite: 0, cacheRead: 0 }, pending });
const storedWallet = (key: string): DotWallet => JSON.parse(window.localStorage.getItem(XP + key)!) as DotWallet;
const earnedOf = (key: string) => walletSummary(loadWallet(key)!).earned;

beforeEach(() => {
  window.localStorage.clear();
  resetWalletsForTests();
  resetProfilesForTests();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__ZEB_INTERNALS__;
});

describe("profileFromStats", () => {
  it.each([
    [3, 1, 0.75],
    [4, 2, 0],
    [15, 2, 11 / 12],
    [16, 3, 0],
    [36, 4, 0],
  ])("done %i gives level %i and progress %f", (done, level, progress) => {
    const profile = profileFromStats(stats({ endTurn: done }));
    expect(profile.level).toBe(level);
    expect(profile.progress).toBeCloseTo(progress, 12);
    expect(profile.done).toBe(done);
  });

  it.each([
    ["shell 30, read 20", { shell: 30, read: 20 }, "shell", "read"],
    ["total 49", { shell: 30, read: 19 }, undefined, undefined],
    ["other first", { other: 40, shell: 25 }, undefined, undefined],
    ["a second under 0.2", { web: 45, read: 9 }, "web", undefined],
    ["other second", { edit: 30, other: 20 }, "edit", undefined],
  ])("titles for %s", (_label, counts, title, secondary) => {
    const profile = profileFromStats(stats({ tools: tools(counts) }));
    expect(profile.title).toBe(title);
    expect(profile.secondaryTitle).toBe(secondary);
  });

  it("ranks top tools with ties in category order and maps spots and idle lines", () => {
    const profile = profileFromStats(stats({ tools: tools({ read: 60, edit: 20, web: 5, delegate: 5 }), endTurn: 10, prompts: 10 }));
    expect(profile.topTools).toEqual([{ category: "read", count: 60 }, { category: "edit", count: 20 }, { category: "web", count: 5 }]);
    expect(profile.personality).toEqual(["careful", "chatty"]);
    expect(profile.spots).toEqual({ shelf: 1.8, board: 1.8, coffee: 1.8 });
    expect(profile.lines).toEqual(["read", "careful", "chatty"].flatMap((t) => [1, 2, 3].map((n) => `pg_trait_${t}_${n}`)));
  });

  it("keeps the first two traits in testing order", () => {
    const hours = Array(24).fill(0);
    hours[23] = 10;
    hours[8] = 10;
    const profile = profileFromStats(stats({ endTurn: 30, hours, tools: tools({ edit: 20, read: 10 }), errors: 5, prompts: 30 }));
    expect(profile.personality).toEqual(["night", "morning"]);
  });

  it.each([
    ["bold", { tools: tools({ edit: 20, read: 16 }) }, ["bold"]],
    ["persistent", { endTurn: 30, tools: tools({ shell: 50 }), errors: 3 }, ["persistent"]],
    ["not persistent under 0.06", { endTurn: 30, tools: tools({ shell: 50 }), errors: 2 }, []],
    ["broken counts read as 0", { endTurn: -4, prompts: "9", errors: NaN, tools: { shell: Infinity } }, []],
  ])("trait %s", (_label, fields, traits) => {
    expect(profileFromStats(stats(fields as Partial<DotStats>)).personality).toEqual(traits);
  });
});

describe("coins and keys", () => {
  it.each([
    [{ output: 1000 }, 1],
    [{ input: 5000 }, 1],
    [{ cacheWrite: 4000 }, 1],
    [{ cacheRead: 50_000 }, 1],
    [{ output: 999 }, 0],
    [{ output: 1500, input: 2500, cacheWrite: 2000, cacheRead: 25_000 }, 3],
    [{ output: -1000, input: "5000", cacheRead: 1e5 + 0.9 }, 2],
    [{}, 0],
  ])("coinsOfStats of %j is %i", (tokens, coins) => {
    expect(coinsOfStats(stats({ tokens }))).toBe(coins);
  });

  it.each([
    ["/work/app/", "Claude ", "/work/app::claude"],
    ["  /a\tb   c//", "  Two\u0007 \u00a0 Words ", "/ab c::two words"],
    ["/cafe\u0301", "CAFÉ", "/caf\u00e9::caf\u00e9"],
  ])("progressKeyOf(%j, %j)", (folder, title, key) => {
    expect(progressKeyOf(folder, title)).toBe(key);
  });

  it("keys an untitled panel by its Dot's name", () => {
    expect(progressKeyOf("/w", identityFor("terminal-1", "").name)).toBe("/w::하루");
  });

  it("formats coins and prices", () => {
    expect([formatCoins(1234567), formatCoins(999), formatCoins(-5), formatCoins(12.9)]).toEqual(["1,234,567", "999", "0", "12"]);
    expect([priceOf("item", "piano"), priceOf("wall", "brick"), priceOf("floor", "oak"), priceOf("item", "brick")]).toEqual([180_000, 40_000, 0, undefined]);
  });
});

describe("wallets", () => {
  const key = "/w::app";

  it("creates the wallet at the first credit, even at 0 coins, and never lowers a panel", () => {
    expect(creditCoins("terminal-1", key, earning(0))).toBe(true);
    expect(storedWallet(key)).toEqual({ v: 2, panels: {}, spent: 0, owned: [], wallsOwned: [], floorsOwned: [] });
    expect(creditCoins("terminal-1", key, earning(0))).toBe(false);
    expect(creditCoins("terminal-1", key, earning(40))).toBe(true);
    expect(creditCoins("terminal-1", key, earning(3))).toBe(false);
    expect(storedWallet(key).panels["terminal-1"]).toBe(40);
  });

  it.each([
    ["no tokens", "terminal-1", stats()],
    ["an empty id", "", earning(5)],
    ["a 129-unit id", "t".repeat(129), earning(5)],
    ["__proto__", "__proto__", earning(5)],
    ["_old", "_old", earning(5)],
  ])("skips a credit with %s", (_label, id, entry) => {
    expect(creditCoins(id, key, entry)).toBe(false);
    expect(window.localStorage.getItem(XP + key)).toBeNull();
  });

  it("reads a stored wallet by its rules", () => {
    window.localStorage.setItem(XP + key, JSON.stringify({
      v: 2,
      panels: { a: 5, "": 1, b: -1, c: 1.5, d: 1e13, ["x".repeat(129)]: 1, e: 1e12, constructor: 2 },
      spent: "7",
      owned: ["sofa", "sofa", "desk", 3, "unicorn", "piano"],
      wallsOwned: ["cream", "brick"],
      floorsOwned: "grass",
    }));
    expect(loadWallet(key)).toEqual({ v: 2, panels: { a: 5, e: 1e12, constructor: 2 }, spent: 0, owned: ["sofa", "piano"], wallsOwned: ["brick"], floorsOwned: [] });
    const summary = walletSummary(loadWallet(key)!);
    expect(summary.earned).toBe(1e12 + 7);
    expect([...summary.owned].sort()).toEqual(["brick", "chair", "cream", "desk", "oak", "piano", "plant_small", "rug_round", "sofa"]);
    expect(walletSummary(loadWallet(key)!)).toBe(summary);
  });

  it("reads only the first 120 list entries", () => {
    const owned = [...Array(120).fill("sofa"), "piano"];
    window.localStorage.setItem(XP + key, JSON.stringify({ v: 2, panels: {}, owned }));
    expect(loadWallet(key)!.owned).toEqual(["sofa"]);
  });

  it.each([
    ["version 1", JSON.stringify({ v: 1, panels: { a: 5 }, spent: 0 })],
    ["broken JSON", "{v:2"],
    ["no panels", JSON.stringify({ v: 2, spent: 1 })],
    ["401 panel keys", JSON.stringify({ v: 2, panels: Object.fromEntries(Array.from({ length: 401 }, (_, i) => [`p${i}`, 1])) })],
  ])("backs up an unreadable wallet (%s) once, then writes a fresh one", (_label, text) => {
    window.localStorage.setItem(XP + key, text);
    expect(loadWallet(key)).toBeUndefined();
    const writes: string[] = [];
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, name: string, value: string) {
      writes.push(name);
      setItem.call(this, name, value);
    });
    expect(creditCoins("terminal-1", key, earning(3))).toBe(true);
    expect(creditCoins("terminal-1", key, earning(4))).toBe(true);
    expect(writes).toEqual([BAK + key, XP + key, XP + key]);
    expect(window.localStorage.getItem(BAK + key)).toBe(text);
    expect(storedWallet(key).panels).toEqual({ "terminal-1": 4 });
  });

  it("keeps an unreadable wallet when its backup cannot be written", () => {
    window.localStorage.setItem(XP + key, "{broken");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(creditCoins("terminal-1", key, earning(3))).toBe(false);
    vi.restoreAllMocks();
    expect(window.localStorage.getItem(XP + key)).toBe("{broken");
  });

  it("folds 201 panels to 200 keeping the earned total", () => {
    const panels = Object.fromEntries(Array.from({ length: 201 }, (_, i) => [`p${i}`, i + 1]));
    window.localStorage.setItem(XP + key, JSON.stringify({ v: 2, panels, spent: 0 }));
    const wallet = loadWallet(key)!;
    expect(Object.keys(wallet.panels)).toHaveLength(200);
    expect(wallet.panels._old).toBe(1 + 2);
    expect(wallet.panels.p0).toBeUndefined();
    expect(walletSummary(wallet).earned).toBe((201 * 202) / 2);
  });

  it("credits a small folded panel beside 200 larger ones only by its increase", () => {
    const panels = Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`big${i}`, 1000 + i]));
    window.localStorage.setItem(XP + key, JSON.stringify({ v: 2, panels, spent: 0 }));
    const before = earnedOf(key);
    for (const coins of [5, 6, 7]) creditCoins("small", key, earning(coins));
    expect(earnedOf(key)).toBe(before + 7);
    expect(Object.keys(loadWallet(key)!.panels)).toHaveLength(200);
    // The memory survives a reload of the page.
    resetWalletsForTests();
    creditCoins("small", key, earning(7));
    creditCoins("small", key, earning(9));
    expect(earnedOf(key)).toBe(before + 9);
    expect(storedWallet(key).v).toBe(2);
  });

  it("keeps the fold memory to 200 panels, dropping the oldest", () => {
    window.localStorage.setItem(XP + key, JSON.stringify({ v: 2, panels: {}, folded: Object.fromEntries(Array.from({ length: 250 }, (_, i) => [`f${i}`, 1])) }));
    const folded = loadWallet(key)!.folded!;
    expect(Object.keys(folded)).toHaveLength(200);
    expect(Object.keys(folded)[0]).toBe("f50");
  });

  it("keeps a restarted panel's coins", () => {
    creditCoins("terminal-1", key, earning(50));
    resetWalletsForTests();
    expect(creditCoins("terminal-1", key, earning(2))).toBe(false);
    expect(earnedOf(key)).toBe(50);
  });

  it("reports a failing write and keeps the new wallet in the cache", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const wallet: DotWallet = { v: 2, panels: { a: 1 }, spent: 1, owned: [], wallsOwned: [], floorsOwned: [] };
    expect(saveWallet(key, wallet)).toBe(false);
    expect(loadWallet(key)).toBe(wallet);
  });

  it("reads nothing from a storage that throws", () => {
    window.localStorage.setItem(XP + key, JSON.stringify({ v: 2, panels: { a: 1 } }));
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadWallet(key)).toBeUndefined();
    expect(loadRoom(key)).toBeUndefined();
  });
});

describe("progress keys", () => {
  it("copies coins and room to a renamed panel's key only when the new key has none", () => {
    syncProgressKeys([{ id: "terminal-1", cwd: "/w", title: "Old" }]);
    creditCoins("terminal-1", "/w::old", earning(30));
    saveRoom("/w::old", defaultRoomLayout());
    window.localStorage.setItem(XP + "/w::taken", JSON.stringify({ v: 2, panels: { other: 2 } }));
    syncProgressKeys([{ id: "terminal-1", cwd: "/w", title: "New" }]);
    expect(walletFor("terminal-1")).toMatchObject({ key: "/w::new", wallet: { earned: 30 } });
    expect(loadRoom("/w::new")).toEqual(defaultRoomLayout());
    expect(window.localStorage.getItem(XP + "/w::old")).not.toBeNull();
    syncProgressKeys([{ id: "terminal-1", cwd: "/w", title: "Taken" }]);
    expect(walletSummary(loadWallet("/w::taken")!).earned).toBe(2);
  });

  it("lets two panels renamed to one key share a wallet and credits remembered statistics there", async () => {
    installFakeHost((cmd) => (cmd === "dot_profiles" ? { a: earning(10), b: earning(20) } : null));
    syncProgressKeys([{ id: "a", cwd: "/w", title: "A" }, { id: "b", cwd: "/w", title: "B" }]);
    await pollDotProfiles(["a", "b"]);
    syncProgressKeys([{ id: "a", cwd: "/w", title: "Same" }, { id: "b", cwd: "/w", title: "same" }]);
    expect(walletFor("a")!.key).toBe("/w::same");
    expect(walletFor("b")!.wallet!.earned).toBe(30);
  });

  it("knows no wallet before a panel's key is known, and a key without a wallet", () => {
    expect(walletFor("terminal-7")).toBeUndefined();
    syncProgressKeys([{ id: "terminal-7", cwd: "", title: "x" }]);
    expect(walletFor("terminal-7")).toEqual({ key: "::x" });
  });

  it("caches rooms per key and tells room listeners of a save", () => {
    expect(loadRoom("k")).toBeUndefined();
    window.localStorage.setItem("zeb-dots-room:k", JSON.stringify(defaultRoomLayout()));
    expect(loadRoom("k")).toBeUndefined();
    dropRoomCache("k");
    expect(loadRoom("k")).toEqual(defaultRoomLayout());
    const before = roomVersion();
    expect(saveRoom("k", { ...defaultRoomLayout(), wall: "brick" })).toBe(true);
    expect(roomVersion()).toBe(before + 1);
    expect(loadRoom("k")!.wall).toBe("brick");
  });
});

describe("polling", () => {
  it("keeps one request in flight for two panels and polls again every minute", async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const host = installFakeHost((cmd) => (cmd === "dot_profiles" ? new Promise((resolve) => (answer = resolve)) : null));
    const first = renderHook(() => useDotProfiles(["a"], true));
    renderHook(() => useDotProfiles(["b"], true));
    expect(host.invoke).toHaveBeenCalledTimes(1);
    expect(host.invoke).toHaveBeenLastCalledWith("dot_profiles", { ids: ["a"] });
    await act(async () => answer({ a: stats({ endTurn: 4 }) }));
    expect(first.result.current.a.level).toBe(2);
    await act(async () => {
      vi.advanceTimersByTime(POLL_INTERVAL_MS);
    });
    expect(host.invoke).toHaveBeenCalledTimes(2);
  });

  it("does not poll while hidden or outside the desktop application, and polls on visibility changes", async () => {
    vi.useFakeTimers();
    renderHook(() => useDotProfiles(["a"], true));
    const host = installFakeHost(() => ({}));
    renderHook(() => useDotProfiles(["a"], false));
    expect(host.invoke).not.toHaveBeenCalled();
    renderHook(() => useDotProfiles(["a"], true));
    await act(async () => {});
    expect(host.invoke).toHaveBeenCalledTimes(1);
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(host.invoke).toHaveBeenCalledTimes(2);
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      vi.advanceTimersByTime(POLL_INTERVAL_MS);
    });
    hidden.mockRestore();
    expect(host.invoke).toHaveBeenCalledTimes(2);
  });

  it("keeps profiles of pending entries, credits nothing for them and asks for them first next time", async () => {
    const replies = [{ a: stats({ endTurn: 16, tokens: { output: 5000 } }) }, { b: earning(9, true), a: { ...earning(50), endTurn: 0, pending: true } }];
    const host = installFakeHost((cmd) => (cmd === "dot_profiles" ? replies.shift() : null));
    syncProgressKeys([{ id: "a", cwd: "/w", title: "a" }, { id: "b", cwd: "/w", title: "b" }]);
    await pollDotProfiles(["a", "b"]);
    expect(dotProfiles().a.level).toBe(3);
    const heard = vi.fn();
    const stop = subscribeWallets(heard);
    const version = walletVersion();
    const order = await pollDotProfiles(["c", "a", "b"]);
    stop();
    expect(order).toEqual(["a", "b", "c"]);
    expect(dotProfiles().a.level).toBe(3);
    expect(dotProfiles().b).toBeUndefined();
    expect(walletFor("a")!.wallet!.earned).toBe(5);
    expect(walletFor("b")!.wallet).toBeUndefined();
    expect(walletVersion()).toBe(version);
    expect(heard).not.toHaveBeenCalled();
    expect(host.invoke).toHaveBeenCalledTimes(2);
  });

  it("changes nothing when the command fails or answers nothing, and frees the slot", async () => {
    const replies: (() => unknown)[] = [
      () => {
        throw new Error("blocked");
      },
      () => null,
      () => ({ a: stats({ endTurn: 4 }) }),
    ];
    installFakeHost(() => replies.shift()!());
    expect(await pollDotProfiles(["a"])).toBeNull();
    expect(await pollDotProfiles(["a"])).toBeNull();
    expect(dotProfiles()).toEqual({});
    await pollDotProfiles(["a"]);
    expect(dotProfiles().a.level).toBe(2);
  });

  it("drops the reply of a panel that has gone", async () => {
    installFakeHost(() => ({ a: stats({ endTurn: 4 }) }));
    await pollDotProfiles(["a"], () => false);
    expect(dotProfiles()).toEqual({});
  });
});
