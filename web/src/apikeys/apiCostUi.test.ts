process.env.TZ = "Asia/Seoul";

import { describe, expect, it } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import {
  ADMIN_KEY_COMMANDS,
  canSwitchKey,
  changePercent,
  formatClock,
  formatCount,
  formatUsd,
  levelOf,
  providerDisplayState,
  saveSpendSettings,
  setKeyActive,
  sparklinePoints,
} from "./apiCostUi";
import { bindSlugOf, formOf, parseBudget, withBinding, withService } from "./spendEdit";
import type { ProviderView, SpendSettings } from "./types";

describe("formatUsd", () => {
  it.each([
    [1234567.891, "$1,234,567.89"],
    [1234.5, "$1,234.50"],
    [0, "$0.00"],
    [-0.004, "$0.00"],
    [-0.005, "-$0.01"],
    [-1234.5, "-$1,234.50"],
    [999.999, "$1,000.00"],
    [Number.NaN, "$0.00"],
    [Number.POSITIVE_INFINITY, "$0.00"],
    [null, "$0.00"],
  ])("%s → %s", (x, text) => {
    expect(formatUsd(x)).toBe(text);
  });
});

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [1560, "1.6K"],
    [999_999, "1000.0K"],
    [1_000_000, "1.0M"],
    [12_345_678, "12.3M"],
  ])("%s → %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe("levelOf", () => {
  it.each([
    [null, "ok"],
    [Number.NaN, "ok"],
    [79.99, "ok"],
    [80, "warn"],
    [99.99, "warn"],
    [100, "over"],
    [100.5, "over"],
  ])("%s → %s", (pct, level) => {
    expect(levelOf(pct)).toBe(level);
  });
});

describe("formatClock", () => {
  it("shows local hours and minutes, a dash without a time", () => {
    // 2026-12-13 00:05 UTC is 09:05 in Seoul.
    expect(formatClock(Date.UTC(2026, 11, 13, 0, 5) / 1000)).toBe("09:05");
    expect(formatClock(null)).toBe("—");
  });
});

describe("providerDisplayState", () => {
  const p = (state: string, delayed = false): ProviderView => ({ id: "x", state, lastSuccess: null, error: null, delayed });
  it.each([
    [undefined, "none"],
    [p("notConnected", true), "notConnected"],
    [p("failed", true), "failed"],
    [p("delayed"), "delayed"],
    [p("ok", true), "delayed"],
    [p("ok"), "none"],
  ])("%j → %s", (entry, shown) => {
    expect(providerDisplayState(entry)).toBe(shown);
  });
});

describe("sparklinePoints", () => {
  it.each([
    { values: [], out: "" },
    { values: [5], out: "0.0,1.0" },
    { values: [0, 0, 0], out: "0.0,15.0 28.0,15.0 56.0,15.0" },
    // The largest value touches the top inner line, zero the bottom one; a
    // negative value is drawn as zero.
    { values: [0, 10, 5, -3], out: "0.0,15.0 18.7,1.0 37.3,8.0 56.0,15.0" },
    { values: [null, 2], out: "0.0,15.0 56.0,1.0" },
  ])("$values", ({ values, out }) => {
    expect(sparklinePoints(values, 56, 16)).toBe(out);
  });
});

describe("changePercent", () => {
  it.each([
    [150, 100, 50],
    [50, 100, -50],
    [100, 300, -67],
    [10, 0, null],
    [0, 0, null],
    [10, -5, null],
    [10, null, null],
  ])("%s against %s → %s", (current, previous, pct) => {
    expect(changePercent(current, previous)).toBe(pct);
  });
});

describe("keys that can be switched", () => {
  it("allows Anthropic only", () => {
    expect(["anthropic", "openai", "gemini", ""].map(canSwitchKey)).toEqual([true, false, false, false]);
  });
});

describe("admin key commands", () => {
  it("store the key under the organisation account the back end looks under first", () => {
    expect(ADMIN_KEY_COMMANDS.anthropic).toBe(
      "secret-tool store --label=anthropic-admin service anthropic-admin account zebworks",
    );
    expect(ADMIN_KEY_COMMANDS.openai).toBe("secret-tool store --label=openai-admin service openai-admin account zebworks");
  });
});

describe("command wrappers", () => {
  it("send only services and mapping, and always a confirmed Anthropic switch", async () => {
    const host = installFakeHost(() => ({ ok: true }));
    const settings: SpendSettings = { services: {}, mapping: {}, alertsSent: { "a|2026-12|80": 1 } };
    await saveSpendSettings(settings);
    await setKeyActive("key_1", false);
    expect(host.invoke.mock.calls).toEqual([
      ["api_cost_settings_set", { settings: { services: {}, mapping: {} } }],
      ["api_cost_key_set_status", { provider: "anthropic", keyId: "key_1", active: false, confirmed: true }],
    ]);
  });
});

describe("budget field", () => {
  it.each([
    ["", null],
    ["  ", null],
    ["0", 0],
    ["50", 50],
    [" 12.5 ", 12.5],
    ["1000000", 1_000_000],
    ["1000000.5", undefined],
    ["-1", undefined],
    ["abc", undefined],
    ["1e3", undefined],
    ["0x10", undefined],
    ["Infinity", undefined],
  ])("%j → %s", (text, budget) => {
    expect(parseBudget(text)).toBe(budget);
  });
});

describe("bind field", () => {
  it.each([
    ["Shop-App ", "shop-app"],
    ["a", "a"],
    ["9lives", "9lives"],
    ["a".repeat(40), "a".repeat(40)],
    ["a".repeat(41), null],
    ["shop_app", null],
    ["-shop", null],
    ["", null],
    ["   ", null],
    ["shop app", null],
  ])("%j → %s", (text, slug) => {
    expect(bindSlugOf(text)).toBe(slug);
  });
});

describe("settings changes keep what is stored", () => {
  const loaded: SpendSettings = {
    services: { shop: { monthlyBudgetUsd: 50, notify: true, autoDisable: true }, blog: { monthlyBudgetUsd: null, notify: false, autoDisable: false } },
    mapping: { shop: { anthropic: "wrk_1", openai: null, gemini: "g" } },
    alertsSent: {},
  };

  it("replaces one service's entry and keeps the others and the mapping", () => {
    expect(withService(loaded, "shop", { budget: "", notify: false, autoDisable: false })).toEqual({
      services: { ...loaded.services, shop: { monthlyBudgetUsd: null, notify: false, autoDisable: false } },
      mapping: loaded.mapping,
    });
    expect(withService(loaded, "shop", { budget: "x", notify: false, autoDisable: false })).toBeNull();
  });

  it("binds a scope to a new service with default settings, and to a known one without touching its settings", () => {
    expect(withBinding(loaded, "news", "openai", "proj_9")).toEqual({
      services: { ...loaded.services, news: { monthlyBudgetUsd: null, notify: true, autoDisable: false } },
      mapping: { ...loaded.mapping, news: { openai: "proj_9" } },
    });
    expect(withBinding(loaded, "shop", "openai", "proj_9")).toEqual({
      services: loaded.services,
      mapping: { shop: { anthropic: "wrk_1", openai: "proj_9", gemini: "g" } },
    });
  });

  it("starts a form from the saved entry, else from the view's row", () => {
    const row = { budgetUsd: 7, notify: false, autoDisable: true } as never;
    expect(formOf("blog", loaded, row)).toEqual({ budget: "", notify: false, autoDisable: false });
    expect(formOf("news", loaded, row)).toEqual({ budget: "7", notify: false, autoDisable: true });
    expect(formOf("news", null, undefined)).toEqual({ budget: "", notify: true, autoDisable: false });
  });
});
