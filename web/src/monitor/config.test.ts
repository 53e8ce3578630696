import { describe, expect, it } from "vitest";
import { cleanConfig, defaultConfig, mergeDefaults, normaliseConfig, readViewMode, VIEW_KEY } from "./config";
import { WIDGET_IDS } from "./types";

describe("normaliseConfig", () => {
  it("keeps the first of a repeated widget and appends the missing ones in the default order", () => {
    const c = normaliseConfig({
      widgets: [
        { id: "memory", size: 1, hidden: true },
        { id: "health", size: 2 },
        { id: "memory", size: 2 },
        { id: "bogus", size: 2 },
        { id: "tls", size: "2", hidden: "yes" },
      ],
    });
    expect(c.widgets.slice(0, 3)).toEqual([
      { id: "memory", size: 1, hidden: true },
      { id: "health", size: 2, hidden: false },
      { id: "tls", size: 1, hidden: false },
    ]);
    expect(c.widgets.map((w) => w.id)).toEqual(["memory", "health", "tls", "lightsail", "servers", "containers", "supabase", "cost", "audit"]);
    expect(c.widgets.find((w) => w.id === "cost")).toEqual({ id: "cost", size: 1, hidden: false });
    expect(c.widgets.find((w) => w.id === "servers")?.size).toBe(2);
  });

  it.each([
    ["a text", "12", 200],
    ["infinity", Infinity, 200],
    ["not a number", NaN, 200],
    ["null", null, 200],
    ["a number", 512, 512],
    ["a fraction (left to the validator)", 12.5, 12.5],
  ])("a memAvailMb threshold that is %s gives %s", (_name, value, expected) => {
    expect(normaliseConfig({ thresholds: { memAvailMb: value } }).thresholds.memAvailMb).toBe(expected);
  });

  it("reads alert items as on unless exactly false and the switches as off unless exactly true", () => {
    const c = normaliseConfig({ enabled: "true", alerts: { enabled: 1, items: { tls: false, cost: 0, audit: null } }, orphanCleanup: 0 });
    expect(c.enabled).toBe(false);
    expect(c.alerts.enabled).toBe(false);
    expect(c.alerts.items.tls).toBe(false);
    expect(c.alerts.items.cost).toBe(true);
    expect(c.alerts.items.audit).toBe(true);
    expect(Object.keys(c.alerts.items)).toEqual([...WIDGET_IDS]);
    expect(c.orphanCleanup).toBe(true);
    expect(normaliseConfig({ orphanCleanup: false }).orphanCleanup).toBe(false);
    expect(normaliseConfig({ enabled: true, alerts: { enabled: true } })).toMatchObject({ enabled: true, alerts: { enabled: true } });
  });

  it("turns target fields into text, a blank key into null, and anything else into the defaults", () => {
    const c = normaliseConfig({
      targets: {
        servers: [{ label: "web", host: 7, key: "" }, { label: null, key: "id_ed25519" }, "junk"],
        urls: "nope",
        tls: [{ host: "a.example.com", extra: 1 }],
      },
    });
    expect(c.targets.servers).toEqual([
      { label: "web", host: "7", key: null },
      { label: "", host: "", key: "id_ed25519" },
      { label: "", host: "", key: null },
    ]);
    expect(c.targets.urls).toEqual([]);
    expect(c.targets.tls).toEqual([{ host: "a.example.com" }]);
    for (const v of [null, 3, "x", [1]]) expect(normaliseConfig(v)).toEqual(defaultConfig());
  });
});

describe("mergeDefaults", () => {
  it("takes the monitoring fields from the defaults and keeps the layout and clean-up switch", () => {
    const current = normaliseConfig({ widgets: [{ id: "memory", size: 2, hidden: true }], orphanCleanup: false, thresholds: { diskPct: 70 } });
    const defaults = normaliseConfig({
      enabled: true,
      orphanCleanup: true,
      widgets: [{ id: "tls" }],
      targets: { tls: [{ host: "a.example.com" }] },
      thresholds: { diskPct: 90 },
      alerts: { enabled: true, items: { cost: false } },
    });
    const merged = mergeDefaults(current, defaults);
    expect(merged.widgets).toEqual(current.widgets);
    expect(merged.orphanCleanup).toBe(false);
    expect(merged.enabled).toBe(true);
    expect(merged.targets.tls).toEqual([{ host: "a.example.com" }]);
    expect(merged.thresholds.diskPct).toBe(90);
    expect(merged.alerts.items.cost).toBe(false);
    merged.targets.tls[0].host = "changed";
    expect(defaults.targets.tls[0].host).toBe("a.example.com");
  });
});

describe("cleanConfig", () => {
  it("trims fields, drops wholly blank rows and makes an empty key null", () => {
    const c = defaultConfig();
    c.targets.servers = [
      { label: " web ", host: " root@1.2.3.4 ", key: "  " },
      { label: " ", host: "", key: null },
    ];
    c.targets.urls = [{ label: "", url: "   " }];
    const out = cleanConfig(c);
    expect(out.targets.servers).toEqual([{ label: "web", host: "root@1.2.3.4", key: null }]);
    expect(out.targets.urls).toEqual([]);
    expect(c.targets.servers).toHaveLength(2);
  });
});

describe("view mode", () => {
  it.each([
    ["widget", "widget"],
    ["service", "service"],
    ["grid", "service"],
    ["Widget", "service"],
    [null, "service"],
  ])("a stored %s opens the %s view", (stored, expected) => {
    if (stored === null) window.localStorage.removeItem(VIEW_KEY);
    else window.localStorage.setItem(VIEW_KEY, stored);
    expect(readViewMode()).toBe(expected);
  });
});
