import { describe, expect, it } from "vitest";
import { defaultConfig } from "./config";
import type { PanelConfig } from "./types";
import { publicHost, refusedPathError, validateConfig } from "./validate";

function withTargets(patch: Partial<PanelConfig["targets"]>): PanelConfig {
  const c = defaultConfig();
  c.targets = { ...c.targets, ...patch };
  return c;
}

const server = (host: string, key: string | null = null) => withTargets({ servers: [{ label: "web", host, key }] });
const url = (address: string) => withTargets({ urls: [{ label: "shop", url: address }] });

describe("validateConfig", () => {
  it.each([
    ["user@IPv4 host", server("deploy@203.0.113.7"), {}],
    ["plain host name", server("web-1.example.com"), {}],
    ["host starting with a hyphen", server("-bad.example.com"), { "servers.0.host": { key: "monitor_err_host" } }],
    ["host with ..", server("a..example.com"), { "servers.0.host": { key: "monitor_err_host" } }],
    ["user starting with a digit", server("1root@example.com"), { "servers.0.host": { key: "monitor_err_host" } }],
    ["key with ..", server("example.com", "a..b"), { "servers.0.key": { key: "monitor_err_key" } }],
    ["key with a slash", server("example.com", "keys/id"), { "servers.0.key": { key: "monitor_err_key" } }],
    ["good key", server("example.com", "id_ed25519"), {}],
    ["https address", url("https://shop.example.com/health"), {}],
    ["port 443", url("https://shop.example.com:443/"), {}],
    ["port 8443", url("https://shop.example.com:8443/"), { "urls.0.url": { key: "monitor_err_url" } }],
    ["10.x host", url("https://10.1.2.3/"), { "urls.0.url": { key: "monitor_err_url" } }],
    ["host without a dot", url("https://intranet/"), { "urls.0.url": { key: "monitor_err_url" } }],
    ["http scheme", url("http://shop.example.com/"), { "urls.0.url": { key: "monitor_err_url" } }],
    ["user name in the address", url("https://me@shop.example.com/"), { "urls.0.url": { key: "monitor_err_url" } }],
    [".local name", url("https://printer.local/"), { "urls.0.url": { key: "monitor_err_url" } }],
    ["space inside", url("https://shop.example.com/a b"), { "urls.0.url": { key: "monitor_err_url" } }],
    ["public IPv6", url("https://[2001:db8::1]/"), {}],
    ["link-local IPv6", url("https://[fe80::1]/"), { "urls.0.url": { key: "monitor_err_url" } }],
    ["lightsail name starting with a hyphen", withTargets({ lightsail: [{ name: "-web" }] }), { "lightsail.0.name": { key: "monitor_err_name" } }],
    ["supabase ref with an underscore", withTargets({ supabase: [{ label: "db", ref: "ab_cd" }] }), { "supabase.0.ref": { key: "monitor_err_ref" } }],
    ["label of 41 characters", withTargets({ urls: [{ label: "가".repeat(41), url: "https://a.example.com" }] }), { "urls.0.label": { key: "monitor_err_label" } }],
    ["label of 40 Hangul characters", withTargets({ urls: [{ label: "가".repeat(40), url: "https://a.example.com" }] }), {}],
    ["label with a tab", withTargets({ supabase: [{ label: "a\tb", ref: "abc" }] }), { "supabase.0.label": { key: "monitor_err_label" } }],
    ["tls host that is private", withTargets({ tls: [{ host: "192.168.1.1" }] }), { "tls.0.host": { key: "monitor_err_tls" } }],
    ["tls host", withTargets({ tls: [{ host: "shop.example.com" }] }), {}],
  ])("%s", (_name, config, expected) => {
    expect(validateConfig(config)).toEqual(expected);
  });

  it("marks the 13th row of a group on the group's count", () => {
    const twelve = Array.from({ length: 12 }, (_, i) => ({ host: `h${i}.example.com` }));
    expect(validateConfig(withTargets({ tls: twelve }))).toEqual({});
    expect(validateConfig(withTargets({ tls: [...twelve, { host: "h12.example.com" }] }))).toEqual({ "tls.count": { key: "monitor_err_count", values: { max: 12 } } });
  });

  it.each([
    ["an emptied field", "memAvailMb", NaN, { min: 16, max: 1_000_000 }],
    ["a field read back as null", "diskPct", null, { min: 1, max: 100 }],
    ["a fraction", "responseMs", 100.5, { min: 50, max: 60_000 }],
    ["below the minimum", "memPressure", 1, { min: 2, max: 4 }],
    ["above the maximum", "tlsDays", 366, { min: 1, max: 365 }],
  ])("a threshold with %s fails with its row's bounds", (_name, key, value, bounds) => {
    const c = defaultConfig();
    (c.thresholds as Record<string, unknown>)[key] = value;
    expect(validateConfig(c)).toEqual({ [`thresholds.${key}`]: { key: "monitor_err_num", values: bounds } });
  });

  it("accepts the defaults", () => {
    expect(validateConfig(defaultConfig())).toEqual({});
  });
});

describe("publicHost", () => {
  it.each([
    ["8.8.8.8", true],
    ["172.15.0.1", true],
    ["172.16.0.1", false],
    ["100.64.0.1", false],
    ["169.254.1.1", false],
    ["224.0.0.1", false],
    ["127.0.0.1", false],
    ["localhost", false],
    ["api.localhost", false],
    ["db.internal", false],
    ["example.com", true],
    ["[3fff::1]", true],
    ["[::1]", false],
  ])("%s → %s", (host, expected) => {
    expect(publicHost(host)).toBe(expected);
  });
});

describe("refusedPathError", () => {
  it.each([
    ["tls.0.host", "monitor_err_tls"],
    ["servers.0.host", "monitor_err_host"],
    ["servers.2.key", "monitor_err_key"],
    ["urls.1.url", "monitor_err_url"],
    ["urls.1.label", "monitor_err_label"],
    ["lightsail.0.name", "monitor_err_name"],
    ["supabase.0.ref", "monitor_err_ref"],
    ["targets.count", "monitor_err_count"],
    ["thresholds.diskPct", "monitor_err_num"],
    ["storage", "monitor_err_shell"],
    ["invalid", "monitor_err_shell"],
  ])("%s → %s", (path, key) => {
    expect(refusedPathError(path).key).toBe(key);
  });

  it("gives a refused threshold its row's bounds", () => {
    expect(refusedPathError("thresholds.diskPct").values).toEqual({ min: 1, max: 100 });
  });
});
