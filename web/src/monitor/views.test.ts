import { describe, expect, it } from "vitest";
import { DONUT_CIRCUMFERENCE, barFill, donutArcs, sparklinePoints } from "./charts";
import { defaultConfig, normaliseConfig } from "./config";
import { codeKey, formatAge, formatNumber, formatUsd } from "./format";
import { serviceGroups, wholeWord } from "./grouping";
import { chipSummary, keyFigures, levelCounts, widgetCounts } from "./overview";
import { sortItems, worstLevel } from "./records";
import { fact, item, snapshot, textFact, widget } from "./testData";

const sites = (urls: Array<[string, string]>) => normaliseConfig({ targets: { urls: urls.map(([label, url]) => ({ label, url })) } });

describe("service grouping", () => {
  it("puts a server labelled shop-db under the site shop as a whole word", () => {
    const config = sites([["shop", "https://shop.example-host.com/"]]);
    const snap = snapshot([widget("servers", [item("s:shop-db", "shop-db")]), widget("containers", [item("c:misc|x", "unrelated")])]);
    const groups = serviceGroups(config, snap);
    expect(groups.map((g) => g.name)).toEqual(["shop", null]);
    expect(groups[0].sections).toEqual([{ widget: "servers", items: [expect.objectContaining({ id: "s:shop-db" })] }]);
    expect(groups[1].sections[0].items[0].label).toBe("unrelated");
  });

  it.each([
    ["a 2-character name", "db", "db-main", false],
    ["a name inside a longer word", "shop", "workshop", false],
    ["a Hangul neighbour", "shop", "shop가게", false],
    ["a hyphen neighbour", "shop", "shop-api", true],
    ["a Hangul service name", "가게", "새 가게 서버", false],
    ["a 3-character Hangul name", "주문앱", "주문앱 서버", true],
  ])("%s", (_name, service, label, joined) => {
    const config = sites([[service, "https://x.example.com/"]]);
    const groups = serviceGroups(config, snapshot([widget("servers", [item("s:1", label)])]));
    expect(groups[0].count).toBe(joined ? 1 : 0);
  });

  it("matches health items by name, then items by host, and picks the longest name", () => {
    const config = sites([
      ["Shop", "https://a.example.com/"],
      ["shop api", "https://api.example.com/"],
      ["Shop", "https://b.example.com/"],
    ]);
    const snap = snapshot([
      widget("health", [item("h:0", "shop", "warn")]),
      widget("tls", [item("t:b.example.com", "b.example.com", "danger")]),
      widget("containers", [item("c:x", "the shop api worker")]),
      widget("cost", [item("month", "AWS")]),
    ]);
    const [first, second, shared] = serviceGroups(config, snap);
    expect(first).toMatchObject({ name: "Shop", level: "danger", count: 2 });
    expect(first.sections.map((s) => s.widget)).toEqual(["health", "tls"]);
    expect(second).toMatchObject({ name: "shop api", level: "normal", count: 1 });
    expect(shared).toMatchObject({ name: null, count: 1 });
  });

  it("lists services without items as unknown before normal and hides an empty shared group", () => {
    const config = sites([
      ["beta", "https://beta.example.com/"],
      ["alpha", "https://alpha.example.com/"],
      ["gamma", "https://gamma.example.com/"],
    ]);
    const snap = snapshot([widget("health", [item("h:0", "gamma")])]);
    expect(serviceGroups(config, snap).map((g) => [g.name, g.level])).toEqual([
      ["alpha", "unknown"],
      ["beta", "unknown"],
      ["gamma", "normal"],
    ]);
  });

  it("skips hidden widgets", () => {
    const config = sites([["shop", "https://shop.example.com/"]]);
    config.widgets.find((w) => w.id === "servers")!.hidden = true;
    expect(serviceGroups(config, snapshot([widget("servers", [item("s:shop", "shop")])]))[0].count).toBe(0);
  });

  it("wholeWord looks at every occurrence", () => {
    expect(wholeWord("shops shop", "shop")).toBe(true);
  });
});

describe("charts", () => {
  it.each([
    [[1], null],
    [[0, 0], "0.0,15.0 56.0,15.0"],
    [[2, 4, -1], "0.0,8.0 28.0,1.0 56.0,15.0"],
    [[10, null, 5], "0.0,1.0 28.0,15.0 56.0,8.0"],
  ])("sparkline of %j", (series, expected) => {
    expect(sparklinePoints(series)).toBe(expected);
  });

  it("draws one arc per level with a gap between arcs, starting at the top", () => {
    const c = DONUT_CIRCUMFERENCE;
    const gap = 0.012 * c;
    const arcs = donutArcs({ danger: 1, warn: 0, normal: 3, unknown: 0 });
    expect(arcs.map((a) => a.level)).toEqual(["danger", "normal"]);
    expect(arcs[0].length).toBeCloseTo(c / 4 - gap);
    expect(arcs[0].start).toBeCloseTo(gap / 2);
    expect(arcs[1].length).toBeCloseTo((3 * c) / 4 - gap);
    expect(arcs[1].start).toBeCloseTo(c / 4 + gap / 2);
    expect(donutArcs({ danger: 0, warn: 0, normal: 5, unknown: 0 })).toEqual([{ level: "normal", length: c, start: 0 }]);
    expect(donutArcs({ danger: 0, warn: 0, normal: 0, unknown: 0 })).toEqual([]);
  });

  it.each([
    [null, 0],
    [0, 2],
    [1, 2],
    [50, 50],
    [150, 100],
  ])("a bar of %s %% fills %s %%", (p, fill) => {
    expect(barFill(p)).toBe(fill);
  });
});

describe("formats", () => {
  const tf = (key: string, v: Record<string, string | number>) => `${key}:${v.n ?? ""}`;
  it.each([
    [1234.5, 0, "1,235"],
    [-2.5, 0, "-3"],
    [1234.56, 1, "1,234.6"],
    [12.0, 1, "12"],
    [0.04, 1, "0"],
    [null, 1, "—"],
    [NaN, 0, "—"],
  ])("formatNumber(%s, %s) → %s", (v, d, out) => {
    expect(formatNumber(v, d)).toBe(out);
  });

  it.each([
    [0.5, "monitor_age_recent:"],
    [1, "monitor_age_hours:1"],
    [47.4, "monitor_age_hours:47"],
    [48, "monitor_age_days:2"],
    [84, "monitor_age_days:4"],
  ])("formatAge(%s) → %s", (h, out) => {
    expect(formatAge(h, tf)).toBe(out);
  });

  it("writes dollars with two places and maps codes to sentences", () => {
    expect(formatUsd(1234.5)).toBe("$1,234.50");
    expect(codeKey("no_tool")).toBe("monitor_code_no_tool");
    expect(codeKey("unknown")).toBe("monitor_code_unknown");
    expect(codeKey(null)).toBe("monitor_code_unknown");
  });
});

describe("levels", () => {
  it("rolls up with unknown the least severe and sorts items worst first", () => {
    expect(worstLevel([])).toBe("unknown");
    expect(worstLevel(["unknown", "normal"])).toBe("normal");
    expect(worstLevel(["warn", "danger", "normal"])).toBe("danger");
    const items = [item("a", "a", "normal"), item("b", "b", "unknown"), item("c", "c", "danger"), item("d", "d", "normal")];
    expect(sortItems(items).map((i) => i.id)).toEqual(["c", "b", "a", "d"]);
  });
});

describe("overview", () => {
  it("counts one unknown for a failed widget and only the system and summary items of memory and audit", () => {
    const snap = snapshot([
      widget("health", [item("h:0", "a", "danger", [], "error")], { state: "error", code: "http", level: "unknown" }),
      widget("servers", [item("s:a", "a", "warn"), item("s:b", "b", "danger", [], "unknown")]),
      widget("memory", [item("system", "Mac", "normal"), item("cat:claude", "c", "danger")]),
      widget("audit", [item("summary", "audit", "warn"), item("fail:1", "x", "danger")]),
      widget("tls", []),
    ]);
    expect(levelCounts(defaultConfig(), snap)).toEqual({ danger: 0, warn: 2, normal: 1, unknown: 2 });
    expect(widgetCounts(defaultConfig(), snap)).toEqual({ danger: 3, warn: 0, normal: 0, unknown: 1 });
  });

  it("works out the key figures from visible widgets in state ok", () => {
    const snap = snapshot([
      widget("health", [
        item("h:0", "a", "normal", [fact("status", 200), fact("ms", 100)]),
        item("h:1", "b", "danger", [fact("status", 503, "danger"), fact("ms", 301)]),
        item("h:2", "c", "unknown", [], "unknown", "timeout"),
      ]),
      widget("tls", [item("t:0", "late", "normal", [fact("daysLeft", 40)]), item("t:1", "gone", "danger", [fact("daysLeft", -3, "danger")])]),
      widget("containers", [item("c:0", "web", "normal", [textFact("state", "running")]), item("c:1", "job", "warn", [textFact("state", "exited", "warn")])]),
      widget("cost", [item("month", "AWS", "normal", [fact("monthUsd", 1234.5), textFact("since", "2026-12-01")])]),
    ]);
    expect(keyFigures(defaultConfig(), snap)).toEqual([
      { kind: "health", up: 1, total: 3, level: "danger", avgMs: 200.5 },
      { kind: "tls", days: -3, label: "gone", level: "danger" },
      { kind: "containers", running: 1, total: 2, level: "warn" },
      { kind: "cost", usd: 1234.5, since: "2026-12-01", level: "normal" },
    ]);
  });

  it("shows the header chip only for an enabled, configured snapshot with something to show", () => {
    const ws = [widget("health", [item("h", "a", "danger")]), widget("tls", [item("t", "b", "warn")]), widget("cost", [])];
    expect(chipSummary(snapshot(ws))).toEqual({ level: "danger", danger: 1, warn: 1, total: 2 });
    expect(chipSummary(snapshot(ws, { enabled: false }))).toBeNull();
    expect(chipSummary(snapshot(ws, { configured: false }))).toBeNull();
    expect(chipSummary(snapshot([widget("cost", [])]))).toBeNull();
    expect(chipSummary(null)).toBeNull();
  });
});
