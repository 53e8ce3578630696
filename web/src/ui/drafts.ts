"use client";

import { useCallback, useSyncExternalStore } from "react";
import { t } from "@/i18n/translate";
import { registerUnsavedGuard } from "./unsavedGuard";

/*
 * Unsent texts by key, for the whole page: a composer keeps its text here so
 * it survives switching away, and while any key holds text the page warns
 * before it is left.
 */

const drafts = new Map<string, string>();
const guards = new Map<string, () => void>();
const listeners = new Set<() => void>();
let version = 0;

function notify(): void {
  version += 1;
  for (const listener of [...listeners]) listener();
}

export function getDraft(key: string): string {
  return drafts.get(key) ?? "";
}

/** Sets the unsent text of `key`; an empty text removes the key. */
export function setDraft(key: string, text: string): void {
  if (getDraft(key) === text) return;
  if (text === "") {
    drafts.delete(key);
    guards.get(key)?.();
    guards.delete(key);
  } else {
    drafts.set(key, text);
    if (!guards.has(key)) {
      guards.set(key, registerUnsavedGuard({ scope: "drafts", key: `draft:${key}`, confirm: () => window.confirm(t("unsaved_leave_confirm")) }));
    }
  }
  notify();
}

export function subscribeDrafts(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function draftsVersion(): number {
  return version;
}

export function resetDraftsForTests(): void {
  for (const remove of guards.values()) remove();
  guards.clear();
  drafts.clear();
  notify();
}

/** The unsent text of `key` and its setter. */
export function useDraft(key: string): [string, (text: string) => void] {
  const text = useSyncExternalStore(subscribeDrafts, () => getDraft(key), () => "");
  const set = useCallback((next: string) => setDraft(key, next), [key]);
  return [text, set];
}
