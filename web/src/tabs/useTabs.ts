"use client";

import { useSyncExternalStore } from "react";
import { tabStore } from "@/tabs/store";

function subscribeBoth(listener: () => void): () => void {
  const a = tabStore.subscribe(listener);
  const b = tabStore.subscribeActivity(listener);
  return () => {
    a();
    b();
  };
}

const snapshot = () => `${tabStore.version()}:${tabStore.activityVersion()}`;

/** Re-renders the caller whenever a tab or a tab's activity changes. */
export function useTabsVersion(): string {
  return useSyncExternalStore(subscribeBoth, snapshot, () => "0:0");
}
