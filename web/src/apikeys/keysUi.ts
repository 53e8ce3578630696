import { tf as globalTf, t as globalT } from "@/i18n/translate";
import { ADMIN_KEY_ACCOUNT, formatUsd } from "./apiCostUi";
import type { KeyRow, KeysView } from "./types";

// The keys tab's model: levels, texts of the check outcomes, the rows shown
// (with placeholders for missing admin keys), filters and provider cards.

export const PROVIDER_LABELS: ReadonlyArray<readonly [string, string]> = [
  ["elevenlabs", "ElevenLabs"],
  ["gemini", "Gemini"],
  ["aws", "AWS"],
  ["cloudflare", "Cloudflare"],
  ["meshy", "Meshy"],
  ["meta", "Meta"],
  ["anthropic", "Anthropic"],
  ["openai", "OpenAI"],
];

export function providerLabel(id: string): string {
  return PROVIDER_LABELS.find(([p]) => p === id)?.[1] ?? id;
}

/** Position in the provider order; providers not listed sort after all listed ones. */
export function providerRank(id: string): number {
  const i = PROVIDER_LABELS.findIndex(([p]) => p === id);
  return i < 0 ? PROVIDER_LABELS.length : i;
}

/** The user text the placeholders name as the key's user. */
export const COST_BOARD_USER = "API 요금판";

export const EXPECTED_ADMIN_KEYS = [
  { provider: "anthropic", service: "anthropic-admin", account: ADMIN_KEY_ACCOUNT, usedBy: COST_BOARD_USER },
  { provider: "openai", service: "openai-admin", account: ADMIN_KEY_ACCOUNT, usedBy: COST_BOARD_USER },
] as const;

export type KeyLevel = "ok" | "warn" | "error" | "unknown";

export const LEVEL_ORDER: readonly KeyLevel[] = ["error", "warn", "unknown", "ok"];

export const KEY_LEVEL_COLORS: Record<KeyLevel, string> = {
  ok: "var(--success)",
  warn: "var(--warning)",
  error: "var(--error)",
  unknown: "var(--text-muted)",
};

export const STATE_LABELS: Record<KeyLevel, string> = {
  ok: "apikeys_state_ok",
  warn: "apikeys_state_warn",
  error: "apikeys_state_error",
  unknown: "apikeys_state_unknown",
};

const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);

export function keyLevel(row: Pick<KeyRow, "state" | "remaining">): KeyLevel {
  if (row.state === "error") return "error";
  if (row.state === "unknown") return "unknown";
  if (row.state === "warn") return "warn";
  if (row.remaining && finite(row.remaining.leftPct) && row.remaining.leftPct < 20) return "warn";
  return "ok";
}

export function stateLabelKey(state: string): string {
  return STATE_LABELS[state as KeyLevel] ?? state;
}

export interface Texts {
  t: (key: string) => string;
  tf: (key: string, values: Record<string, string | number>) => string;
}

const GLOBAL_TEXTS: Texts = { t: globalT, tf: globalTf };

const DETAIL_KEYS: Record<string, string> = {
  ok: "apikeys_d_ok",
  low: "apikeys_d_low",
  exhausted: "apikeys_d_exhausted",
  list_ok: "apikeys_d_list_ok",
  key_ok: "apikeys_d_key_ok",
  cf_account_token: "apikeys_d_cf_account_token",
  cf_user_token: "apikeys_d_cf_user_token",
  expiring: "apikeys_d_expiring",
  empty_balance: "apikeys_d_empty_balance",
  app_found: "apikeys_d_app_found",
  pair_missing: "apikeys_d_pair_missing",
  no_check_api: "apikeys_d_no_check_api",
  needs_signature: "apikeys_d_needs_signature",
  auth: "apikeys_d_auth",
  rate_limit: "apikeys_d_rate_limit",
  network: "apikeys_d_network",
  no_key: "apikeys_d_no_key",
  response_invalid: "apikeys_d_response_invalid",
  response_large: "apikeys_d_response_invalid",
  admin_not_connected: "apikeys_d_admin_not_connected",
  admin_failed: "apikeys_d_admin_failed",
  not_in_keychain: "apikeys_d_not_in_keychain",
};

export function detailText(code: string, texts: Texts = GLOBAL_TEXTS): string {
  if (Object.prototype.hasOwnProperty.call(DETAIL_KEYS, code)) return texts.t(DETAIL_KEYS[code]);
  const http = /^http_(\d{3})$/.exec(code);
  if (http) return texts.tf("apikeys_d_http", { code: http[1] });
  if (code.startsWith("sub_")) return texts.tf("apikeys_d_sub", { status: code.slice(4) });
  return code;
}

const FIX_KEYS: Record<string, string> = {
  auth: "apikeys_fix_auth",
  exhausted: "apikeys_fix_credit",
  empty_balance: "apikeys_fix_credit",
  low: "apikeys_fix_low",
  expiring: "apikeys_fix_expiring",
  rate_limit: "apikeys_fix_rate_limit",
  pair_missing: "apikeys_fix_pair",
  admin_failed: "apikeys_fix_admin",
};

export function fixText(code: string, texts: Texts = GLOBAL_TEXTS): string {
  if (Object.prototype.hasOwnProperty.call(FIX_KEYS, code)) return texts.t(FIX_KEYS[code]);
  if (code.startsWith("sub_")) return texts.t("apikeys_fix_billing");
  return texts.t("apikeys_fix_default");
}

// ---- formats used only by the keys tab ----

const two = (n: number) => String(n).padStart(2, "0");

export function formatWhole(x: number | null | undefined): string {
  if (!finite(x)) return "—";
  const rounded = Math.round(x);
  const sign = rounded < 0 ? "-" : "";
  return sign + String(Math.abs(rounded)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/** Local MM/DD. */
export function formatDay(secs: number | null | undefined): string {
  if (!finite(secs)) return "—";
  const d = new Date(secs * 1000);
  return `${two(d.getMonth() + 1)}/${two(d.getDate())}`;
}

/** Local HH:MM for a time of today, else MM/DD HH:MM. */
export function formatSeen(secs: number | null | undefined, now: number = Date.now()): string {
  if (!finite(secs)) return "—";
  const d = new Date(secs * 1000);
  const today = new Date(now);
  const clock = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const sameDay =
    d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth() && d.getDate() === today.getDate();
  return sameDay ? clock : `${formatDay(secs)} ${clock}`;
}

// ---- rows, filters and cards ----

function placeholder(key: (typeof EXPECTED_ADMIN_KEYS)[number]): KeyRow {
  return {
    id: `${key.service}/${key.account}`,
    provider: key.provider,
    service: key.service,
    account: key.account,
    usedBy: [key.usedBy],
    owner: null,
    note: null,
    state: "unknown",
    detail: "not_in_keychain",
    plan: null,
    remaining: null,
    spendUsd: null,
    checkedAt: null,
    verifiedOwner: null,
    balance: null,
    expiresAt: null,
  };
}

/**
 * The view's rows plus a placeholder for each expected admin key whose
 * service has no row. The spend tracker finds an admin key under any
 * account, so a key stored under another account is not missing.
 */
export function rowsShown(view: KeysView): KeyRow[] {
  const rows = [...view.rows];
  if (view.listing !== "ok") return rows;
  const missing = EXPECTED_ADMIN_KEYS.filter((k) => !rows.some((r) => r.service === k.service));
  if (missing.length === 0) return rows;
  const all = [...rows, ...missing.map(placeholder)];
  return all
    .map((row, index) => ({ row, index }))
    .sort((a, b) => providerRank(a.row.provider) - providerRank(b.row.provider) || a.index - b.index)
    .map((e) => e.row);
}

export type LevelCounts = Record<KeyLevel, number>;

export function countLevels(rows: readonly KeyRow[]): LevelCounts {
  const counts: LevelCounts = { ok: 0, warn: 0, error: 0, unknown: 0 };
  for (const row of rows) counts[keyLevel(row)] += 1;
  return counts;
}

/** Level order, then provider order, then position among the given rows. */
export function sortByUrgency(rows: readonly KeyRow[]): KeyRow[] {
  return rows
    .map((row, index) => ({ row, index, level: LEVEL_ORDER.indexOf(keyLevel(row)) }))
    .sort(
      (a, b) => a.level - b.level || providerRank(a.row.provider) - providerRank(b.row.provider) || a.index - b.index,
    )
    .map((e) => e.row);
}

export function keysToFix(rows: readonly KeyRow[]): KeyRow[] {
  return sortByUrgency(rows.filter((r) => ["error", "warn"].includes(keyLevel(r))));
}

export interface KeyFilters {
  level: KeyLevel | null;
  provider: string | null;
  query: string;
}

export const NO_FILTERS: KeyFilters = { level: null, provider: null, query: "" };

export function hasFilters(f: KeyFilters): boolean {
  return f.level !== null || f.provider !== null || f.query.trim() !== "";
}

export function matchesQuery(row: KeyRow, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  const fields = [row.id, providerLabel(row.provider), row.owner ?? "", row.verifiedOwner ?? "", ...row.usedBy];
  return fields.some((f) => f.toLowerCase().includes(q));
}

export function filterRows(rows: readonly KeyRow[], f: KeyFilters): KeyRow[] {
  return sortByUrgency(
    rows.filter(
      (r) =>
        (f.level === null || keyLevel(r) === f.level) &&
        (f.provider === null || r.provider === f.provider) &&
        matchesQuery(r, f.query),
    ),
  );
}

export function missingKeys(rows: readonly KeyRow[]): KeyRow[] {
  return rows.filter((r) => r.detail === "not_in_keychain");
}

/** error when any row is at error, else warn, else unknown, else ok. */
export function summaryLevel(rows: readonly KeyRow[]): KeyLevel {
  const levels = new Set(rows.map(keyLevel));
  return LEVEL_ORDER.find((l) => levels.has(l)) ?? "ok";
}

export interface ProviderCardModel {
  provider: string;
  rows: KeyRow[];
  counts: LevelCounts;
}

export function providerCards(rows: readonly KeyRow[]): ProviderCardModel[] {
  const ids = [...new Set(rows.map((r) => r.provider))].sort((a, b) => providerRank(a) - providerRank(b));
  return ids.map((provider) => {
    const own = rows.filter((r) => r.provider === provider);
    return { provider, rows: own, counts: countLevels(own) };
  });
}

export interface CardMetric {
  text: string;
  level: KeyLevel;
  /** Per cent of a meter under the text (elevenlabs). */
  meter?: number;
  /** A reset line under the meter. */
  reset?: string;
}

function worst(rows: readonly KeyRow[]): KeyLevel {
  return summaryLevel(rows);
}

/** The one figure a provider's card shows, by provider. */
export function cardMetric(card: ProviderCardModel, texts: Texts = GLOBAL_TEXTS): CardMetric {
  const none: CardMetric = { text: texts.t("apikeys_remaining_none"), level: "unknown" };
  const rows = card.rows;
  switch (card.provider) {
    case "elevenlabs": {
      const withLeft = rows.filter((r) => r.remaining && finite(r.remaining.leftPct));
      if (withLeft.length === 0) return none;
      const low = withLeft.reduce((a, b) => (b.remaining!.leftPct! < a.remaining!.leftPct! ? b : a));
      const pct = low.remaining!.leftPct!;
      const resetsAt = low.remaining!.resetsAt;
      return {
        text: texts.tf("apikeys_m_left", { pct: Math.round(pct) }),
        level: keyLevel(low),
        meter: Math.min(100, Math.max(0, pct)),
        reset: finite(resetsAt) ? texts.tf("apikeys_reset", { date: formatDay(resetsAt) }) : undefined,
      };
    }
    case "meshy": {
      const withBalance = rows.filter((r) => r.balance && finite(r.balance.amount));
      if (withBalance.length === 0) return none;
      const sum = withBalance.reduce((s, r) => s + (r.balance!.amount as number), 0);
      return { text: texts.tf("apikeys_m_balance", { amount: formatWhole(sum) }), level: worst(withBalance) };
    }
    case "anthropic":
    case "openai": {
      const withSpend = rows.filter((r) => finite(r.spendUsd));
      if (withSpend.length === 0) return none;
      const sum = withSpend.reduce((s, r) => s + (r.spendUsd as number), 0);
      return { text: texts.tf("apikeys_spend", { amount: formatUsd(sum) }), level: keyLevel(withSpend[0]) };
    }
    case "aws": {
      const accounts = new Set(
        rows.filter((r) => r.verifiedOwner).map((r) => (r.verifiedOwner as string).split(" · ")[0]),
      );
      if (accounts.size === 0) return none;
      return { text: texts.tf("apikeys_m_aws", { n: accounts.size }), level: summaryLevel(rows) };
    }
    case "cloudflare": {
      const known = rows.find((r) => r.state !== "unknown");
      if (!known) return none;
      const text = finite(known.expiresAt)
        ? texts.tf("apikeys_m_cf_expires", { date: formatDay(known.expiresAt) })
        : texts.t("apikeys_m_cf_never");
      return { text, level: keyLevel(known) };
    }
    case "gemini":
    case "meta": {
      if (rows.length === 0) return none;
      const ok = rows.filter((r) => keyLevel(r) === "ok").length;
      const key = card.provider === "gemini" ? "apikeys_m_gemini" : "apikeys_m_meta";
      return { text: texts.tf(key, { ok, total: rows.length }), level: summaryLevel(rows) };
    }
    default:
      return none;
  }
}

/** Segments of a card's ratio bar: one per level present, worst first. */
export function ratioSegments(counts: LevelCounts): { level: KeyLevel; count: number }[] {
  return (["error", "warn", "unknown", "ok"] as const)
    .filter((level) => counts[level] > 0)
    .map((level) => ({ level, count: counts[level] }));
}
