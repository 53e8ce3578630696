"use client";

import { useEffect, useState } from "react";
import { apiFetch } from "@/auth/apiFetch";
import { getToken } from "@/session/token";
import { useI18n } from "@/i18n/useI18n";
import { claudeUsage, currentAccount, percentOf, usageSummary, type UsageAccount } from "@/automation/failover";
import { useClaudeProfiles } from "@/terminal/profiles";
import { useAnswerState } from "@/ui/sameAnswer";

/*
 * The header's headline (hosted sessions waiting for a decision, else those
 * running) and its usage chip (the default Claude account's 5-hour and 7-day
 * use from the daemon's usage report, every account in its tooltip).
 */

export const SESSIONS_PATH = "/sessions";
const RUNNING = new Set(["running", "executing", "planning"]);
const HEADLINE_POLL_MS = 30_000;
const USAGE_POLL_MS = 60_000;

export interface SessionCounts {
  waiting: number;
  running: number;
}

/** Counts the hosted sessions that wait at a gate and those that run. */
export function countSessions(answer: unknown): SessionCounts {
  const list = Array.isArray(answer)
    ? answer
    : answer && typeof answer === "object" && Array.isArray((answer as { sessions?: unknown }).sessions)
      ? (answer as { sessions: unknown[] }).sessions
      : [];
  let waiting = 0;
  let running = 0;
  for (const s of list) {
    if (!s || typeof s !== "object") continue;
    const { status, pending_gate: gate } = s as { status?: unknown; pending_gate?: unknown };
    if (status === "awaiting_gate" || (gate !== undefined && gate !== null && gate !== false)) waiting += 1;
    else if (typeof status === "string" && RUNNING.has(status)) running += 1;
  }
  return { waiting, running };
}

/** The headline's text key and count, or null when nothing waits or runs. */
export function headline(c: SessionCounts): { key: string; n: number; urgent: boolean } | null {
  if (c.waiting === 1) return { key: "ws_decisions_one", n: 1, urgent: true };
  if (c.waiting > 1) return { key: "ws_decisions", n: c.waiting, urgent: true };
  if (c.running > 0) return { key: "ws_running", n: c.running, urgent: false };
  return null;
}

// A poll that falls due while the page is hidden (the window minimized or
// covered) waits until it shows again: the usage poll starts a process each
// time, for a chip nobody can see.
function usePolling(poll: () => Promise<void>, everyMs: number, enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let alive = true;
    let due = false;
    const hidden = () => document.visibilityState === "hidden";
    const tick = async () => {
      if (hidden()) {
        due = true;
        return;
      }
      await poll().catch(() => undefined);
      if (alive) timer = setTimeout(() => void tick(), everyMs);
    };
    const onVisibility = () => {
      if (!due || hidden()) return;
      due = false;
      void tick();
    };
    document.addEventListener("visibilitychange", onVisibility);
    void tick();
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [poll, everyMs, enabled]);
}

export function SessionHeadline() {
  const { tf } = useI18n();
  const [counts, setCounts] = useAnswerState<SessionCounts>({ waiting: 0, running: 0 });
  const [poll] = useState(() => async () => {
    // Only a signed-in person has hosted sessions; asking without a token would only fail.
    if (getToken() === null) return setCounts({ waiting: 0, running: 0 });
    try {
      setCounts(countSessions(await apiFetch(SESSIONS_PATH)));
    } catch {
      setCounts({ waiting: 0, running: 0 });
    }
  });
  usePolling(poll, HEADLINE_POLL_MS, true);
  const line = headline(counts);
  if (!line) return null;
  return (
    <span className={line.urgent ? "zk-chip zk-chip-urgent" : "zk-chip"} data-testid="ws-headline" data-urgent={line.urgent ? "true" : undefined}>
      {tf(line.key, { n: line.n })}
    </span>
  );
}

export function UsageChip({ desktop }: { desktop: boolean }) {
  const { t, tf } = useI18n();
  const profiles = useClaudeProfiles();
  const [accounts, setAccounts] = useAnswerState<UsageAccount[] | null>(null);
  const [poll] = useState(() => async () => setAccounts(await claudeUsage()));
  usePolling(poll, USAGE_POLL_MS, desktop);
  const current = currentAccount(null, accounts);
  const h = percentOf(current, "5h");
  const d = percentOf(current, "7d");
  if (!desktop || !current || (h === null && d === null)) return null;
  const shown = (p: number | null) => (p === null ? "?" : String(Math.round(p)));
  return (
    <span
      className={Math.max(h ?? 0, d ?? 0) >= 90 ? "zk-chip zk-chip-urgent" : "zk-chip"}
      data-testid="ws-usage"
      title={`${t("ws_usage_title")}: ${usageSummary(accounts, profiles)}`}
    >
      {tf("ws_usage_chip", { h: shown(h), d: shown(d) })}
    </span>
  );
}
