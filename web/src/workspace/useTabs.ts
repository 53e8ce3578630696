"use client";

import { useSyncExternalStore } from "react";
import { activityVersion, subscribeActivity, subscribeTabs, tabsVersion } from "@/terminal/registry";

function subscribeBoth(listener: () => void): () => void {
  const a = subscribeTabs(listener);
  const b = subscribeActivity(listener);
  return () => {
    a();
    b();
  };
}

const snapshot = () => `${tabsVersion()}:${activityVersion()}`;

/** Re-renders the caller whenever a tab or a tab's activity changes. */
export function useTabsVersion(): string {
  return useSyncExternalStore(subscribeBoth, snapshot, () => "0:0");
}
