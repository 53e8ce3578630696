import { beforeEach, describe, expect, it } from "vitest";
import * as prefs from "./prefs";

beforeEach(() => prefs.resetPrefsCacheForTests());

describe("normalising", () => {
  it.each([
    ["fontSize 40", { fontSize: 40 }, { fontSize: 28 }],
    ["fontSize not finite", { fontSize: Number.NaN }, { fontSize: 14 }],
    ["fontSize as text", { fontSize: "16" }, { fontSize: 14 }],
    ["uiScale 2", { uiScale: 2 }, { uiScale: 1.5 }],
    ["uiScale 0.9234", { uiScale: 0.9234 }, { uiScale: 0.92 }],
    ["colorTheme dark", { colorTheme: "dark" }, { colorTheme: "soft" }],
    ["startDir with a newline", { startDir: "/a\nb" }, { startDir: "" }],
    ["startDir trimmed and cut", { startDir: `  /${"x".repeat(2000)} ` }, { startDir: `/${"x".repeat(1023)}` }],
    ["autoCompactAt off the list", { autoCompactAt: 250000 }, { autoCompactAt: 300000 }],
    ["idleShrinkHours on the list", { idleShrinkHours: 12 }, { idleShrinkHours: 12 }],
    ["defaultView other", { defaultView: "grid" }, { defaultView: "terminal" }],
    ["a boolean as text", { keepAwake: "false" }, { keepAwake: true }],
  ])("%s", (_name, stored, expected) => {
    expect(prefs.normalizePrefs(stored)).toMatchObject(expected);
  });

  it("keeps the stored field order", () => {
    expect(Object.keys(prefs.normalizePrefs({ startDir: "/x", fontSize: 9 }))).toEqual(Object.keys(prefs.DEFAULT_PREFS));
  });
});

describe("loading and migration", () => {
  it("the first load after the marker was introduced turns automatic switching off once, even when stored as true", () => {
    localStorage.setItem(prefs.PREFS_KEY, JSON.stringify({ autoSwitchAccount: true, fontSize: 40 }));
    expect(prefs.readPrefs()).toMatchObject({ autoSwitchAccount: false, fontSize: 28 });
    expect(JSON.parse(localStorage.getItem(prefs.PREFS_KEY)!).autoSwitchAccount).toBe(false);
    expect(localStorage.getItem(prefs.AUTO_SWITCH_MARKER_KEY)).toBe("1");
    prefs.updatePrefs({ autoSwitchAccount: true });
    prefs.resetPrefsCacheForTests();
    expect(prefs.readPrefs().autoSwitchAccount).toBe(true);
  });

  it.each([
    ["12.5 is the old default", "12.5", 14],
    ["a size is clamped", "40", 28],
    ["an empty value is ignored", "", 14],
    ["a readable size is taken", "17", 17],
  ])("older font key: %s", (_name, legacy, size) => {
    localStorage.setItem(prefs.LEGACY_FONT_KEY, legacy);
    expect(prefs.readPrefs().fontSize).toBe(size);
    // Nothing was stored, so nothing is written back by the migration.
    expect(localStorage.getItem(prefs.PREFS_KEY)).toBeNull();
  });

  it("unreadable stored preferences give the defaults", () => {
    localStorage.setItem(prefs.PREFS_KEY, "{broken");
    expect(prefs.readPrefs()).toEqual(prefs.DEFAULT_PREFS);
  });

  it("an update merges, normalises, stores and tells listeners", () => {
    let calls = 0;
    prefs.subscribePrefs(() => (calls += 1));
    prefs.updatePrefs((cur) => ({ fontSize: cur.fontSize + 100 }));
    expect(prefs.readPrefs().fontSize).toBe(28);
    expect(JSON.parse(localStorage.getItem(prefs.PREFS_KEY)!).fontSize).toBe(28);
    expect(calls).toBe(1);
  });
});

describe("UI scale", () => {
  it("sets the size variables at other scales and removes them at 1", () => {
    const root = document.createElement("div");
    prefs.applyUiScale(1.1, root);
    expect(root.style.getPropertyValue("--fs-base")).toBe("16.5px");
    expect(root.style.getPropertyValue("--fs-sm")).toBe("14.3px");
    expect(root.style.getPropertyValue("--ui-scale")).toBe("1.1");
    prefs.applyUiScale(1, root);
    expect(root.style.getPropertyValue("--fs-base")).toBe("");
    expect(root.style.getPropertyValue("--ui-scale")).toBe("");
  });
});
