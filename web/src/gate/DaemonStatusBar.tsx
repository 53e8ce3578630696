"use client";

import { type ReactElement, useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "@/i18n/useI18n";
import { type DaemonHealth, useDaemonStatus } from "@/setup/useDaemonStatus";
import { usePopover } from "@/ui/popover";
import { daemonSlotNow, subscribeDaemonSlot } from "@/ui/StatusBar";

/** Uptime as the status bar shows it: "—", "59s", "4m 10s" or "1h 2m". */
export function formatUptime(ms: number): string {
  if (!(ms > 0)) return "—";
  const seconds = Math.floor(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${seconds % 60}s`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

const HEALTH_LABEL = {
  healthy: "daemonbar_label_healthy",
  restarting: "daemonbar_label_restarting",
  crashed: "daemonbar_label_down",
  "not-launched": "daemonbar_label_not_launched",
} as const;

const HEALTH_COLOUR = {
  healthy: "var(--zk-ok)",
  restarting: "var(--zk-warn)",
  crashed: "var(--zk-error)",
  "not-launched": "var(--zk-muted, #8a93a0)",
} as const;

const DETAILS_WIDTH = 260;

/**
 * Hears each status the corner takes: its health, and when that status was
 * asked for (`performance.now()`), so that a status asked before some event
 * can be told from one asked after it.
 */
export type DaemonHealthListener = (health: DaemonHealth, askedAt: number) => void;

/**
 * The background daemon's status corner. `onHealth` hears every status it
 * takes, so the gate can look at the sign-in again when the daemon comes up
 * without asking the daemon a second time.
 */
export function DaemonStatusBar({ onHealth }: { onHealth?: DaemonHealthListener } = {}) {
  // The workspace's status strip, while there is one (it mounts after the gate).
  const slot = useSyncExternalStore(subscribeDaemonSlot, daemonSlotNow, () => null);
  const body = <DaemonStatus inStrip={slot !== null} onHealth={onHealth} />;
  return slot ? createPortal(body, slot) : body;
}

function DaemonStatus({ inStrip, onHealth }: { inStrip: boolean; onHealth?: DaemonHealthListener }): ReactElement | null {
  const { t } = useI18n();
  const d = useDaemonStatus();
  const heard = useRef(onHealth);
  heard.current = onHealth;
  const { statusAskedAt } = d;
  useEffect(() => heard.current?.(d.health, statusAskedAt()), [d.health, d.status, statusAskedAt]);
  const [expanded, setExpanded] = useState(false);
  const bar = useRef<HTMLDivElement>(null);
  const details = useRef<HTMLDListElement>(null);
  const collapse = useCallback(() => setExpanded(false), []);
  // The details close as any popover does; in the strip they float above it, kept inside the window.
  const floating = usePopover(expanded && d.isDesktop, collapse, bar, details, {
    width: DETAILS_WIDTH,
    placement: { side: "above", align: "end" },
    deps: [d.health, d.lastError, d.restartExhausted, inStrip],
  });
  const place = inStrip ? "zk-daemon-corner zk-daemon-in-strip" : "zk-daemon-corner";
  if (!d.isDesktop || d.health === "unknown") return null;
  if (d.health === "healthy" && !expanded) {
    return (
      <button
        type="button"
        data-testid="daemon-status-dot"
        aria-label={t("daemonbar_aria_show_details")}
        title={t("daemonbar_label_healthy")}
        onClick={() => setExpanded(true)}
        className={place}
        style={{ width: 10, height: 10, borderRadius: 5, padding: 0, border: 0, background: HEALTH_COLOUR.healthy, opacity: 0.55 }}
      />
    );
  }
  const label = t(HEALTH_LABEL[d.health]);
  return (
    <div ref={bar} data-testid="daemon-status-bar" data-health={d.health} className={`zk-daemon-bar ${place}`}>
      <button
        type="button"
        aria-label={`${label}${t("daemonbar_aria_toggle_suffix")}`}
        aria-expanded={expanded}
        onClick={() => setExpanded((e) => !e)}
      >
        <span
          className={d.health === "restarting" ? "zk-dot zk-pulse-1s" : "zk-dot"}
          style={{ background: HEALTH_COLOUR[d.health] }}
        />
        {label}
        {d.restartExhausted ? <span className="zk-warn"> {t("daemonbar_retry_limit")}</span> : null}
      </button>
      {expanded ? (
        <dl ref={details} className="zk-rows" data-testid="daemon-details" style={inStrip ? floating : undefined}>
          <dt>{t("daemonbar_uptime")}</dt>
          <dd data-testid="daemon-uptime">{formatUptime(d.uptimeMs)}</dd>
          <dt>{t("daemonbar_crashes_this_run")}</dt>
          <dd>{d.crashes}</dd>
          <dt>{t("daemonbar_crashes_total")}</dt>
          <dd>{d.totalCrashes}</dd>
          {d.lastError ? (
            <>
              <dt>{t("daemonbar_last_exit")}</dt>
              <dd className="zk-warn">{d.lastError}</dd>
            </>
          ) : null}
          {d.restartExhausted || d.health !== "healthy" ? (
            <button type="button" data-testid="daemon-restart-btn" onClick={() => void d.restart()}>
              {t("daemonbar_restart")}
            </button>
          ) : null}
        </dl>
      ) : null}
    </div>
  );
}
