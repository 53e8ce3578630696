"use client";

import { isDesktopShell } from "@/bridge/internals";
import { checkDesktopUpdate, type DesktopCheckResult } from "./desktopUpdate";
import { passWanted, runActivationPass, runHotCheck } from "./hotClient";
import { desktopDeps, hotDeps, hotLocations, testHotLocations } from "./runtime";
import { subscribeUpdateState } from "./store";

export const CHECK_INTERVAL_MS = 120_000;
export const ACTIVATION_INTERVAL_MS = 1_000;

let lastCheckAt = 0;

/** One update check: the hot check and the desktop updater together. Resolves to what the desktop check learned. */
export async function runUpdateCheck(): Promise<DesktopCheckResult> {
  if (!isDesktopShell()) return "none";
  lastCheckAt = Date.now();
  const override = await testHotLocations();
  const locations = override ? () => override : hotLocations;
  const [, desktop] = await Promise.all([runHotCheck(hotDeps(), locations), checkDesktopUpdate(desktopDeps())]);
  return desktop;
}

/**
 * Starts the schedule: a check now, every 120 s and on focus when the last
 * one is that old; an activation pass every second while one could do
 * anything (a pass with nothing due does nothing, and a page at rest is not
 * woken every second for it). Returns the stop.
 */
export function startUpdateSchedule(): () => void {
  if (!isDesktopShell()) return () => {};
  void runUpdateCheck();
  const checks = setInterval(() => void runUpdateCheck(), CHECK_INTERVAL_MS);
  let passes: ReturnType<typeof setInterval> | null = null;
  const follow = () => {
    const wanted = passWanted(hotDeps());
    if (wanted && passes === null) {
      passes = setInterval(() => void runActivationPass(hotDeps()).then(follow), ACTIVATION_INTERVAL_MS);
    } else if (!wanted && passes !== null) {
      clearInterval(passes);
      passes = null;
    }
  };
  follow();
  const unfollow = subscribeUpdateState(follow);
  const onFocus = () => {
    if (Date.now() - lastCheckAt >= CHECK_INTERVAL_MS) void runUpdateCheck();
  };
  window.addEventListener("focus", onFocus);
  return () => {
    clearInterval(checks);
    unfollow();
    if (passes !== null) clearInterval(passes);
    passes = null;
    window.removeEventListener("focus", onFocus);
  };
}
