"use client";

import { useEffect, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { MONITOR_APPLIED_EVENT, monitorApi, type MonitorSource } from "./api";
import { LevelBadge } from "./cardParts";
import { hasTargets, mergeDefaults } from "./config";
import { chipSummary } from "./overview";
import type { Snapshot } from "./types";

export const CHIP_POLL_MS = 300_000;

const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

/** The header's summary of the monitor; shown once the monitor runs and has something to show. */
export function ServiceChip({ onOpen, source = monitorApi }: { onOpen: () => void; source?: MonitorSource }) {
  const { t, tf } = useI18n();
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);

  useEffect(() => {
    let alive = true;
    const read = async () => {
      try {
        const snap = await source.snapshot(false);
        if (alive && snap) setSnapshot(snap);
      } catch {
        // The chip simply keeps what it showed.
      }
    };
    void read();
    const timer = setInterval(() => {
      if (!hidden()) void read();
    }, CHIP_POLL_MS);
    // A configuration put in force by this page (the start-up step, a save)
    // changes what the chip shows: read again rather than wait for the poll.
    const onApplied = () => void read();
    window.addEventListener(MONITOR_APPLIED_EVENT, onApplied);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener(MONITOR_APPLIED_EVENT, onApplied);
    };
  }, [source]);

  const summary = chipSummary(snapshot);
  if (!summary) return null;
  return (
    <button
      type="button"
      className="zk-mon-header-chip"
      data-testid="monitor-chip"
      aria-label={tf("monitor_chip_label", { danger: summary.danger, warn: summary.warn, total: summary.total })}
      onClick={onOpen}
    >
      <span>{t("monitor_chip")}</span>
      <LevelBadge level={summary.level} />
      {summary.danger > 0 ? <span className="zk-mon-danger">{summary.danger}</span> : null}
      {summary.warn > 0 ? <span className="zk-mon-warn">{summary.warn}</span> : null}
    </button>
  );
}

/**
 * Brings the back end in line with the hosted copy when the workspace starts:
 * an empty hosted copy takes the machine's defaults first. Failures are quiet.
 */
export async function syncMonitorAtStart(source: MonitorSource = monitorApi): Promise<void> {
  try {
    let { config } = await source.fetchConfig();
    if (!hasTargets(config)) {
      const defaults = await source.defaults().catch(() => null);
      if (defaults && hasTargets(defaults)) config = await source.saveConfig(mergeDefaults(config, defaults));
    }
    await source.apply(config);
  } catch {
    // Nothing to do: the panel shows its own errors when opened.
  }
}

/** Runs the start-up step once when mounted. */
export function MonitorStartup({ source = monitorApi }: { source?: MonitorSource }) {
  useEffect(() => {
    void syncMonitorAtStart(source);
  }, [source]);
  return null;
}
