import type { DockviewApi, IDockviewPanel } from "dockview-react";
import { invokeDesktop, invokeDesktopStrict } from "@/bridge/invoke";
import { tf as tfNow, t as tNow } from "@/i18n/translate";
import { terminalIdOf, terminalPanels, type TerminalParams } from "@/tabs/dock";
import { tabFolderKey } from "@/tabs/folders";
import { matchSavedTabs } from "@/tabs/savedTabs";
import { noteRestoreHandOff, restoreFinished } from "@/tabs/signals";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent } from "@/tabs/types";
import { closedTabRecord, pushClosedTab, type ClosedTab } from "./closedTabs";
import { showToast } from "./toasts";

/*
 * Tabs going and coming back: a closed terminal tab is remembered (with an
 * undo), a remembered one reopens, and the sessions the back end queued for
 * resuming at start are handed to restored panels or new ones.
 */

export interface OpenTerminalOptions {
  params?: TerminalParams;
  title?: string;
  command?: string;
  beside?: string;
}

export function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** What re-adds a panel as it was (id, card, title and parameters). */
export function panelCopy(panel: IDockviewPanel) {
  return { id: panel.id, component: panel.api.component, title: panel.title, params: panel.params };
}

/** Reopens a closed tab; a failure is said in a toast. */
export function runReopen(reopen: (record: ClosedTab) => void, record: ClosedTab): void {
  try {
    reopen(record);
  } catch (error) {
    showToast({ message: error instanceof Error ? error.message : String(error) });
  }
}

/** A terminal panel was closed: its tab goes, and its agent session is remembered for reopening. */
export function onTerminalRemoved(panel: IDockviewPanel, reopen: (record: ClosedTab) => void): void {
  const params = (panel.params ?? {}) as { lastClaude?: ForegroundAgent };
  const agent = tabStore.get(panel.id)?.agent ?? params.lastClaude ?? null;
  const record = closedTabRecord(panel.title, agent?.kind === "claude" ? agent : params.lastClaude, Date.now());
  if (record) pushClosedTab(localStore(), record);
  const termId = terminalIdOf(panel.id);
  if (termId) void invokeDesktop("term_close", { id: termId });
  if (!record) return;
  showToast({
    message: tfNow("ws_tab_closed", { name: record.title }),
    actionLabel: tNow("ws_reopen"),
    undo: () => reopen(record),
  });
}

/** Hands the queued sessions to restored panels or new ones; true when any was handed out. */
export async function handOutPendingResume(api: DockviewApi, open: (o?: OpenTerminalOptions) => string | null): Promise<boolean> {
  let queued: ForegroundAgent[] | null;
  try {
    queued = await invokeDesktopStrict("term_take_pending_resume");
  } catch {
    tabStore.putClaims({});
    return false;
  }
  const stored = tabStore.readStoredClaims();
  const claimedSessions = new Set(Object.values(stored).map((r) => r?.sessionId));
  const sessions = (Array.isArray(queued) ? queued : []).filter((s) => s?.sessionId && !claimedSessions.has(s.sessionId));
  if (sessions.length === 0) {
    tabStore.putClaims({});
    return false;
  }
  noteRestoreHandOff();
  const slots = terminalPanels(api)
    .filter((p) => !(p.id in stored))
    .map((p) => ({ id: p.id, cwd: readCwd(p.id) }));
  const { assigned, unassigned } = matchSavedTabs(sessions, slots);
  const entries: Record<string, ForegroundAgent> = {};
  for (const { item, slot } of assigned) entries[slot.id] = item;
  const openFor = (session: ForegroundAgent) =>
    open({ title: session.name?.trim() || "Terminal", params: { startCwd: session.cwd ?? undefined } });
  for (const session of unassigned) {
    const id = openFor(session);
    if (id) entries[id] = session;
  }
  const late = tabStore.putClaims(entries);
  for (const session of Object.values(late)) {
    const id = openFor(session);
    if (id) tabStore.putClaim(id, session);
  }
  restoreFinished();
  return true;
}

function readCwd(panelId: string): string | null {
  try {
    return window.localStorage.getItem(tabFolderKey(panelId));
  } catch {
    return null;
  }
}
