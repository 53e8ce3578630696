import { chooseFailoverAccount, claudeUsage, isFresh, quotaReached, usageState } from "./failover";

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
  return isFresh(entry);
}

function windowPercent(entry: UsageAccount | undefined, label: "5h" | "7d"): number | null {
  const w = entry?.windows?.find((x) => x.label === label);
  return w && typeof w.percent === "number" && Number.isFinite(w.percent) ? w.percent : null;
}

export type AccountJudgement = "room" | "full" | "unknown";

/** The account's state in the report; the rules are the account fail-over's own. */
export function judgeAccount(account: string | null | undefined, usage: readonly UsageAccount[]): AccountJudgement {
  return usageState(account, usage);
}

/** True when the live report shows the account at its 5-hour or 7-day limit. */
export function liveUsageAtLimit(account: string | null | undefined, usage: readonly UsageAccount[]): boolean {
  return quotaReached(account, usage);
}

/** The plan usage of the Claude accounts, shared by all panels for 15 s; a failure reads as an empty report. */
export async function readUsage(): Promise<UsageAccount[]> {
  return (await claudeUsage()) ?? [];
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
  const choice = chooseFailoverAccount(input.current, input.usage, input.profiles, input.tried, { allowCompany: input.allowCompany });
  return choice ? { configDir: choice.configDir, unverified: choice.unverified } : null;
}
