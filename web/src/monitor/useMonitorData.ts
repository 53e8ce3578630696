"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import type { MonitorSource } from "./api";
import type { PanelConfig, Snapshot } from "./types";

export const POLL_MS = 60_000;

const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

/**
 * The monitor's configuration and latest snapshot: loaded once, the snapshot
 * polled while the page is visible. `alive` turns false once the panel is gone,
 * so late answers are dropped.
 */
export function useMonitorData(source: MonitorSource) {
  const [phase, setPhase] = useState<"loading" | "error" | "ready">("loading");
  const [loadError, setLoadError] = useState<unknown>(null);
  const [config, setConfig] = useState<PanelConfig | null>(null);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [snapshotFailed, setSnapshotFailed] = useState(false);
  const [defaults, setDefaults] = useState<PanelConfig | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const takeSnapshot = useCallback(
    async (force: boolean) => {
      let snap: Snapshot | null = null;
      try {
        snap = await source.snapshot(force);
      } catch {
        snap = null;
      }
      if (!alive.current) return;
      if (snap) setSnapshot(snap);
      setSnapshotFailed(snap === null);
    },
    [source],
  );

  const load = useCallback(async () => {
    setPhase("loading");
    setLoadError(null);
    let loaded: PanelConfig;
    try {
      loaded = (await source.fetchConfig()).config;
    } catch (error) {
      if (!alive.current) return;
      setLoadError(error);
      setPhase("error");
      return;
    }
    if (!alive.current) return;
    setConfig(loaded);
    await source.apply(loaded).catch(() => undefined);
    await takeSnapshot(false);
    if (!alive.current) return;
    setPhase("ready");
    const offered = await source.defaults().catch(() => null);
    if (alive.current) setDefaults(offered);
  }, [source, takeSnapshot]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (phase !== "ready") return;
    const timer = setInterval(() => {
      if (!hidden()) void takeSnapshot(false);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [phase, takeSnapshot]);

  return { phase, loadError, config, setConfig, snapshot, snapshotFailed, defaults, takeSnapshot, load, alive };
}
