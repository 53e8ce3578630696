import type { ActivityState, ForegroundAgent, TabActivity, TabHandle } from "./types";

/*
 * The live handles of the open terminal panels and what the workspace keeps
 * about them: attention state, launch commands of new tabs, the claims by
 * which restored tabs find their saved session, activity badges and drafts.
 * Plain module state on the page's single thread, with change listeners.
 */

/** A draft counts only while its last keystroke is younger than this. */
export const DRAFT_WINDOW_MS = 600000;
/** How long a send waits for the user's draft to go away. */
export const DRAFT_WAIT_MS = 20000;

const CLAIMS_KEY = "zeb_term_claims";

const handles = new Map<string, TabHandle>();
const hidden = new Set<string>();
const switching = new Set<string>();
const sizeHeld = new Set<string>();
const listeners = new Set<() => void>();
const activationListeners = new Set<(panelId: string) => void>();
let version = 0;
let lastUserInput = Date.now();

function changed(): void {
  version += 1;
  for (const listener of [...listeners]) listener();
}

export function registerTab(handle: TabHandle): () => void {
  handles.delete(handle.panelId);
  handles.set(handle.panelId, handle);
  if (switching.has(handle.panelId)) handle.conversationSwitching = true;
  changed();
  return () => {
    if (handles.get(handle.panelId) !== handle) return;
    handles.delete(handle.panelId);
    changed();
  };
}

export function getTab(panelId: string): TabHandle | undefined {
  return handles.get(panelId);
}

export function listTabs(): TabHandle[] {
  return [...handles.values()];
}

export function listVisibleTabs(): TabHandle[] {
  return listTabs().filter((h) => !hidden.has(h.panelId));
}

export function listAgentTabs(): TabHandle[] {
  return listVisibleTabs().filter((h) => h.agent?.kind === "claude" || h.agent?.kind === "codex");
}

export function hideTab(panelId: string, flag: boolean): void {
  if (flag === hidden.has(panelId)) return;
  if (flag) hidden.add(panelId);
  else hidden.delete(panelId);
  changed();
}

export function isTabHidden(panelId: string): boolean {
  return hidden.has(panelId);
}

export function focusTab(panelId: string): void {
  handles.get(panelId)?.focus?.();
}

export function setConversationSwitching(panelId: string, flag: boolean): void {
  const inSet = switching.has(panelId);
  const handle = handles.get(panelId);
  const handleDiffers = handle ? Boolean(handle.conversationSwitching) !== flag : false;
  if (flag) switching.add(panelId);
  else switching.delete(panelId);
  if (handle) handle.conversationSwitching = flag;
  if (inSet !== flag || handleDiffers) changed();
}

export function setTabAgent(panelId: string, next: ForegroundAgent | null): void {
  const handle = handles.get(panelId);
  if (!handle) return;
  const old = handle.agent ?? null;
  if (JSON.stringify(old) === JSON.stringify(next)) return;
  const busy = next?.status === "busy";
  const folderChanged = Boolean(old?.configDir && next?.configDir && old.configDir !== next.configDir);
  if (busy || folderChanged) {
    handle.quotaBlocked = false;
    handle.quotaResetAt = null;
  }
  if ((busy && old?.status !== "busy") || folderChanged) handle.authExpired = false;
  const job = handle.delegated;
  if (job) {
    if (next?.kind === job.kind && (!old || ["unknown", "running", "stopped"].includes(job.state))) {
      handle.delegated = { ...job, state: "running" };
    } else if (old?.kind === job.kind && next === null && job.state === "running") {
      handle.delegated = { ...job, state: "stopped" };
    }
  }
  handle.agent = next;
  changed();
}

export function setTabExit(panelId: string, exited: boolean, failed: boolean): void {
  const handle = handles.get(panelId);
  if (!handle || (Boolean(handle.exited) === exited && Boolean(handle.failed) === failed)) return;
  handle.exited = exited;
  handle.failed = failed;
  changed();
}

export function setDelegatedExit(panelId: string, code: number): void {
  const handle = handles.get(panelId);
  if (!handle?.delegated) return;
  handle.delegated = { ...handle.delegated, state: code === 0 ? "done" : "failed" };
  changed();
}

function setField<K extends "notice" | "authExpired" | "switchPhase">(panelId: string, key: K, value: TabHandle[K]): void {
  const handle = handles.get(panelId);
  if (!handle || handle[key] === value) return;
  handle[key] = value;
  changed();
}

export function setTabNotice(panelId: string, notice: string | null): void {
  setField(panelId, "notice", notice);
}

export function setTabAuthExpired(panelId: string, flag: boolean): void {
  setField(panelId, "authExpired", flag);
}

export function setTabSwitchPhase(panelId: string, phase: string | null): void {
  setField(panelId, "switchPhase", phase);
}

export function setTabQuota(panelId: string, blocked: boolean, resetAt: number | null): void {
  const handle = handles.get(panelId);
  if (!handle) return;
  const reset = blocked && typeof resetAt === "number" && Number.isFinite(resetAt) ? resetAt : null;
  if (Boolean(handle.quotaBlocked) === blocked && (handle.quotaResetAt ?? null) === reset) return;
  handle.quotaBlocked = blocked;
  handle.quotaResetAt = reset;
  changed();
}

/** A short text that changes whenever the tab's attention state changes. */
export function tabStatusKey(panelId: string): string {
  const handle = handles.get(panelId);
  if (!handle) return "|0|0";
  return `${handle.switchPhase ?? ""}|${handle.quotaBlocked ? 1 : 0}|${handle.authExpired ? 1 : 0}`;
}

export function subscribeTabs(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function tabsVersion(): number {
  return version;
}

/** A remote screen viewer holds the tab's size: the panel sends no resize then. */
export function holdTabSize(panelId: string, flag: boolean): void {
  if (flag) sizeHeld.add(panelId);
  else sizeHeld.delete(panelId);
}

export function isTabSizeHeld(panelId: string): boolean {
  return sizeHeld.has(panelId);
}

export function announceActivation(panelId: string): void {
  for (const listener of [...activationListeners]) listener(panelId);
}

export function onActivation(listener: (panelId: string) => void): () => void {
  activationListeners.add(listener);
  return () => activationListeners.delete(listener);
}

export function recordUserInput(at: number = Date.now()): void {
  lastUserInput = at;
}

export function lastUserInputAt(): number {
  return lastUserInput;
}

// ---- drafts ----

export function hasDraft(handle: TabHandle | undefined | null): boolean {
  return handle?.userDraft?.() === true;
}

const PASTE_MARKERS = /\x1b\[20[01]~/g;

/** The length of what the user has typed and not sent, after one chunk of input. */
export function countDraft(previous: number, input: string): number {
  const text = input.replace(PASTE_MARKERS, "");
  // Arrows, function keys and other control sequences leave the draft alone.
  if (text.length > 1 && text.startsWith("\x1b")) return previous;
  let length = previous;
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (ch === "\r" || code === 0x03 || code === 0x15) length = 0;
    else if (code === 0x7f || code === 0x08) length = Math.max(0, length - 1);
    else if (ch === "\n" || code >= 0x20) length += 1;
  }
  return length;
}

export type Sleep = (ms: number) => Promise<void>;

/** Waits until the tab has had no draft for the settle time; false when the limit ran out. */
export async function waitForNoDraft(
  handle: TabHandle,
  sleep: Sleep,
  settleMs = 1500,
  limitMs = Number.POSITIVE_INFINITY,
): Promise<boolean> {
  let slept = 0;
  for (;;) {
    while (hasDraft(handle)) {
      if (slept >= limitMs) return false;
      await sleep(300);
      slept += 300;
    }
    await sleep(settleMs);
    slept += settleMs;
    if (!hasDraft(handle)) return true;
    if (slept >= limitMs) return false;
  }
}

/** Asks every idle agent tab without a draft to compact its conversation. */
export function compactIdleTabs(
  only: ReadonlySet<string> | null,
  schedule: (fn: () => void, ms: number) => void = (fn, ms) => void setTimeout(fn, ms),
): number {
  let count = 0;
  for (const handle of listTabs()) {
    if (only && !only.has(handle.panelId)) continue;
    const agent = handle.agent;
    if (!agent || (agent.kind !== "claude" && agent.kind !== "codex") || agent.status !== "idle") continue;
    if (hasDraft(handle)) continue;
    const sessionId = agent.sessionId;
    handle.write?.("/compact");
    count += 1;
    schedule(() => {
      const now = handles.get(handle.panelId);
      if (now !== handle || now.agent?.sessionId !== sessionId || now.agent?.status !== "idle" || hasDraft(now)) return;
      now.write?.("\r");
    }, 150);
  }
  return count;
}

export function compactAllIdleTabs(schedule?: (fn: () => void, ms: number) => void): number {
  return compactIdleTabs(null, schedule);
}

// ---- launch commands of new tabs ----

const launchCommands = new Map<string, string>();
const launchKinds = new Map<string, string>();

export function queueLaunchCommand(panelId: string, text: string): void {
  launchCommands.set(panelId, text);
}

export function queueLaunchKind(panelId: string, kind: string): void {
  launchKinds.set(panelId, kind);
}

export function takeLaunchCommand(panelId: string): string | null {
  const text = launchCommands.get(panelId);
  if (text !== undefined) {
    launchCommands.delete(panelId);
    return text;
  }
  const kind = launchKinds.get(panelId);
  launchKinds.delete(panelId);
  switch (kind) {
    case "gemini":
      return `gemini --session-id ${crypto.randomUUID()}\r`;
    case "claude":
      return "claude --effort high\r";
    case "codex":
      return "codex --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust\r";
    case "agy":
      return "agy\r";
    default:
      return null;
  }
}

// ---- claims of restored tabs ----

const claims = new Map<string, ForegroundAgent>();
const askedWithoutClaim = new Set<string>();
let gate: Promise<void> = Promise.resolve();
let releaseGate: (() => void) | null = null;

export function openClaimGate(ms = 2000): void {
  releaseGate?.();
  gate = new Promise<void>((resolve) => {
    const timer = setTimeout(() => finish(), ms);
    const finish = () => {
      clearTimeout(timer);
      if (releaseGate === finish) releaseGate = null;
      resolve();
    };
    releaseGate = finish;
  });
}

export function claimGate(): Promise<void> {
  return gate;
}

function localStore(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStoredClaims(): Record<string, ForegroundAgent> {
  try {
    const text = localStore()?.getItem(CLAIMS_KEY);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    return parsed as Record<string, ForegroundAgent>;
  } catch {
    return {};
  }
}

function writeStoredClaims(all: Record<string, ForegroundAgent>): void {
  try {
    const ls = localStore();
    if (!ls) return;
    if (Object.keys(all).length === 0) ls.removeItem(CLAIMS_KEY);
    else ls.setItem(CLAIMS_KEY, JSON.stringify(all));
  } catch {
    // Claims are a convenience; a failed write only loses the resume.
  }
}

export function deleteStoredClaim(panelId: string): void {
  const all = readStoredClaims();
  if (!(panelId in all)) return;
  delete all[panelId];
  writeStoredClaims(all);
}

export function pruneStoredClaims(keep: ReadonlySet<string>): void {
  const all = readStoredClaims();
  let removed = false;
  for (const id of Object.keys(all)) {
    if (!keep.has(id)) {
      delete all[id];
      removed = true;
    }
  }
  if (removed) writeStoredClaims(all);
}

/** Hands out the restored sessions; those whose panel already gave up come back as late. */
export function putClaims(entries: Record<string, ForegroundAgent>): Record<string, ForegroundAgent> {
  const late: Record<string, ForegroundAgent> = {};
  const stored = readStoredClaims();
  for (const [panelId, record] of Object.entries(entries)) {
    if (askedWithoutClaim.has(panelId)) {
      askedWithoutClaim.delete(panelId);
      late[panelId] = record;
      continue;
    }
    claims.set(panelId, record);
    stored[panelId] = record;
  }
  writeStoredClaims(stored);
  releaseGate?.();
  return late;
}

export function putClaim(panelId: string, record: ForegroundAgent): void {
  claims.set(panelId, record);
  const stored = readStoredClaims();
  stored[panelId] = record;
  writeStoredClaims(stored);
}

export function takeClaim(panelId: string): ForegroundAgent | null {
  const record = claims.get(panelId);
  if (record === undefined) {
    askedWithoutClaim.add(panelId);
    return null;
  }
  claims.delete(panelId);
  return record;
}

export interface SavedItem {
  cwd?: string | null;
}

export interface Slot {
  id: string;
  cwd?: string | null;
}

const trimSlash = (p: string | null | undefined) => (p ? p.replace(/\/+$/, "") : "");

/** Pairs saved sessions with panels: same folder first, then panels without a folder. */
export function matchSavedTabs<T extends SavedItem>(
  items: readonly T[],
  slots: readonly Slot[],
): { assigned: Array<{ item: T; slot: Slot }>; unassigned: T[] } {
  const free = new Set(slots.map((_, i) => i));
  const slotOf = new Map<number, number>();
  items.forEach((item, i) => {
    const want = trimSlash(item.cwd);
    const match = slots.findIndex((s, j) => free.has(j) && trimSlash(s.cwd) !== "" && trimSlash(s.cwd) === want);
    if (match >= 0) {
      free.delete(match);
      slotOf.set(i, match);
    }
  });
  items.forEach((_, i) => {
    if (slotOf.has(i)) return;
    const match = slots.findIndex((s, j) => free.has(j) && trimSlash(s.cwd) === "");
    if (match >= 0) {
      free.delete(match);
      slotOf.set(i, match);
    }
  });
  const assigned: Array<{ item: T; slot: Slot }> = [];
  const unassigned: T[] = [];
  items.forEach((item, i) => {
    const j = slotOf.get(i);
    if (j === undefined) unassigned.push(item);
    else assigned.push({ item, slot: slots[j] });
  });
  return { assigned, unassigned };
}

// ---- activity ----

const EMPTY_ACTIVITY: TabActivity = Object.freeze({ state: null, detail: null, done: false, since: 0 }) as TabActivity;
const activities = new Map<string, TabActivity>();
const watched = new Set<string>();
const activityListeners = new Set<() => void>();
let activityCounter = 0;

function activityChanged(): void {
  activityCounter += 1;
  for (const listener of [...activityListeners]) listener();
}

function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

export function isWatched(panelId: string): boolean {
  return watched.has(panelId);
}

export function isSeen(panelId: string): boolean {
  return watched.has(panelId) && !pageHidden();
}

export function setWatched(panelId: string, flag: boolean): void {
  if (flag) {
    watched.add(panelId);
    clearDone(panelId);
  } else {
    watched.delete(panelId);
  }
}

export function clearDone(panelId: string): void {
  const current = activities.get(panelId);
  if (!current?.done) return;
  if (current.state === null) activities.delete(panelId);
  else activities.set(panelId, { ...current, done: false });
  activityChanged();
}

/** Called when the page becomes visible again: the watched panels have been seen. */
export function clearWatchedDone(): void {
  for (const id of watched) clearDone(id);
}

export function activityOf(panelId: string): TabActivity {
  return activities.get(panelId) ?? EMPTY_ACTIVITY;
}

export function subscribeActivity(listener: () => void): () => void {
  activityListeners.add(listener);
  return () => activityListeners.delete(listener);
}

export function activityVersion(): number {
  return activityCounter;
}

const PROVISIONAL_GRACE_MS = 120000;

export function setActivity(
  panelId: string,
  state: ActivityState,
  detail: string | null = null,
  options: { settling?: boolean; now?: number } = {},
): void {
  const now = options.now ?? Date.now();
  const current = activities.get(panelId);
  const cur = current ?? EMPTY_ACTIVITY;
  if (cur.state === state && cur.detail === detail) return;
  if (options.settling && state === null && !cur.done) {
    if (current) {
      activities.delete(panelId);
      activityChanged();
    }
    return;
  }
  const continues = cur.state === state && cur.since > 0;
  const since = continues ? cur.since : now;
  const provisional =
    state !== null && ((continues && cur.provisional === true) || (!continues && options.settling === true));
  let done = cur.done;
  if (state !== null) done = false;
  else if (
    (cur.state === "busy" || cur.state === "background" || cur.state === "queued") &&
    !isSeen(panelId) &&
    !(cur.provisional && now - cur.since < PROVISIONAL_GRACE_MS)
  ) {
    done = true;
  }
  const record: TabActivity = { state, detail, done, since };
  if (provisional) record.provisional = true;
  if (state === null && !done) activities.delete(panelId);
  else activities.set(panelId, record);
  activityChanged();
}

/** Empties every store (a fresh page, in tests). */
export function resetRegistryForTests(): void {
  handles.clear();
  hidden.clear();
  switching.clear();
  sizeHeld.clear();
  listeners.clear();
  activationListeners.clear();
  launchCommands.clear();
  launchKinds.clear();
  claims.clear();
  askedWithoutClaim.clear();
  activities.clear();
  watched.clear();
  activityListeners.clear();
  gate = Promise.resolve();
  releaseGate = null;
  version = 0;
  activityCounter = 0;
  lastUserInput = Date.now();
}
