import { describe, expect, it } from "vitest";
import { companions } from "@/i18n/dict/companions";
import type { OfficeMember } from "../officeMember";
import { StayTracker, statusRows, stayText, toolName } from "./status";

describe("stay texts", () => {
  const M = 60_000;
  it.each([
    [59_999, "en", null],
    [12 * M, "ja", "12分"],
    [12 * M, "en", "12m"],
    [60 * M, "en", "1h"],
    [185 * M, "en", "3h 5m"],
    [185 * M, "ko", "3시간 5분"],
    [185 * M, "ja", "3時間 5分"],
    [2 * 24 * 60 * M + 5 * M, "en", "2d"],
    [24 * 60 * M, "ko", "1일"],
  ] as const)("%i ms in %s is %s", (ms, lang, text) => {
    expect(stayText(ms, lang)).toBe(text);
  });
});

describe("StayTracker", () => {
  const base = { id: "a", activeAt: null, statusSince: null } as const;
  it("takes the reported time unless queued or in error, else the moment of the state change", () => {
    const stay = new StayTracker();
    expect(stay.since({ ...base, state: "work", statusSince: 1_000 }, 5_000)).toBe(1_000);
    // A reported time in the future is not believed.
    expect(stay.since({ ...base, state: "ask", statusSince: 9_000 }, 6_000)).toBe(6_000);
    expect(stay.since({ ...base, state: "ask", statusSince: 9_000 }, 7_000)).toBe(6_000);
    expect(stay.since({ ...base, state: "error", statusSince: 1_000 }, 8_000)).toBe(8_000);
    expect(stay.since({ ...base, state: "rest", activeAt: 7_500 }, 9_000)).toBe(7_500);
    expect(stay.since({ ...base, state: "queue", activeAt: 7_500 }, 10_000)).toBe(10_000);
  });
});

describe("statusRows", () => {
  const en = companions.en as Record<string, string>;
  const t = (key: string) => en[key] ?? key;
  const tf = (key: string, values: Record<string, string | number>) => t(key).replace(/\{(\w+)\}/g, (_, k: string) => String(values[k]));
  const member: OfficeMember = {
    id: "p1", title: "api", role: null, cwd: "/w/api", state: "work", idleKnown: false,
    identity: { name: "Mori", color: "#68a5ff", shape: "circle", acc: "none", look: "builder" } as unknown as OfficeMember["identity"],
    coins: 120, detail: "Working · Bash", waitingFor: null, background: false, queuePos: null,
    tool: { name: "mcp__files__read_file" }, activeAt: null, statusSince: null, contextTokens: 250_000, cli: "claude", doing: null,
    profile: { level: 2, title: "shell", secondaryTitle: "read", personality: ["night", "bold"], done: 7, progress: 0.25, topTools: [{ category: "shell", count: 9 }, { category: "read", count: 3 }], spots: {}, lines: [] },
  };

  it("lists the state, tool, stay, context, coins (tooltip only), profile and cli", () => {
    const rows = statusRows(member, "12m", t, tf, true);
    expect(rows.heading).toBe("Mori");
    expect(rows.rows).toEqual([
      "Working · Bash", "Tool read_file", "12m so far", "Context 50%", "Assets 120 coins",
      `${en.pg_title_shell} / ${en.pg_title_read}`, `${en.pg_personality_night} · ${en.pg_personality_bold}`,
      "7 completed turns", "Next level 25%", `Top tools ${en.pg_category_shell} 9 · ${en.pg_category_read} 3`, "claude",
    ]);
    expect(statusRows(member, null, t, tf, false).rows).not.toContain("Assets 120 coins");
  });

  it("shows at least 1 % of context and leaves out what is not known", () => {
    const rows = statusRows({ ...member, tool: null, contextTokens: 100, profile: undefined, coins: null }, null, t, tf, true).rows;
    expect(rows).toEqual(["Working · Bash", "Context 1%", "claude"]);
  });

  it.each([
    ["mcp__files__read_file", "read_file"],
    ["mcp__my_server__do__it", "do__it"],
    ["  Bash ", "Bash"],
    ["mcp__", "mcp__"],
  ])("tool %s is %s", (name, expected) => {
    expect(toolName(name)).toBe(expected);
  });
});
