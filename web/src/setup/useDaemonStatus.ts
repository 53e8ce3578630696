"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { listenDesktop } from "@/bridge/events";
import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { useAnswerState } from "@/ui/sameAnswer";

/** The background daemon's status as the back end sends it. */
export interface DaemonStatus {
  is_running: boolean;
  is_healthy: boolean;
  crashes: number;
  total_crashes: number;
  uptime_ms: number;
  pid?: number;
  restart_exhausted: boolean;
  auth_failed: boolean;
  last_error?: string;
}

export type DaemonHealth = "unknown" | "healthy" | "crashed" | "restarting" | "not-launched";

export const DAEMON_POLL_MS = 2000;
export const DAEMON_EVENTS = ["daemon-crashed", "daemon-auth-failed", "daemon-recovered"] as const;

export function daemonHealth(status: DaemonStatus | null): DaemonHealth {
  if (!status) return "unknown";
  if (status.is_healthy && status.is_running) return "healthy";
  if (status.restart_exhausted || status.auth_failed) return "crashed";
  // Restarting follows a crash; a daemon that never ran (not started yet,
  // not allowed to start, or not found) is not restarting.
  if (!status.is_running && status.crashes === 0 && status.total_crashes === 0) return "not-launched";
  return "restarting";
}

function windowHidden(): boolean {
  return document.visibilityState === "hidden";
}

/**
 * The daemon's status, asked every 2 s while the window is shown and
 * focused, at once when the window comes back, and at once when one of the
 * daemon's events arrives. Outside the desktop application it stays inert.
 */
export function useDaemonStatus() {
  const [isDesktop] = useState(() => isDesktopShell());
  const [status, setStatus] = useAnswerState<DaemonStatus | null>(null);
  // When the status held was asked for (the page's monotonic clock). An
  // answer asked before an event arrived tells nothing about what happened
  // after it; an answer asked before the one held is dropped.
  const askedAt = useRef(-1);

  const refresh = useCallback(async () => {
    if (!isDesktopShell()) return;
    const at = performance.now();
    const answer = await invokeDesktop("get_daemon_status");
    if (!answer || at < askedAt.current) return;
    askedAt.current = at;
    setStatus(answer);
  }, [setStatus]);

  const restart = useCallback(async () => {
    const answer = await invokeDesktop("restart_daemon");
    // The status after the restart: newer than any poll asked meanwhile.
    if (answer) {
      askedAt.current = performance.now();
      setStatus(answer);
    }
    return answer;
  }, [setStatus]);

  const statusAskedAt = useCallback(() => askedAt.current, []);

  useEffect(() => {
    if (!isDesktop) return;
    let disposed = false;
    // One timer at a time: (re)starting asks at once, then every 2 s.
    let timer: ReturnType<typeof setInterval> | null = null;
    const stop = () => {
      if (timer) clearInterval(timer);
      timer = null;
    };
    const start = () => {
      stop();
      void refresh();
      timer = setInterval(() => void refresh(), DAEMON_POLL_MS);
    };
    const onVisibility = () => (windowHidden() ? stop() : start());
    if (!windowHidden()) start();
    window.addEventListener("focus", start);
    window.addEventListener("blur", stop);
    document.addEventListener("visibilitychange", onVisibility);
    const unsubscribes: Array<() => void> = [];
    for (const event of DAEMON_EVENTS) {
      void listenDesktop(event, () => void refresh()).then((off) => (disposed ? off() : unsubscribes.push(off)));
    }
    return () => {
      disposed = true;
      stop();
      window.removeEventListener("focus", start);
      window.removeEventListener("blur", stop);
      document.removeEventListener("visibilitychange", onVisibility);
      for (const off of unsubscribes) off();
    };
  }, [isDesktop, refresh]);

  return {
    health: daemonHealth(status),
    status,
    isRunning: status?.is_running ?? false,
    isHealthy: status?.is_healthy ?? false,
    crashes: status?.crashes ?? 0,
    totalCrashes: status?.total_crashes ?? 0,
    uptimeMs: status?.uptime_ms ?? 0,
    restartExhausted: status?.restart_exhausted ?? false,
    lastError: status?.last_error ?? null,
    isDesktop,
    /** When the status held was asked for, on `performance.now()`'s clock (-1 before the first). */
    statusAskedAt,
    refresh,
    restart,
  };
}
