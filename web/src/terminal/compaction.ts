import type { Clock } from "./agentLifecycle";
import { lastLines } from "./screen";
import type { TabHandle } from "@/tabs/types";

/*
 * Automatic compaction of idle Claude sessions: which tabs are due, and the
 * readers of the screen that tell a failed compaction and a usage limit.
 */

export const COMPACT_STATE_KEY = "zeb.autoCompactState.v1";

export interface Halt {
  at: number;
  until: number;
}

export interface CompactState {
  lastRun: Map<string, number>;
  halted: Map<string, Halt>;
  sent: Map<string, { tokens: number; count: number }>;
}

const EIGHT_DAYS_MS = 691200000;
const HOUR_MS = 3600000;
const HALT_DELAY_MS = 120000;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

export function emptyCompactState(): CompactState {
  return { lastRun: new Map(), halted: new Map(), sent: new Map() };
}

export function loadCompactState(text: string | null | undefined): CompactState {
  const state = emptyCompactState();
  if (text === null || text === undefined) return state;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return state;
  }
  if (!isObject(parsed)) return state;
  const pairs = (v: unknown): Array<[string, unknown]> =>
    Array.isArray(v) ? v.filter((p): p is [string, unknown] => Array.isArray(p) && p.length >= 2 && typeof p[0] === "string") : [];
  for (const [id, ms] of pairs(parsed.lastRun)) if (finite(ms)) state.lastRun.set(id, ms);
  for (const [id, h] of pairs(parsed.halted)) if (isObject(h) && finite(h.at) && finite(h.until)) state.halted.set(id, { at: h.at, until: h.until });
  for (const [id, s] of pairs(parsed.sent)) if (isObject(s) && finite(s.tokens) && finite(s.count)) state.sent.set(id, { tokens: s.tokens, count: s.count });
  return state;
}

export function saveCompactState(state: CompactState, now: number): string {
  const lastRun = [...state.lastRun].filter(([, ms]) => now - ms < EIGHT_DAYS_MS);
  const halted = [...state.halted].filter(([, h]) => now - h.at < EIGHT_DAYS_MS || h.until > now);
  const sent = [...state.sent].filter(([id]) => state.lastRun.has(id));
  return JSON.stringify({ lastRun, halted, sent });
}

export interface IdleSettings {
  afterMs: number;
  tokens: number;
  skip: (tabId: string) => boolean;
}

export function dueForCompaction(
  tabs: readonly TabHandle[],
  state: CompactState,
  warmThreshold: number,
  now: number,
  idle: IdleSettings | null,
  resetAt: ((tab: TabHandle) => number | null) | null,
): Map<string, "warm" | "idle"> {
  const due = new Map<string, "warm" | "idle">();
  const idleOn = Boolean(idle && idle.afterMs > 0 && idle.tokens > 0);
  if (!(warmThreshold > 0) && !idleOn) return due;
  for (const tab of tabs) {
    const a = tab.agent;
    if (!a || a.kind !== "claude" || !a.sessionId || a.status !== "idle" || !finite(a.lastActiveMs)) continue;
    const sessionId = a.sessionId;
    const tokens = finite(a.contextTokens) ? a.contextTokens : 0;
    const idleFor = now - a.lastActiveMs;
    let reason: "warm" | "idle";
    if (warmThreshold > 0 && tokens >= warmThreshold && idleFor >= 2400000 && idleFor < 3300000) reason = "warm";
    else if (idle && idleOn && tokens >= idle.tokens && idleFor >= idle.afterMs && !idle.skip(tab.panelId)) reason = "idle";
    else continue;

    const halt = state.halted.get(sessionId);
    if (halt) {
      if (a.lastActiveMs <= halt.at || now < halt.until) continue;
      state.halted.delete(sessionId);
      state.sent.delete(sessionId);
    }
    const reset = resetAt ? resetAt(tab) : null;
    if (reset !== null && reset > now) {
      state.halted.set(sessionId, { at: now + HALT_DELAY_MS, until: reset });
      continue;
    }
    const last = state.lastRun.get(sessionId);
    if (last !== undefined && now - last < HOUR_MS) continue;
    const sent = state.sent.get(sessionId);
    if (sent && tokens >= sent.tokens) {
      // Compacting did not bring the context down: stop instead of looping.
      if (sent.count >= 2) {
        state.halted.set(sessionId, { at: now + HALT_DELAY_MS, until: 0 });
        continue;
      }
      state.sent.set(sessionId, { tokens, count: sent.count + 1 });
    } else {
      state.sent.set(sessionId, { tokens, count: 1 });
    }
    state.lastRun.set(sessionId, now);
    due.set(tab.panelId, reason);
  }
  return due;
}

/** Screen text without ANSI control sequences and with white space collapsed. */
export function cleanScreenText(text: string): string {
  return text.replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, "").replace(/\s+/g, " ");
}

export function compactionErrorCount(text: string | null | undefined): number {
  if (!text) return 0;
  return cleanScreenText(text).split("Error during compaction").length - 1;
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const RESET = /resets\s+(?:([A-Za-z]{3})[a-z]*\.?\s+(\d{1,2})(?:,?\s+at)?\s+)?(\d{1,2})(?::(\d{2}))?\s*([ap]m)\s*(?:\(([^)]+)\))?/i;

/** The reset time a limit notice names, read relative to the moment `t`. */
export function readResetTime(text: string, t: number): number | null {
  const m = RESET.exec(text);
  if (!m) return null;
  const hour = Number(m[3]);
  const minute = m[4] === undefined ? 0 : Number(m[4]);
  if (hour < 1 || hour > 12 || minute > 59) return null;
  const h24 = (hour % 12) + (m[5].toLowerCase() === "pm" ? 12 : 0);
  const offset = m[6] && m[6].trim() === "Asia/Seoul" ? 9 * HOUR_MS : -new Date(t).getTimezoneOffset() * 60000;
  const zoned = new Date(t + offset);
  const y = zoned.getUTCFullYear();
  let result: number;
  if (m[1] && m[2]) {
    const month = MONTHS.indexOf(m[1].toLowerCase());
    if (month < 0) return null;
    const day = Number(m[2]);
    result = Date.UTC(y, month, day, h24, minute) - offset;
    if (result <= t) result = Date.UTC(y + 1, month, day, h24, minute) - offset;
  } else {
    const mo = zoned.getUTCMonth();
    const d = zoned.getUTCDate();
    result = Date.UTC(y, mo, d, h24, minute) - offset;
    if (result <= t) result = Date.UTC(y, mo, d + 1, h24, minute) - offset;
  }
  return result > t && result - t <= EIGHT_DAYS_MS ? result : null;
}

const LIMIT_NOTICE = /you(?:'|’)ve hit your[^\n]{0,40}limit|usage limit (?:reached|exceeded)/gi;
const DONE_AT = /\bdone (\d{1,2}):(\d{2}) ?([AP]M)\b/i;

export function usageLimitResetAt(text: string | null | undefined, now: number): number | null {
  if (!text) return null;
  const clean = cleanScreenText(text);
  let from = -1;
  for (const m of clean.matchAll(LIMIT_NOTICE)) from = m.index ?? from;
  if (from < 0) return null;
  const rest = clean.slice(from);
  const done = DONE_AT.exec(rest);
  if (done) {
    const hour = Number(done[1]);
    const minute = Number(done[2]);
    if (hour >= 1 && hour <= 12 && minute <= 59) {
      const d = new Date(now);
      d.setHours((hour % 12) + (done[3].toUpperCase() === "PM" ? 12 : 0), minute, 0, 0);
      let at = d.getTime();
      if (at - now > 60000) {
        d.setDate(d.getDate() - 1);
        at = d.getTime();
      }
      const reset = readResetTime(rest, at);
      return reset !== null && reset > now ? reset : null;
    }
  }
  return readResetTime(rest, now);
}

/**
 * Watches a tab after "/compact" was sent; when a new compaction error shows,
 * halts the session (until a usage limit resets when that caused it).
 */
export async function watchCompaction(
  tab: { screenText: (lines?: number) => string },
  sessionId: string,
  errorsBefore: number,
  state: CompactState,
  clock: Clock,
  limitMs = 60000,
  stepMs = 3000,
): Promise<number | null> {
  const checks = Math.floor(limitMs / stepMs) + 1;
  for (let i = 0; i < checks; i += 1) {
    await clock.sleep(stepMs);
    const text = tab.screenText(400);
    if (compactionErrorCount(text) <= errorsBefore) continue;
    const clean = cleanScreenText(text);
    const at = clean.lastIndexOf("Error during compaction");
    const tail = clean.slice(at, at + 400);
    const now = clock.now();
    let until = 0;
    if (/hit your.{0,40}?limit/i.test(tail)) until = readResetTime(tail, now) ?? now + 21600000;
    state.halted.set(sessionId, { at: now + HALT_DELAY_MS, until });
    return until;
  }
  return null;
}

export { lastLines };
