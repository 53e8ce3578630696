process.env.TZ = "Asia/Seoul";

import { describe, expect, it } from "vitest";
import {
  cardMetric,
  countLevels,
  detailText,
  filterRows,
  fixText,
  formatDay,
  formatSeen,
  formatWhole,
  keyLevel,
  keysToFix,
  missingKeys,
  providerCards,
  ratioSegments,
  rowsShown,
} from "./keysUi";
import type { KeyRow, KeysView } from "./types";

function keyRow(over: Partial<KeyRow> & Pick<KeyRow, "service">): KeyRow {
  const account = over.account ?? "main";
  return {
    id: `${over.service}/${account}`,
    provider: "openai",
    account,
    usedBy: [],
    owner: null,
    note: null,
    state: "ok",
    detail: "key_ok",
    plan: null,
    remaining: null,
    spendUsd: null,
    checkedAt: null,
    verifiedOwner: null,
    balance: null,
    expiresAt: null,
    ...over,
  };
}

const remaining = (leftPct: number, resetsAt: number | null = null) => ({ used: 1, limit: 2, leftPct, resetsAt });

describe("keyLevel", () => {
  it.each([
    [{ state: "error", remaining: remaining(90) }, "error"],
    [{ state: "unknown", remaining: remaining(5) }, "unknown"],
    [{ state: "warn", remaining: null }, "warn"],
    [{ state: "ok", remaining: remaining(15) }, "warn"],
    [{ state: "ok", remaining: remaining(19.99) }, "warn"],
    [{ state: "ok", remaining: remaining(20) }, "ok"],
    [{ state: "ok", remaining: null }, "ok"],
  ])("%j → %s", (row, level) => {
    expect(keyLevel(row)).toBe(level);
  });
});

describe("detailText and fixText", () => {
  it.each([
    ["ok", "조회 성공", "제공사 콘솔에서 키 상태를 확인하세요"],
    ["http_503", "HTTP 503", "제공사 콘솔에서 키 상태를 확인하세요"],
    ["http_5030", "http_5030", "제공사 콘솔에서 키 상태를 확인하세요"],
    ["sub_past_due", "구독 상태 past_due", "결제 상태가 정상이 아닙니다 — 제공사 콘솔에서 결제 수단을 확인하세요"],
    ["response_large", "응답을 해석하지 못함", "제공사 콘솔에서 키 상태를 확인하세요"],
    ["auth", "키가 거부됨(만료·권한)", "키가 거부됐습니다 — 제공사 콘솔에서 새 키를 만들어 키링 항목을 바꾸세요"],
    ["exhausted", "한도 소진", "크레딧이 바닥났습니다 — 충전하거나 요금제를 올리세요"],
    ["empty_balance", "크레딧 없음", "크레딧이 바닥났습니다 — 충전하거나 요금제를 올리세요"],
    ["low", "잔량 20% 아래", "잔량이 20% 아래입니다 — 바닥나기 전에 충전하거나 요금제를 올리세요"],
    ["expiring", "곧 만료됨", "곧 만료됩니다 — 만료 전에 새 토큰을 만드세요"],
    ["rate_limit", "요청 한도에 걸림", "요청 한도에 걸렸습니다 — 잠시 뒤 새로고침하세요"],
    ["pair_missing", "짝이 되는 앱 ID 가 키링에 없음", "짝이 되는 앱 ID 항목이 없습니다 — 같은 접두사의 -app-id 항목을 키링에 추가하세요"],
    ["admin_failed", "요금판 조회 실패(마지막 성공 값)", "요금판 조회가 실패했습니다 — 관리자 키가 유효한지 제공사 콘솔에서 확인하세요"],
    ["not_in_keychain", "키링에 없음 · 요금판 연결 안 됨", "제공사 콘솔에서 키 상태를 확인하세요"],
    ["weird_code", "weird_code", "제공사 콘솔에서 키 상태를 확인하세요"],
  ])("%s", (code, detail, fix) => {
    expect(detailText(code)).toBe(detail);
    expect(fixText(code)).toBe(fix);
  });
});

describe("formats", () => {
  it.each([
    [1234567.6, "1,234,568"],
    [0, "0"],
    [-1500, "-1,500"],
    [Number.NaN, "—"],
    [null, "—"],
  ])("formatWhole %s → %s", (x, text) => {
    expect(formatWhole(x)).toBe(text);
  });

  it("shows local dates and times; today's time without a date", () => {
    const now = Date.UTC(2026, 11, 13, 3, 0); // 12:00 on 13 Dec in Seoul
    const todayEarly = Date.UTC(2026, 11, 12, 15, 30) / 1000; // 00:30 on 13 Dec in Seoul
    const yesterdayLate = Date.UTC(2026, 11, 12, 14, 59) / 1000; // 23:59 on 12 Dec in Seoul
    expect(formatSeen(todayEarly, now)).toBe("00:30");
    expect(formatSeen(yesterdayLate, now)).toBe("12/12 23:59");
    expect(formatSeen(null, now)).toBe("—");
    expect(formatDay(todayEarly)).toBe("12/13");
    expect(formatDay(undefined)).toBe("—");
  });
});

const view = (rows: KeyRow[], listing = "ok"): KeysView => ({ generatedAt: 1, rows, listing, mappingError: false });

describe("rows shown", () => {
  const eleven = keyRow({ service: "elevenlabs-api", provider: "elevenlabs" });
  const openaiApi = keyRow({ service: "openai-api", provider: "openai" });
  const anthropicApi = keyRow({ service: "anthropic-api", provider: "anthropic" });

  it("adds a placeholder per missing admin key, in provider order", () => {
    const rows = rowsShown(view([eleven, openaiApi, anthropicApi]));
    expect(rows.map((r) => r.id)).toEqual([
      "elevenlabs-api/main",
      "anthropic-api/main",
      "anthropic-admin/zebworks",
      "openai-api/main",
      "openai-admin/zebworks",
    ]);
    const placeholder = rows[2];
    expect(placeholder).toMatchObject({
      provider: "anthropic",
      service: "anthropic-admin",
      account: "zebworks",
      usedBy: ["API 요금판"],
      state: "unknown",
      detail: "not_in_keychain",
      spendUsd: null,
    });
    expect(missingKeys(rows).map((r) => r.service)).toEqual(["anthropic-admin", "openai-admin"]);
  });

  it("adds none after a failed listing", () => {
    expect(rowsShown(view([openaiApi], "failed"))).toEqual([openaiApi]);
  });

  it("adds none for a service listed under any account, and keeps the order then", () => {
    const admins = [
      keyRow({ service: "openai-admin", provider: "openai", account: "" }),
      keyRow({ service: "anthropic-admin", provider: "anthropic", account: "someone" }),
    ];
    expect(rowsShown(view(admins))).toEqual(admins);
  });
});

describe("counts, keys to fix and filters", () => {
  const rows = [
    keyRow({ service: "openai-api", provider: "openai", state: "error", detail: "auth", usedBy: ["Shop"] }),
    keyRow({ service: "elevenlabs-api", provider: "elevenlabs", remaining: remaining(15), owner: "Ana" }),
    keyRow({ service: "meshy-api", provider: "meshy", state: "warn", detail: "low" }),
    keyRow({ service: "gemini-api-key", provider: "gemini", state: "unknown", detail: "network", verifiedOwner: "Proj X" }),
    keyRow({ service: "anthropic-api", provider: "anthropic", state: "error", detail: "http_500" }),
    keyRow({ service: "zeb-media-s3", provider: "aws" }),
  ];

  it("counts by level and lists the keys to fix by level, then provider", () => {
    expect(countLevels(rows)).toEqual({ ok: 1, warn: 2, error: 2, unknown: 1 });
    expect(keysToFix(rows).map((r) => r.service)).toEqual(["anthropic-api", "openai-api", "elevenlabs-api", "meshy-api"]);
  });

  it.each([
    [{ level: null, provider: null, query: "" }, ["anthropic-api", "openai-api", "elevenlabs-api", "meshy-api", "gemini-api-key", "zeb-media-s3"]],
    [{ level: "warn", provider: null, query: "" }, ["elevenlabs-api", "meshy-api"]],
    [{ level: null, provider: "openai", query: "" }, ["openai-api"]],
    [{ level: null, provider: null, query: "  sHOP " }, ["openai-api"]],
    [{ level: null, provider: null, query: "ana" }, ["elevenlabs-api"]],
    [{ level: null, provider: null, query: "proj x" }, ["gemini-api-key"]],
    [{ level: null, provider: null, query: "aws" }, ["zeb-media-s3"]],
    [{ level: "ok", provider: "openai", query: "" }, []],
  ] as const)("filters %j", (filters, services) => {
    expect(filterRows(rows, { ...filters }).map((r) => r.service)).toEqual(services);
  });
});

describe("provider cards", () => {
  const metricOf = (rows: KeyRow[]) => {
    const [card] = providerCards(rows);
    return cardMetric(card);
  };

  it("orders cards by provider and splits the ratio bar worst first", () => {
    const rows = [
      keyRow({ service: "openai-api" }),
      keyRow({ service: "meta-app", provider: "meta", state: "error" }),
      keyRow({ service: "meta-capi", provider: "meta" }),
      keyRow({ service: "meta-capi", provider: "meta", account: "b", state: "unknown" }),
    ];
    const cards = providerCards(rows);
    expect(cards.map((c) => c.provider)).toEqual(["meta", "openai"]);
    expect(ratioSegments(cards[0].counts)).toEqual([
      { level: "error", count: 1 },
      { level: "unknown", count: 1 },
      { level: "ok", count: 1 },
    ]);
  });

  it.each([
    {
      name: "elevenlabs: the smallest share left, with its reset",
      rows: [
        keyRow({ service: "elevenlabs-api", provider: "elevenlabs", remaining: remaining(60) }),
        keyRow({ service: "elevenlabs-api", provider: "elevenlabs", account: "b", remaining: remaining(12.4, Date.UTC(2026, 11, 31) / 1000) }),
      ],
      out: { text: "남은 크레딧 12%", level: "warn", meter: 12.4, reset: "갱신 12/31" },
    },
    {
      name: "meshy: the sum of balances at the worst level",
      rows: [
        keyRow({ service: "meshy-api", provider: "meshy", balance: { amount: 1200, resetsAt: null } }),
        keyRow({ service: "meshy-api", provider: "meshy", account: "b", state: "warn", balance: { amount: 34.4, resetsAt: null } }),
      ],
      out: { text: "잔액 1,234 크레딧", level: "warn" },
    },
    {
      name: "anthropic: the month's spend at the first spender's level",
      rows: [
        keyRow({ service: "anthropic-api", provider: "anthropic", state: "error" }),
        keyRow({ service: "anthropic-admin", provider: "anthropic", spendUsd: 12.5 }),
        keyRow({ service: "anthropic-admin", provider: "anthropic", account: "b", state: "warn", spendUsd: 1 }),
      ],
      out: { text: "이번 달 $13.50", level: "ok" },
    },
    {
      name: "aws: distinct verified accounts",
      rows: [
        keyRow({ service: "zeb-media-s3", provider: "aws", verifiedOwner: "1111 · alice" }),
        keyRow({ service: "zeb-media-s3", provider: "aws", account: "b", verifiedOwner: "1111 · bob" }),
        keyRow({ service: "zeb-media-s3", provider: "aws", account: "c", state: "unknown" }),
      ],
      out: { text: "확인된 계정 1개", level: "unknown" },
    },
    {
      name: "cloudflare: the first checked token without expiry",
      rows: [
        keyRow({ service: "cloudflare-api", provider: "cloudflare", state: "unknown", expiresAt: 5 }),
        keyRow({ service: "cloudflare-api", provider: "cloudflare", account: "b" }),
      ],
      out: { text: "만료 없음", level: "ok" },
    },
    {
      name: "gemini: keys at ok out of all",
      rows: [
        keyRow({ service: "gemini-api-key", provider: "gemini" }),
        keyRow({ service: "gemini-api-key", provider: "gemini", account: "b", state: "error" }),
      ],
      out: { text: "키 정상 1/2", level: "error" },
    },
    {
      name: "nothing to compute from",
      rows: [keyRow({ service: "openai-api", provider: "openai" })],
      out: { text: "—", level: "unknown" },
    },
  ])("$name", ({ rows, out }) => {
    expect(metricOf(rows)).toEqual(out);
  });
});
