import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DOT_ACCESSORIES,
  DOT_COLORS,
  IDENTITY_INVALID,
  ROUTER_TITLE,
  contrastInk,
  defaultIdentity,
  dotHash,
  identityFor,
  identityVersion,
  loadIdentity,
  presetLookFor,
  saveIdentity,
  subscribeIdentity,
  validateIdentity,
} from "./identity";

const KEY = "zeb-dots-identity:";
const store = (id: string, value: unknown) => window.localStorage.setItem(KEY + id, JSON.stringify(value));

beforeEach(() => window.localStorage.clear());
afterEach(() => window.localStorage.clear());

describe("default identity", () => {
  it("hashes terminal-1 as FNV-1a and derives its looks from the hash", () => {
    expect(dotHash("terminal-1")).toBe(3227438271);
    expect(defaultIdentity("terminal-1")).toEqual({ name: "하루", color: "#e5484d", shape: "capsule", acc: "ribbon" });
  });

  it("hashes UTF-16 code units, not bytes", () => {
    // one code unit 0xAC00: ((0x811c9dc5 ^ 0xac00) * 0x01000193) mod 2^32
    const expected = Number((BigInt((0x811c9dc5 ^ 0xac00) >>> 0) * 0x01000193n) % 2n ** 32n);
    expect(dotHash("가")).toBe(expected);
  });

  it("never picks the last eleven colours or the accessory none, and ignores folder and title", () => {
    for (let i = 0; i < 300; i += 1) {
      const id = `terminal-${i}`;
      const identity = defaultIdentity(id, "", "/some/where");
      expect(DOT_COLORS.slice(0, 8)).toContain(identity.color);
      expect(identity.acc).not.toBe("none");
      expect(defaultIdentity(id, "plain title", "/other")).toEqual(identity);
    }
  });

  it("gives the router its preset and the name 코르", () => {
    const router = defaultIdentity("korvanetor", ROUTER_TITLE);
    expect(router.name).toBe("코르");
    expect(router.look).toBeDefined();
    expect(presetLookFor("", ROUTER_TITLE)).toMatchObject({ look: router.look, color: router.color, shape: router.shape });
  });

  it("makes ZEB korv main an assistant wearing the router's preset as a capsule", () => {
    const identity = defaultIdentity("terminal-9", "ZEB korv main");
    const router = presetLookFor("", ROUTER_TITLE)!;
    expect(identity).toEqual({ name: "비서", color: router.color, shape: "capsule", acc: router.acc, look: router.look });
  });

  it.each([
    ["/home/me/zeb-korvane", "", "builder"],
    ["C:\\src\\Zeb_Korvane", "", "builder"],
    ["/w/zeb korvane/.claude/worktrees/feature-x", "", "builder"],
    ["/w/unknown", "zeb notes", "scholar"],
    ["/w/unknown", "nothing", undefined],
  ])("preset of folder %s and title %s", (folder, title, look) => {
    expect(presetLookFor(folder, title)?.look).toBe(look);
  });
});

describe("validateIdentity", () => {
  const good = { name: "  모리  ", color: "#2f7bff", shape: "star", acc: "none" };
  it.each([
    ["a valid record, name trimmed", good, { name: "모리", color: "#2f7bff", shape: "star", acc: "none" }],
    ["an unknown look is dropped only", { ...good, look: "pirate" }, { name: "모리", color: "#2f7bff", shape: "star", acc: "none" }],
    ["a known look is kept", { ...good, look: "builder" }, { name: "모리", color: "#2f7bff", shape: "star", acc: "none", look: "builder" }],
    ["a 24-unit name", { ...good, name: "x".repeat(24) }, { ...good, name: "x".repeat(24) }],
    ["a 25-unit name", { ...good, name: "x".repeat(25) }, undefined],
    ["a name with a tab", { ...good, name: "모\t리" }, undefined],
    ["a name with DEL", { ...good, name: "모\u007f리" }, undefined],
    ["a blank name", { ...good, name: "   " }, undefined],
    ["an upper-case colour", { ...good, color: "#2F7BFF" }, undefined],
    ["an unknown shape", { ...good, shape: "blob" }, undefined],
    ["an unknown accessory", { ...good, acc: "crown" }, undefined],
    ["an array", [good], undefined],
    ["null", null, undefined],
  ])("%s", (_label, value, expected) => {
    expect(validateIdentity(value)).toEqual(expected);
  });
});

describe("loading and showing", () => {
  const look = { name: "보리", color: "#454451", shape: "ghost", acc: "cap" } as const;

  it("shows a non-blank title as the name whatever the override holds", () => {
    store("terminal-1", { ...look, v: 2 });
    expect(identityFor("terminal-1", "  api server ").name).toBe("api server");
    expect(identityFor("terminal-1", "   ")).toEqual(look);
  });

  it("falls back to the default for a 25-unit or tabbed stored name", () => {
    store("terminal-1", { ...look, name: "y".repeat(25), v: 2 });
    expect(loadIdentity("terminal-1", "")).toEqual(defaultIdentity("terminal-1"));
    store("terminal-1", { ...look, name: "a\tb", v: 2 });
    expect(loadIdentity("terminal-1", "")).toEqual(defaultIdentity("terminal-1"));
  });

  it("lets a version-2 override beat a preset and a preset beat older looks, keeping the name", () => {
    const folder = "/w/zeb-korvane";
    store("terminal-1", { ...look, v: 2 });
    expect(loadIdentity("terminal-1", "", folder)).toEqual(look);
    store("terminal-1", { ...look, v: 1 });
    expect(loadIdentity("terminal-1", "", folder)).toEqual({ ...defaultIdentity("terminal-1", "", folder), name: "보리" });
    store("terminal-1", look);
    expect(loadIdentity("terminal-1", "", "/w/plain")).toEqual(look);
  });

  it("keeps colour, shape and accessory of an override with an unknown look", () => {
    store("terminal-1", { ...look, look: "pirate", v: 2 });
    expect(loadIdentity("terminal-1", "")).toEqual(look);
  });

  it.each(["not json", "null", "[]", '"text"'])("reads the default from a stored %s", (text) => {
    window.localStorage.setItem(KEY + "terminal-1", text);
    expect(loadIdentity("terminal-1", "")).toEqual(defaultIdentity("terminal-1"));
  });

  it("reads the default when storage throws", () => {
    store("terminal-1", { ...look, v: 2 });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadIdentity("terminal-1", "")).toEqual(defaultIdentity("terminal-1"));
  });
});

describe("saving", () => {
  it("stores the looks with v 2 under the hash name and tells listeners", () => {
    const heard = vi.fn();
    const stop = subscribeIdentity(heard);
    const before = identityVersion();
    saveIdentity("korvanetor", { name: "ignored", color: "#a44f9e", shape: "tri", acc: "halo", look: "builder" });
    stop();
    expect(JSON.parse(window.localStorage.getItem(KEY + "korvanetor")!)).toEqual({
      name: defaultIdentity("korvanetor").name,
      color: "#a44f9e",
      shape: "tri",
      acc: "halo",
      look: "builder",
      v: 2,
    });
    expect(identityVersion()).toBe(before + 1);
    expect(heard).toHaveBeenCalledTimes(1);
    // The router's title does not lend its name 코르 to the saved record.
    expect(identityFor("korvanetor", "").name).not.toBe("코르");
  });

  it("keeps a stored name", () => {
    store("terminal-2", { name: "두부", color: "#2f7bff", shape: "star", acc: "cap", v: 2 });
    saveIdentity("terminal-2", { name: "new", color: "#3dbe4b", shape: "star", acc: "cap" });
    expect(loadIdentity("terminal-2", "").name).toBe("두부");
  });

  it("refuses an invalid identity and a failing write without touching storage or the counter", () => {
    const before = identityVersion();
    expect(() => saveIdentity("terminal-3", { name: "x", color: "#123456" as never, shape: "star", acc: "cap" })).toThrow(IDENTITY_INVALID);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota exceeded");
    });
    expect(() => saveIdentity("terminal-3", { name: "x", color: "#3dbe4b", shape: "star", acc: "cap" })).toThrow("quota exceeded");
    expect(window.localStorage.getItem(KEY + "terminal-3")).toBeNull();
    expect(identityVersion()).toBe(before);
  });
});

describe("contrastInk", () => {
  it("gives white ink on exactly five colours", () => {
    const white = DOT_COLORS.filter((c) => contrastInk(c) === "#ffffff");
    expect([...white].sort()).toEqual(["#243653", "#454451", "#8d354b", "#956447", "#a44f9e"]);
  });

  it("knows every accessory the user may choose", () => {
    expect(DOT_ACCESSORIES[7]).toBe("none");
  });
});
