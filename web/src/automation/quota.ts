import { isCompanyWorkerFolder } from "./commands";

/*
 * Claude usage limits: reading the limit message out of a tab's output,
 * judging an account against the plan-usage report, and choosing the next
 * personal account to move a conversation to. The company account is only
 * ever chosen when a caller allows it explicitly.
 */

export interface UsageWindow {
  label?: string;
  percent?: number | null;
}

/** One Claude account of the daemon's usage report. */
export interface UsageAccount {
  label?: string;
  source?: string;
  config_dir?: string;
  config_dirs?: string[];
  cache_age_seconds?: number;
  windows?: UsageWindow[];
  scoped?: { percent?: number | null }[];
}

export interface AccountProfile {
  configDir: string;
  label?: string | null;
  alias?: string | null;
}

export const OUTPUT_WINDOW_CHARS = 4000;
export const CACHE_FRESH_SECONDS = 1800;

const LIMIT = /you[’']ve hit your (?:weekly|session|usage) limit|usage limit (?:reached|exceeded)/i;
const COMPACTION_LIMIT = new RegExp(`Error during compaction[\\s\\S]{0,300}?(?:${LIMIT.source})`, "i");
const LOGIN = /Please run \/login|Invalid API key|OAuth token has expired|Login expired/i;

export interface LimitSignal {
  limit: boolean;
  compactionFailed: boolean;
  loginExpired: boolean;
}

export function stripControlSequences(text: string): string {
  return text.replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, "");
}

/** What the tail of a tab's output says about limits and logins. */
export function readLimitSignal(output: string): LimitSignal {
  const tail = stripControlSequences(output).slice(-OUTPUT_WINDOW_CHARS);
  const limit = LIMIT.test(tail);
  return { limit, compactionFailed: limit && COMPACTION_LIMIT.test(tail), loginExpired: !limit && LOGIN.test(tail) };
}

export function accountFolders(entry: UsageAccount): string[] {
  const dirs = Array.isArray(entry.config_dirs) ? [...entry.config_dirs] : [];
  if (typeof entry.config_dir === "string" && !dirs.includes(entry.config_dir)) dirs.push(entry.config_dir);
  return dirs;
}

function holds(entry: UsageAccount, account: string | null | undefined): boolean {
  const dirs = accountFolders(entry);
  return account ? dirs.includes(account) : dirs.some((d) => d.endsWith("/.claude"));
}

export function usageEntryFor(account: string | null | undefined, usage: readonly UsageAccount[]): UsageAccount | undefined {
  return usage.find((e) => holds(e, account));
}

export function isUsable(entry: UsageAccount): boolean {
  if (entry.source === "api") return true;
  return entry.source === "cache" && typeof entry.cache_age_seconds === "number" && entry.cache_age_seconds <= CACHE_FRESH_SECONDS;
}

function windowPercent(entry: UsageAccount | undefined, label: "5h" | "7d"): number | null {
  const w = entry?.windows?.find((x) => x.label === label);
  return w && typeof w.percent === "number" && Number.isFinite(w.percent) ? w.percent : null;
}

function mainWindowsFull(entry: UsageAccount, labels: readonly ("5h" | "7d")[] = ["5h", "7d"]): boolean {
  return (entry.windows ?? []).some((w) => labels.includes(w.label as "5h" | "7d") && typeof w.percent === "number" && w.percent >= 100);
}

export type AccountJudgement = "room" | "full" | "unknown";

export function judgeAccount(account: string | null | undefined, usage: readonly UsageAccount[]): AccountJudgement {
  const entry = usageEntryFor(account, usage);
  if (!entry || !isUsable(entry)) return "unknown";
  const scopedFull = (entry.scoped ?? []).some((s) => typeof s.percent === "number" && s.percent >= 100);
  if (scopedFull || mainWindowsFull(entry)) return "full";
  return windowPercent(entry, "7d") !== null ? "room" : "unknown";
}

/** True when the live report shows the account at its 5-hour or 7-day limit. */
export function liveUsageAtLimit(account: string | null | undefined, usage: readonly UsageAccount[]): boolean {
  const entry = usageEntryFor(account, usage);
  return !!entry && entry.source === "api" && mainWindowsFull(entry);
}

/** A short description of the report for log lines. */
export function usageText(usage: readonly UsageAccount[]): string {
  if (usage.length === 0) return "usage=none";
  const pct = (e: UsageAccount, l: "5h" | "7d") => {
    const p = windowPercent(e, l);
    return p === null ? "?" : String(p);
  };
  return usage
    .map((e) => {
      const age = e.source === "cache" && typeof e.cache_age_seconds === "number" ? `@${Math.round(e.cache_age_seconds / 60)}m` : "";
      return `${e.label ?? "?"}:${e.source ?? "?"}${age} 5h=${pct(e, "5h")} 7d=${pct(e, "7d")}`;
    })
    .join(" ");
}

export function accountLabel(configDir: string | null | undefined, profiles: readonly AccountProfile[], fallback?: string | null): string {
  const profile = profiles.find((p) => p.configDir === configDir);
  if (profile?.alias) return profile.alias;
  if (profile?.label) return profile.label.split(" · ")[0];
  return fallback ?? "default";
}

export interface NextAccountInput {
  current: string | null | undefined;
  usage: readonly UsageAccount[];
  profiles: readonly AccountProfile[];
  /** Accounts already tried for this conversation. */
  tried: ReadonlySet<string>;
  allowCompany?: boolean;
}

export interface NextAccount {
  configDir: string;
  unverified: boolean;
}

export function chooseNextAccount(input: NextAccountInput): NextAccount | null {
  const { current, usage, profiles, tried } = input;
  const currentEntry = usageEntryFor(current, usage);
  const currentDirs = new Set([...(current ? [current] : []), ...(currentEntry ? accountFolders(currentEntry) : [])]);
  const isProfile = (dir: string) => profiles.some((p) => p.configDir === dir);

  const verified = usage
    .filter((e) => !holds(e, current) && isUsable(e) && !accountFolders(e).some(isCompanyWorkerFolder))
    .filter((e) => {
      const h5 = windowPercent(e, "5h");
      const d7 = windowPercent(e, "7d");
      return h5 !== null && d7 !== null && !mainWindowsFull(e);
    })
    .sort((a, b) => (windowPercent(a, "7d") ?? 100) - (windowPercent(b, "7d") ?? 100));
  for (const entry of verified) {
    const dir = accountFolders(entry).find((d) => isProfile(d) && !tried.has(d));
    if (dir) return { configDir: dir, unverified: false };
  }

  const unverified = profiles
    .filter((p) => !currentDirs.has(p.configDir) && !tried.has(p.configDir) && !isCompanyWorkerFolder(p.configDir))
    .map((p) => ({ p, entry: usage.find((e) => accountFolders(e).includes(p.configDir)) }))
    .filter(({ entry }) => {
      if (!entry) return true;
      if (accountFolders(entry).some(isCompanyWorkerFolder)) return false;
      return !mainWindowsFull(entry, isUsable(entry) ? ["5h", "7d"] : ["7d"]);
    })
    .sort((a, b) => rank(a.entry) - rank(b.entry));
  if (unverified.length > 0) return { configDir: unverified[0].p.configDir, unverified: true };

  if (input.allowCompany) {
    const company = profiles.find((p) => isCompanyWorkerFolder(p.configDir));
    if (company && !currentDirs.has(company.configDir) && !tried.has(company.configDir)) {
      const entry = usage.find((e) => accountFolders(e).includes(company.configDir));
      if (!entry || entry.source === "unavailable" || !mainWindowsFull(entry)) return { configDir: company.configDir, unverified: true };
    }
  }
  return null;
}

function rank(entry: UsageAccount | undefined): number {
  if (!entry) return 100;
  return windowPercent(entry, "7d") ?? 99;
}
