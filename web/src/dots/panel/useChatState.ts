"use client";

import { useEffect, useMemo, useSyncExternalStore } from "react";
import { ChatPageStore, pollWhile, type ChatEntry, type PageState } from "@/chat/pageStore";
import { loadTranscriptPage } from "@/conversation/transcriptLoader";

const EMPTY: PageState = {
  entries: [],
  pendingQuestions: [],
  sessionId: null,
  loaded: false,
  hasMore: false,
  loadingOlder: false,
  unsupported: null,
  error: null,
};
const none = () => () => {};

/** A panel's conversation; it refreshes every second while enabled, active and the document is visible. */
export function useChatState(panelId: string | null, sessionId: string | null, enabled: boolean, active: boolean) {
  const store = useMemo(
    () => (enabled && panelId ? new ChatPageStore((position) => loadTranscriptPage(panelId, position)) : null),
    // One store per panel, session and enabled flag: a new session starts a new conversation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [panelId, sessionId, enabled],
  );
  useEffect(() => () => store?.reset(), [store]);
  useEffect(() => {
    if (!store || !active) return;
    return pollWhile(() => void store.tick(), 1000, () => typeof document === "undefined" || document.visibilityState !== "hidden");
  }, [store, active]);
  const state = useSyncExternalStore(store ? (l) => store.subscribe(l) : none, () => store?.getState() ?? EMPTY, () => EMPTY);
  return {
    state,
    loadOlder: () => void store?.loadOlder(),
    retry: () => void store?.tick(),
  };
}

/** Tool calls carry the result of their separate result entry; result entries with a present call go. */
export function mergeToolResults(entries: readonly ChatEntry[]): ChatEntry[] {
  const calls = new Map<string, ChatEntry>();
  for (const entry of entries) if (entry.tool && entry.toolUseId && entry.result === undefined) calls.set(entry.toolUseId, entry);
  const merged: ChatEntry[] = [];
  const results = new Map<string, ChatEntry>();
  for (const entry of entries) {
    const isResult = entry.toolUseId && !entry.tool && entry.result !== undefined;
    if (isResult && calls.has(entry.toolUseId!)) {
      results.set(entry.toolUseId!, entry);
      continue;
    }
    merged.push(entry);
  }
  return merged.map((entry) => {
    const result = entry.toolUseId && entry.tool ? results.get(entry.toolUseId) : undefined;
    return result ? { ...entry, result: result.result, isError: result.isError, truncated: result.truncated } : entry;
  });
}

/** Runs of consecutive tool entries fold into one group. */
export function foldTools(entries: readonly ChatEntry[]): (ChatEntry | ChatEntry[])[] {
  const out: (ChatEntry | ChatEntry[])[] = [];
  for (const entry of entries) {
    const last = out[out.length - 1];
    if (entry.tool) {
      if (Array.isArray(last)) last.push(entry);
      else out.push([entry]);
    } else out.push(entry);
  }
  return out;
}

/** The last tool call still waiting for its result. */
export function runningTool(entries: readonly ChatEntry[]): ChatEntry | null {
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    const entry = entries[i];
    if (entry.tool) return entry.result === undefined ? entry : null;
  }
  return null;
}
