"use client";

import { useCallback, useEffect, useState } from "react";
import { listenDesktop } from "@/bridge/events";
import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";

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

export type DaemonHealth = "unknown" | "healthy" | "crashed" | "restarting";

export const DAEMON_POLL_MS = 2000;
export const DAEMON_EVENTS = ["daemon-crashed", "daemon-auth-failed", "daemon-recovered"] as const;

export function daemonHealth(status: DaemonStatus | null): DaemonHealth {
  if (!status) return "unknown";
  if (status.is_healthy && status.is_running) return "healthy";
  if (status.restart_exhausted || status.auth_failed) return "crashed";
  return "restarting";
}

function windowActive(): boolean {
  return document.visibilityState === "visible" && document.hasFocus();
}

/**
 * The daemon's status, asked every 2 s while the window is visible and
 * focused and at once when the daemon's events arrive. A stand-in until the
 * daemon's own front end is built; the shape of its answer is final.
 */
export function useDaemonStatus() {
  const [isDesktop] = useState(() => isDesktopShell());
  const [status, setStatus] = useState<DaemonStatus | null>(null);

  const refresh = useCallback(async () => {
    if (!isDesktopShell()) return;
    const answer = await invokeDesktop<DaemonStatus>("get_daemon_status");
    if (answer) setStatus(answer);
  }, []);

  const restart = useCallback(async () => {
    const answer = await invokeDesktop<DaemonStatus>("restart_daemon");
    if (answer) setStatus(answer);
    return answer;
  }, []);

  useEffect(() => {
    if (!isDesktop) return;
    let disposed = false;
    void refresh();
    const timer = setInterval(() => {
      if (windowActive()) void refresh();
    }, DAEMON_POLL_MS);
    const unsubscribes: Array<() => void> = [];
    for (const event of DAEMON_EVENTS) {
      void listenDesktop(event, () => void refresh()).then((off) => (disposed ? off() : unsubscribes.push(off)));
    }
    return () => {
      disposed = true;
      clearInterval(timer);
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
    refresh,
    restart,
  };
}
