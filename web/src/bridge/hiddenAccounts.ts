// Claude account folders the user chose to hide. Two commands list accounts
// (`term_claude_profiles`, `check_usage`); their results are filtered here so
// that no view has to remember to do it.

const STORAGE_KEY = "zeb.hiddenAccounts.v1";

/** Fields of a `check_usage` account that describe the account as a whole. */
const ACCOUNT_FIELDS = [
  "account",
  "model",
  "plan",
  "source",
  "estimate",
  "windows",
  "note",
  "label",
  "config_dir",
  "config_dirs",
  "cloud_credit",
  "cache_age_seconds",
  "breakdown",
  "scoped",
] as const;

type Listener = (paths: string[]) => void;

let hidden: Set<string> | null = null;
const listeners = new Set<Listener>();

function normalise(path: string): string {
  return path.replace(/[/\\]+$/, "");
}

/** Keeps absolute paths only; "/" alone normalises to nothing and is dropped. */
function cleanPaths(values: unknown[]): Set<string> {
  const out = new Set<string>();
  for (const value of values) {
    if (typeof value !== "string" || !value.startsWith("/")) continue;
    const path = normalise(value);
    if (path) out.add(path);
  }
  return out;
}

function load(): Set<string> {
  if (hidden) return hidden;
  let stored: unknown = null;
  try {
    const raw = window.localStorage.getItem(STORAGE_KEY);
    stored = raw === null ? null : JSON.parse(raw);
  } catch {
    stored = null;
  }
  hidden = Array.isArray(stored) ? cleanPaths(stored) : new Set();
  return hidden;
}

export function listHiddenAccounts(): string[] {
  return [...load()];
}

export function isHiddenAccount(path: unknown): boolean {
  if (typeof path !== "string" || path === "") return false;
  const key = normalise(path);
  return key !== "" && load().has(key);
}

export function setHiddenAccounts(paths: unknown[]): void {
  const previous = load();
  const next = cleanPaths(paths);
  const same = previous.size === next.size && [...next].every((p) => previous.has(p));
  hidden = next;
  try {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify([...next]));
  } catch {
    // Storage full or disabled: the choice still holds for this page.
  }
  if (same) return;
  const snapshot = [...next];
  for (const listener of [...listeners]) listener(snapshot);
}

export function subscribeHiddenAccounts(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function accountIsHidden(account: unknown): boolean {
  if (!isObject(account)) return false;
  if (isHiddenAccount(account.config_dir)) return true;
  const dirs = account.config_dirs;
  return Array.isArray(dirs) && dirs.some((dir) => isHiddenAccount(dir));
}

function filterUsage(result: JsonObject): JsonObject {
  const agents = result.agents;
  if (!isObject(agents)) return result;
  const claude = agents.claude;
  if (!isObject(claude)) return result;
  const accounts = claude.accounts;
  if (!Array.isArray(accounts) || !accounts.some(accountIsHidden)) return result;

  const visible = accounts.filter((account) => !accountIsHidden(account));
  const record: JsonObject = { ...claude, accounts: visible };
  if (accountIsHidden(claude) && visible.length > 0 && isObject(visible[0])) {
    const first = visible[0];
    // A field the visible account lacks is removed rather than left over from
    // the hidden one, so nothing of a hidden account shows through.
    for (const field of ACCOUNT_FIELDS) {
      if (field in first) record[field] = first[field];
      else delete record[field];
    }
  }
  return { ...result, agents: { ...agents, claude: record } };
}

export function filterHiddenAccounts<T>(command: string, result: T): T {
  if (result === null || result === undefined || load().size === 0) return result;
  if (command === "term_claude_profiles" && Array.isArray(result)) {
    return result.filter((entry) => !(isObject(entry) && isHiddenAccount(entry.configDir))) as T;
  }
  if (command === "check_usage" && isObject(result)) {
    return filterUsage(result) as T;
  }
  return result;
}

/** Test hook: forget the in-memory set so the next use reloads storage. */
export function resetHiddenAccountsForTests(): void {
  hidden = null;
  listeners.clear();
}
