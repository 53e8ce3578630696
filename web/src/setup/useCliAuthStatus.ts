"use client";

import { AGENT_KINDS, type AgentKind } from "@/tabs/agentKind";
import { useCallback, useEffect, useRef, useState } from "react";
import { listenDesktop } from "@/bridge/events";
import type { EventName } from "@/bridge/commands";
import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { useAnswerState } from "@/ui/sameAnswer";


export interface CliAgentStatus {
  installed?: boolean;
  authenticated?: boolean;
  profile?: { account?: string; model?: string; plan?: string };
}

/** The answer of check_cli_auth (the back end's sign-in status). */
export type CliAuthStatus = {
  token_present?: boolean;
  token_expired?: boolean;
  any_agent_ready?: boolean;
  ready?: boolean;
  error?: string;
} & Partial<Record<AgentKind, CliAgentStatus>>;

export type CliAuthPhase = "browser" | "checking" | "ready" | "needs-onboarding";

export const LAST_READY_KEY = "zeb.cliAuth.lastReady.v1";
export const LAST_READY_MAX_AGE_MS = 1_209_600_000;
export const RECHECK_DELAY_MS = 60_000;
export const MAX_RECHECKS = 10;
const DETECTOR_ERRORS = new Set(["detector-timeout", "detector-spawn-failed"]);

/** The remembered ready status, when it is recent enough and ready. */
export function readLastReady(now = Date.now()): CliAuthStatus | null {
  try {
    const saved = JSON.parse(window.localStorage.getItem(LAST_READY_KEY) ?? "null") as {
      at?: unknown;
      status?: CliAuthStatus;
    } | null;
    if (!saved || typeof saved.at !== "number" || now - saved.at > LAST_READY_MAX_AGE_MS) return null;
    return saved.status?.ready === true ? saved.status : null;
  } catch {
    return null;
  }
}

function rememberReady(status: CliAuthStatus): void {
  try {
    window.localStorage.setItem(LAST_READY_KEY, JSON.stringify({ at: Date.now(), status }));
  } catch {
    // Only the next start's quick path is lost.
  }
}

export function readyAgentsOf(status: CliAuthStatus | null): AgentKind[] {
  return AGENT_KINDS.filter((key) => status?.[key]?.installed && status?.[key]?.authenticated);
}

interface DaemonCrash {
  restart_exhausted?: boolean;
  reason?: string;
  total_crashes?: number;
}

/**
 * Whether the agent CLIs are installed and signed in, and the daemon's
 * trouble as far as sign-in depends on it: decides between the workspace
 * and onboarding. A ready state remembered from the last 14 days shows the
 * workspace at once while the check runs quietly behind it.
 */
export function useCliAuthStatus() {
  const [desktop] = useState(() => isDesktopShell());
  const [remembered] = useState(() => (desktop ? readLastReady() : null));
  const [phase, setPhase] = useState<CliAuthPhase>(() => (!desktop ? "browser" : remembered ? "ready" : "checking"));
  const [status, setStatus] = useAnswerState<CliAuthStatus | null>(remembered);
  const [returning, setReturning] = useState(remembered !== null);
  const [daemonRestarting, setDaemonRestarting] = useState(false);
  const [daemonError, setDaemonError] = useState<string | null>(null);

  const everReady = useRef(remembered !== null);
  // Counts the daemon failures reported (restarts exhausted, token rejected):
  // a check asked before one of them must not undo what it decided.
  const daemonFailures = useRef(0);
  // When the daemon last reported trouble (a crash, a give-up, a rejected
  // token), on `performance.now()`'s clock; null once it is over.
  const troubleAt = useRef<number | null>(null);
  const rechecks = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const disposed = useRef(false);
  const checkRef = useRef<(quiet: boolean) => Promise<void>>(async () => {});

  // A re-check that falls due while the page is hidden (the window minimized
  // or covered) waits until it shows again: each check starts a process.
  const dueWhileHidden = useRef<(() => void) | null>(null);
  const scheduleRecheck = useCallback(() => {
    if (rechecks.current >= MAX_RECHECKS || disposed.current) return;
    rechecks.current += 1;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (document.visibilityState !== "hidden") return void checkRef.current(true);
      if (dueWhileHidden.current) return;
      const onVisibility = () => {
        if (document.visibilityState === "hidden") return;
        document.removeEventListener("visibilitychange", onVisibility);
        dueWhileHidden.current = null;
        if (!disposed.current) void checkRef.current(true);
      };
      dueWhileHidden.current = () => document.removeEventListener("visibilitychange", onVisibility);
      document.addEventListener("visibilitychange", onVisibility);
    }, RECHECK_DELAY_MS);
  }, []);

  // Every answer takes a number when it is asked for (or, for an event,
  // when it arrives); one older than the answer last taken is dropped, so a
  // slow check cannot bring back a sign-in state an event already replaced.
  const asked = useRef(0);
  const taken = useRef(0);

  /**
   * Takes one sign-in status. `quiet`: a check behind a shown state, which
   * moves a person to onboarding only once a ready state was known; an
   * event's status is as fresh as a check's and is taken as one that is not
   * quiet, without the checking screen and without a further re-check.
   */
  const take = useCallback(
    async (answer: CliAuthStatus | null, number: number, failuresBefore: number, quiet: boolean, recheck: boolean) => {
      if (disposed.current || number < taken.current) return;
      taken.current = number;
      if (!answer) {
        if (!quiet) {
          setStatus(null);
          setPhase("needs-onboarding");
        }
        return;
      }
      if (answer.ready) {
        rememberReady(answer);
        everReady.current = true;
        rechecks.current = 0;
        setReturning(true);
        setStatus(answer);
        // The daemon failed while this check ran (a quiet check after a
        // recovery, say): the person stays at onboarding with its error.
        if (daemonFailures.current === failuresBefore) setPhase("ready");
        return;
      }
      if (answer.error && DETECTOR_ERRORS.has(answer.error)) {
        // The detector itself failed: a recent ready state, or a healthy
        // daemon, says more about the CLIs than this answer does.
        const last = readLastReady();
        const daemon = last ? null : await invokeDesktop("get_daemon_status");
        if (disposed.current || number < taken.current) return;
        if (daemonFailures.current !== failuresBefore) return;
        if (last || (daemon?.is_running && daemon?.is_healthy)) {
          setStatus(last ?? answer);
          setPhase("ready");
          scheduleRecheck();
          return;
        }
      }
      if (recheck) scheduleRecheck();
      if (quiet && !everReady.current) return;
      setStatus(answer);
      setPhase("needs-onboarding");
    },
    [scheduleRecheck, setStatus],
  );

  const check = useCallback(
    async (quiet: boolean, recheck = true) => {
      if (!quiet) setPhase("checking");
      const failuresBefore = daemonFailures.current;
      const number = ++asked.current;
      const answer = await invokeDesktop("check_cli_auth");
      await take(answer, number, failuresBefore, quiet, recheck);
    },
    [take],
  );
  checkRef.current = check;

  const refresh = useCallback(() => {
    rechecks.current = 0;
    return check(false);
  }, [check]);

  /** A quiet look behind the shown state when something hints that it changed (the daemon came up, say). */
  const reread = useCallback(() => check(true, false), [check]);

  const recovered = useCallback(() => {
    troubleAt.current = null;
    setDaemonRestarting(false);
    setDaemonError(null);
    void check(true);
  }, [check]);

  /**
   * The daemon was seen running and healthy in a status asked for at
   * `askedAt` (`performance.now()`). Asked after its last trouble, that is a
   * return to health however it came about: the supervisor's own restart
   * sends "daemon-recovered", a restart by hand sends nothing. A status
   * asked before the trouble (a late poll) changes nothing.
   */
  const daemonHealthy = useCallback(
    (askedAt: number) => {
      const since = troubleAt.current;
      if (since !== null && askedAt > since) recovered();
    },
    [recovered],
  );

  useEffect(() => {
    if (!desktop) return;
    disposed.current = false;
    void check(remembered !== null);
    const unsubscribes: Array<() => void> = [];
    const on = <T,>(event: EventName, handler: (payload: T) => void) =>
      void listenDesktop(event, handler as (payload: unknown) => void).then((off) => (disposed.current ? off() : unsubscribes.push(off)));
    on<DaemonCrash>("daemon-crashed", (crash) => {
      troubleAt.current = performance.now();
      const exhausted = crash?.restart_exhausted === true;
      setDaemonRestarting(!exhausted);
      if (!exhausted) return;
      daemonFailures.current += 1;
      setPhase("needs-onboarding");
      setDaemonError(
        crash?.reason?.trim() ? crash.reason : `daemon restart exhausted (crashes: ${crash?.total_crashes ?? 0})`,
      );
    });
    on("daemon-auth-failed", () => {
      troubleAt.current = performance.now();
      daemonFailures.current += 1;
      setDaemonRestarting(false);
      setPhase("needs-onboarding");
      setDaemonError("daemon-auth-failed");
    });
    on("daemon-recovered", recovered);
    // The back end's gate sends the status it just checked whenever what it
    // waits for may have changed (a sign-in file, a token, an install): a
    // sign-in made while the app runs shows at once, not at the next check.
    on<CliAuthStatus>("cli-auth-status", (status) => {
      if (!status || typeof status !== "object") return;
      void take(status, ++asked.current, daemonFailures.current, false, false);
    });
    return () => {
      disposed.current = true;
      if (timer.current) clearTimeout(timer.current);
      dueWhileHidden.current?.();
      dueWhileHidden.current = null;
      for (const off of unsubscribes) off();
    };
  }, [desktop, remembered, check, take, recovered]);

  return {
    phase,
    status,
    readyAgents: readyAgentsOf(status),
    daemonRestarting,
    daemonError,
    refresh,
    reread,
    daemonHealthy,
    returning,
  };
}
