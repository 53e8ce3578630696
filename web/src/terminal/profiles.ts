import { useEffect, useState } from "react";
import { ALL_ACCOUNTS_KEY, invokeDesktopStrict } from "@/bridge";

/** One Claude account folder as `term_claude_profiles` lists it. */
export interface ClaudeProfile {
  configDir: string;
  label?: string | null;
  alias?: string | null;
}

const CACHE_MS = 300000;

let cache: { list: ClaudeProfile[]; at: number } | null = null;
let inFlight: Promise<ClaudeProfile[]> | null = null;
let currentToken: object | null = null;
const subscribers = new Set<(list: ClaudeProfile[]) => void>();

export function getClaudeProfiles(now: () => number = Date.now): Promise<ClaudeProfile[]> {
  if (cache && now() - cache.at < CACHE_MS) return Promise.resolve(cache.list);
  if (inFlight) return inFlight;
  const token = {};
  currentToken = token;
  const request = (async () => {
    let list: ClaudeProfile[] = [];
    try {
      // Every account, hidden ones included: account views decide themselves what to show.
      const reply = await invokeDesktopStrict("term_claude_profiles", { [ALL_ACCOUNTS_KEY]: true });
      list = Array.isArray(reply) ? reply : [];
    } catch {
      list = [];
    }
    if (currentToken === token) {
      cache = { list, at: now() };
      inFlight = null;
    }
    return list;
  })();
  inFlight = request;
  return request;
}

export async function refreshClaudeProfiles(now: () => number = Date.now): Promise<ClaudeProfile[]> {
  cache = null;
  inFlight = null;
  currentToken = null;
  const list = await getClaudeProfiles(now);
  for (const subscriber of [...subscribers]) subscriber(list);
  return list;
}

export function useClaudeProfiles(): ClaudeProfile[] {
  const [list, setList] = useState<ClaudeProfile[]>(() => cache?.list ?? []);
  useEffect(() => {
    let alive = true;
    void getClaudeProfiles().then((got) => {
      if (alive && got.length > 0) setList(got);
    });
    const follow = (got: ClaudeProfile[]) => {
      if (alive) setList(got);
    };
    subscribers.add(follow);
    return () => {
      alive = false;
      subscribers.delete(follow);
    };
  }, []);
  return list;
}

export function resetProfilesForTests(): void {
  cache = null;
  inFlight = null;
  subscribers.clear();
}

export function isDefaultClaudeDir(path: string): boolean {
  return /[/\\]\.claude[/\\]?$/.test(path);
}

export function isCompanyWorkerDir(path: string): boolean {
  return /[/\\]\.claude-company-worker[/\\]?$/.test(path);
}

function cleanAlias(alias: string): string {
  return alias.replace(/[\u0000-\u001f\u007f]/g, "").trim().slice(0, 40);
}

/** The name an account folder goes by in tab and account views. */
export function profileDisplayName(dir: string, profiles: readonly ClaudeProfile[]): string {
  const profile = profiles.find((p) => p.configDir === dir);
  if (profile && typeof profile.alias === "string") {
    const alias = cleanAlias(profile.alias);
    if (alias) return alias;
  }
  const trimmed = dir.replace(/[/\\]+$/, "");
  const last = trimmed.split(/[/\\]/).pop() ?? trimmed;
  if (last === ".claude") return "기본";
  if (last === ".claude-company-worker") return "회사";
  if (last.length > 8 && last.startsWith(".claude-")) return last.slice(".claude-".length);
  return last;
}

export function profileLabelFor(dirs: readonly string[], profiles: readonly ClaudeProfile[]): string | null {
  const present = dirs.filter((d) => d !== "");
  if (present.length === 0) return null;
  const chosen =
    present.find((d) => profiles.some((p) => p.configDir === d)) ?? present.find(isDefaultClaudeDir) ?? present[0];
  return profileDisplayName(chosen, profiles);
}

/** 2 for the company worker, 0 for the default account, 1 for any other. */
export function accountKindRank(dirs: readonly string[]): number {
  if (dirs.some(isCompanyWorkerDir)) return 2;
  if (dirs.some(isDefaultClaudeDir)) return 0;
  return 1;
}
