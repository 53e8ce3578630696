import { invokeDesktopStrict } from "@/bridge";
import { t } from "@/i18n";
import { isCompanyWorkerDir, profileDisplayName } from "@/terminal/profiles";

/*
 * What moving a tab to another Claude account rests on when its account hits
 * a usage limit: the accounts' usage from the background daemon's report, the
 * screen texts that reveal a limit, an expired sign-in or a compaction
 * stopped by a limit, the choice of the next account, and the log lines that
 * record each decision. The terminal panel performs the switch itself.
 */

export interface UsageWindow {
  label?: string;
  percent?: number | null;
}

/** One Claude account of the daemon's usage report (`agents.claude.accounts`). */
export interface UsageAccount {
  config_dir?: string;
  config_dirs?: string[];
  label?: string;
  source?: string;
  cache_age_seconds?: number;
  windows?: UsageWindow[];
  scoped?: { percent?: number | null }[];
}

/** An account folder as `term_claude_profiles` lists it. */
export interface FailoverProfile {
  configDir: string;
  label?: string | null;
  alias?: string | null;
}

export interface FailoverChoice {
  configDir: string;
  /** The chosen folder's display name. */
  label: string;
  /** The display name of the folder the tab leaves. */
  from: string;
  /** True when no fresh usage report vouches for the account's room. */
  unverified: boolean;
}

export const USAGE_CACHE_MS = 15000;
export const FRESH_CACHE_SECONDS = 1800;

type Window = "5h" | "7d";

// ---------------------------------------------------------------- usage

let usageCache: { accounts: UsageAccount[]; at: number } | null = null;
let usageInFlight: Promise<UsageAccount[] | null> | null = null;

function accountsOf(report: unknown): UsageAccount[] | null {
  const accounts = (report as { agents?: { claude?: { accounts?: unknown } } } | null)?.agents?.claude?.accounts;
  return Array.isArray(accounts) ? (accounts.filter((a) => a && typeof a === "object") as UsageAccount[]) : null;
}

/**
 * The Claude accounts of the daemon's usage report, or null on any failure.
 * A list younger than 15 s is reused and a request under way is joined, so
 * that many tabs hitting a limit at once ask the daemon once.
 */
export function claudeUsage(now: () => number = Date.now): Promise<UsageAccount[] | null> {
  if (usageCache && now() - usageCache.at < USAGE_CACHE_MS) return Promise.resolve(usageCache.accounts);
  if (usageInFlight) return usageInFlight;
  const request = (async () => {
    try {
      const accounts = accountsOf(await invokeDesktopStrict("check_usage"));
      if (accounts) usageCache = { accounts, at: now() };
      return accounts;
    } catch {
      return null;
    } finally {
      usageInFlight = null;
    }
  })();
  usageInFlight = request;
  return request;
}

export function resetUsageCacheForTests(): void {
  usageCache = null;
  usageInFlight = null;
}

// ---------------------------------------------------------------- accounts

/** The account's folders: `config_dirs` and `config_dir` when not already in it. */
export function accountFolders(account: UsageAccount): string[] {
  const dirs = Array.isArray(account.config_dirs) ? account.config_dirs.filter((d) => typeof d === "string") : [];
  if (typeof account.config_dir === "string" && !dirs.includes(account.config_dir)) dirs.push(account.config_dir);
  return dirs;
}

export function isFresh(account: UsageAccount): boolean {
  if (account.source === "api") return true;
  return account.source === "cache" && typeof account.cache_age_seconds === "number" && account.cache_age_seconds <= FRESH_CACHE_SECONDS;
}

function isCompanyAccount(account: UsageAccount): boolean {
  return accountFolders(account).some(isCompanyWorkerDir);
}

/** Current for folder f: its folders hold f; without f, it holds the default folder. */
function isCurrent(account: UsageAccount, f: string | null | undefined): boolean {
  const dirs = accountFolders(account);
  return f ? dirs.includes(f) : dirs.some((d) => d.endsWith("/.claude"));
}

export function currentAccount(f: string | null | undefined, accounts: readonly UsageAccount[] | null | undefined): UsageAccount | undefined {
  return (accounts ?? []).find((a) => isCurrent(a, f));
}

function accountOfFolder(dir: string, accounts: readonly UsageAccount[]): UsageAccount | undefined {
  return accounts.find((a) => accountFolders(a).includes(dir));
}

function isNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

function windowsOf(account: UsageAccount, labels: readonly Window[] = ["5h", "7d"]): UsageWindow[] {
  return (Array.isArray(account.windows) ? account.windows : []).filter((w) => w && labels.includes(w.label as Window));
}

/** The first numeric percent of the account's window, or null. */
export function percentOf(account: UsageAccount | undefined, label: Window): number | null {
  if (!account) return null;
  const w = windowsOf(account, [label]).find((x) => isNumber(x.percent));
  return w ? (w.percent as number) : null;
}

function anyAtLimit(account: UsageAccount, labels: readonly Window[] = ["5h", "7d"]): boolean {
  return windowsOf(account, labels).some((w) => isNumber(w.percent) && w.percent >= 100);
}

/** Every 5h and 7d window has a numeric percent below 100. */
function allBelowLimit(account: UsageAccount): boolean {
  return windowsOf(account).every((w) => isNumber(w.percent) && w.percent < 100);
}

/** The name a folder goes by: its profile's alias, else its label before " · ", else the folder's own name. */
export function folderDisplayName(dir: string, profiles: readonly FailoverProfile[]): string {
  const profile = profiles.find((p) => p.configDir === dir);
  if (profile) {
    if (typeof profile.alias === "string" && profile.alias !== "") return profile.alias;
    if (typeof profile.label === "string" && profile.label !== "") return profile.label.split(" · ")[0];
  }
  return profileDisplayName(dir, []);
}

// ---------------------------------------------------------------- choice

export interface FailoverOptions {
  /** The company account is a last resort that only a person's own request may take. */
  allowCompany?: boolean;
}

/**
 * The account a tab in folder `f` should move to, or null. Rules in order:
 * the verified account with the most weekly room; then any other personal
 * folder not known to be full (unverified); then, only when allowed, the
 * company folder.
 */
export function chooseFailoverAccount(
  f: string | null | undefined,
  accounts: readonly UsageAccount[] | null | undefined,
  profiles: readonly FailoverProfile[],
  attempted: Iterable<string>,
  options: FailoverOptions = {},
): FailoverChoice | null {
  const usage = accounts ?? [];
  const tried = new Set(attempted);
  const fallback = t("acct_fallback_current");
  const currentProfile = f ? profiles.find((p) => p.configDir === f) : undefined;
  const from = currentProfile ? folderDisplayName(currentProfile.configDir, profiles) : fallback;

  // 1. Verified: a fresh report shows room in both windows.
  const verified = usage
    .filter((a) => !isCurrent(a, f) && isFresh(a) && !isCompanyAccount(a))
    .filter((a) => percentOf(a, "5h") !== null && percentOf(a, "7d") !== null && !anyAtLimit(a))
    .sort((a, b) => (percentOf(a, "7d") ?? 100) - (percentOf(b, "7d") ?? 100));
  for (const account of verified) {
    const dirs = accountFolders(account);
    const profile = profiles.find((p) => dirs.includes(p.configDir) && !tried.has(p.configDir));
    if (profile) return { configDir: profile.configDir, label: folderDisplayName(profile.configDir, profiles), from, unverified: false };
  }

  // 2. Unverified: folders not known to be full.
  const avoid = new Set<string>(f ? [f] : []);
  for (const a of usage) if (isCurrent(a, f)) for (const d of accountFolders(a)) avoid.add(d);
  const unverified = profiles
    .filter((p) => !avoid.has(p.configDir) && !tried.has(p.configDir) && !isCompanyWorkerDir(p.configDir))
    .map((p) => ({ p, account: accountOfFolder(p.configDir, usage) }))
    .filter(({ account }) => {
      if (!account) return true;
      if (isCompanyAccount(account)) return false;
      return !anyAtLimit(account, isFresh(account) ? ["5h", "7d"] : ["7d"]);
    })
    .map(({ p, account }) => ({ p, rank: account ? percentOf(account, "7d") ?? 99 : 100 }))
    .sort((a, b) => a.rank - b.rank);
  if (unverified.length > 0) {
    const dir = unverified[0].p.configDir;
    return { configDir: dir, label: folderDisplayName(dir, profiles), from, unverified: true };
  }

  // 3. and 4. The company folder, only when allowed.
  if (!options.allowCompany) return null;
  const company = profiles.find((p) => isCompanyWorkerDir(p.configDir) && p.configDir !== f && !tried.has(p.configDir));
  if (!company) return null;
  const account = accountOfFolder(company.configDir, usage);
  const usable =
    !account || account.source === "unavailable" || !Array.isArray(account.windows) || account.windows.length === 0 || allBelowLimit(account);
  if (!usable) return null;
  return { configDir: company.configDir, label: folderDisplayName(company.configDir, profiles), from: fallback, unverified: false };
}

/** What the report says of folder f's account: at a limit, with room, or not known. */
export function usageState(f: string | null | undefined, accounts: readonly UsageAccount[] | null | undefined): "full" | "room" | "unknown" {
  const account = currentAccount(f, accounts);
  if (!account || !isFresh(account)) return "unknown";
  const scopedFull = (Array.isArray(account.scoped) ? account.scoped : []).some((s) => s && isNumber(s.percent) && s.percent >= 100);
  if (scopedFull || anyAtLimit(account)) return "full";
  return windowsOf(account, ["7d"]).length > 0 ? "room" : "unknown";
}

/** The live report (not a cache) shows folder f's account at its 5-hour or weekly limit. */
export function quotaReached(f: string | null | undefined, accounts: readonly UsageAccount[] | null | undefined): boolean {
  const account = currentAccount(f, accounts);
  return !!account && account.source === "api" && anyAtLimit(account);
}

// ---------------------------------------------------------------- screen

const LIMIT_SOURCE = "you(?:'|’)ve hit your (?:weekly|session|usage) limit|usage limit (?:reached|exceeded)";
const LIMIT = new RegExp(LIMIT_SOURCE, "i");
const LOGIN = /Please run \/login|Invalid API key|OAuth token has expired|Login expired/i;
const COMPACTION = new RegExp(`Error during compaction[\\s\\S]{0,300}?(?:${LIMIT_SOURCE})`, "i");

/** The screen text without the terminal's control sequences (ESC [ parameters, intermediates, final byte). */
export function withoutControlSequences(text: string): string {
  return text.replace(/\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]/g, "");
}

export function limitHit(screen: string): boolean {
  return LIMIT.test(withoutControlSequences(screen));
}

/** An expired sign-in; a screen that also shows a limit counts as the limit only. */
export function loginExpired(screen: string): boolean {
  const text = withoutControlSequences(screen);
  return !LIMIT.test(text) && LOGIN.test(text);
}

export function compactionLimit(screen: string): boolean {
  return COMPACTION.test(withoutControlSequences(screen));
}

// ---------------------------------------------------------------- log

/** One short description of the report for a log line, e.g. "work(cache@2m 5h=12 7d=40)". */
export function usageSummary(accounts: readonly UsageAccount[] | null | undefined, profiles: readonly FailoverProfile[]): string {
  if (!accounts || accounts.length === 0) return "usage=none";
  const pct = (a: UsageAccount, label: Window) => {
    const p = percentOf(a, label);
    return p === null ? "?" : String(p);
  };
  return accounts
    .map((a) => {
      const first = accountFolders(a)[0];
      const name = first !== undefined ? folderDisplayName(first, profiles) : a.label || "?";
      const age = a.source === "cache" && isNumber(a.cache_age_seconds) ? `@${Math.round(a.cache_age_seconds / 60)}m` : "";
      return `${name}(${a.source ?? "?"}${age} 5h=${pct(a, "5h")} 7d=${pct(a, "7d")})`;
    })
    .join(" ");
}

/** Writes one fail-over note to the application's log; a failure is ignored. */
export function logFailover(line: string): void {
  void invokeDesktopStrict("account_failover_log", { line }).catch(() => undefined);
}
