/*
 * Tabs whose restore has not finished yet, kept in session storage so that a
 * reloaded page still finishes them, and the tabs whose `term_open` runs.
 */

const KEY = "zeb.restoreHandoff.v1";
const LIFETIME_MS = 300000;
const FUTURE_SLACK_MS = 60000;

export interface RestoreEntry {
  resume: Record<string, unknown> | null;
  restored: boolean;
  at: number;
}

const opening = new Map<string, number>();

function store(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

function live(entry: unknown, now: number): RestoreEntry | null {
  if (typeof entry !== "object" || entry === null) return null;
  const e = entry as Record<string, unknown>;
  if (typeof e.at !== "number" || !Number.isFinite(e.at)) return null;
  if (now - e.at > LIFETIME_MS || e.at - now > FUTURE_SLACK_MS) return null;
  const resume = typeof e.resume === "object" && e.resume !== null && !Array.isArray(e.resume) ? (e.resume as Record<string, unknown>) : null;
  return { resume, restored: e.restored === true, at: e.at };
}

function read(now: number): Record<string, RestoreEntry> {
  const out: Record<string, RestoreEntry> = {};
  try {
    const text = store()?.getItem(KEY);
    if (!text) return out;
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return out;
    for (const [id, entry] of Object.entries(parsed)) {
      const ok = live(entry, now);
      if (ok) out[id] = ok;
    }
  } catch {
    // An unreadable register is an empty one.
  }
  return out;
}

function write(all: Record<string, RestoreEntry>): void {
  try {
    const s = store();
    if (!s) return;
    if (Object.keys(all).length === 0) s.removeItem(KEY);
    else s.setItem(KEY, JSON.stringify(all));
  } catch {
    // Skipped: the restore then only lives as long as this page.
  }
}

export function rememberRestore(
  tabId: string,
  data: { resume: Record<string, unknown> | null; restored: boolean },
  now: number = Date.now(),
): void {
  const all = read(now);
  all[tabId] = { resume: data.resume ?? null, restored: data.restored, at: now };
  write(all);
}

export function restoreFor(tabId: string, now: number = Date.now()): RestoreEntry | null {
  return read(now)[tabId] ?? null;
}

export function forgetRestore(tabId: string, now: number = Date.now()): void {
  const all = read(now);
  delete all[tabId];
  write(all);
}

export function markOpening(tabId: string, flag: boolean, now: number = Date.now()): void {
  if (flag) opening.set(tabId, now);
  else opening.delete(tabId);
}

export function pendingRestoreCount(now: number = Date.now()): number {
  let count = Object.keys(read(now)).length;
  for (const at of opening.values()) if (now - at <= LIFETIME_MS) count += 1;
  return count;
}

export function resetOpeningForTests(): void {
  opening.clear();
}
