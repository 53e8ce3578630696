import { createClaimStore } from "./claims";
import { hasDraft } from "./drafts";
import type { ActivityState, ForegroundAgent, TabActivity, TabHandle } from "./types";

/*
 * The live handles of the open terminal panels and what the workspace keeps
 * about them: attention state, launch commands of new tabs, the claims by
 * which restored tabs find their saved session, and activity badges. One
 * store on the page's single thread: `get`/`list` read it, `subscribe` tells
 * of every change to the tabs (`version` counts them), `subscribeActivity`
 * of every change to the activity badges.
 *
 * Every member is a plain function that needs no `this`, so a member can be
 * handed on as a callback.
 */

const PROVISIONAL_GRACE_MS = 120000;
const EMPTY_ACTIVITY: TabActivity = Object.freeze({ state: null, detail: null, done: false, since: 0 }) as TabActivity;

type Schedule = (fn: () => void, ms: number) => void;
const defaultSchedule: Schedule = (fn, ms) => void setTimeout(fn, ms);

function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/** The start command of a new tab of `kind`, or null for a plain shell. */
function launchCommandOf(kind: string | undefined): string | null {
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

export function createTabStore() {
  const handles = new Map<string, TabHandle>();
  const hidden = new Set<string>();
  const switching = new Set<string>();
  const sizeHeld = new Set<string>();
  const listeners = new Set<() => void>();
  const activationListeners = new Set<(panelId: string) => void>();
  let version = 0;
  let lastUserInput = Date.now();

  const launchCommands = new Map<string, string>();
  const launchKinds = new Map<string, string>();

  const claimStore = createClaimStore();

  const activities = new Map<string, TabActivity>();
  const watched = new Set<string>();
  const activityListeners = new Set<() => void>();
  let activityCounter = 0;

  function changed(): void {
    version += 1;
    for (const listener of [...listeners]) listener();
  }

  function activityChanged(): void {
    activityCounter += 1;
    for (const listener of [...activityListeners]) listener();
  }

  function setField<K extends "notice" | "authExpired" | "switchPhase">(panelId: string, key: K, value: TabHandle[K]): void {
    const handle = handles.get(panelId);
    if (!handle || handle[key] === value) return;
    handle[key] = value;
    changed();
  }

  const list = (): TabHandle[] => [...handles.values()];
  const listVisible = (): TabHandle[] => list().filter((h) => !hidden.has(h.panelId));
  const isSeen = (panelId: string): boolean => watched.has(panelId) && !pageHidden();

  function clearDone(panelId: string): void {
    const current = activities.get(panelId);
    if (!current?.done) return;
    if (current.state === null) activities.delete(panelId);
    else activities.set(panelId, { ...current, done: false });
    activityChanged();
  }

  function compactIdle(only: ReadonlySet<string> | null, schedule: Schedule = defaultSchedule): number {
    let count = 0;
    for (const handle of list()) {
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

  return {
    // ---- the tabs ----

    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** Counts the changes told to `subscribe` listeners. */
    version: (): number => version,
    get: (panelId: string): TabHandle | undefined => handles.get(panelId),
    list,
    listVisible,
    listAgents: (): TabHandle[] => listVisible().filter((h) => h.agent?.kind === "claude" || h.agent?.kind === "codex"),

    register(handle: TabHandle): () => void {
      handles.delete(handle.panelId);
      handles.set(handle.panelId, handle);
      if (switching.has(handle.panelId)) handle.conversationSwitching = true;
      changed();
      return () => {
        if (handles.get(handle.panelId) !== handle) return;
        handles.delete(handle.panelId);
        changed();
      };
    },

    hide(panelId: string, flag: boolean): void {
      if (flag === hidden.has(panelId)) return;
      if (flag) hidden.add(panelId);
      else hidden.delete(panelId);
      changed();
    },
    isHidden: (panelId: string): boolean => hidden.has(panelId),
    focus: (panelId: string): void => handles.get(panelId)?.focus?.(),

    setConversationSwitching(panelId: string, flag: boolean): void {
      const inSet = switching.has(panelId);
      const handle = handles.get(panelId);
      const handleDiffers = handle ? Boolean(handle.conversationSwitching) !== flag : false;
      if (flag) switching.add(panelId);
      else switching.delete(panelId);
      if (handle) handle.conversationSwitching = flag;
      if (inSet !== flag || handleDiffers) changed();
    },

    setAgent(panelId: string, next: ForegroundAgent | null): void {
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
    },

    setExit(panelId: string, exited: boolean, failed: boolean): void {
      const handle = handles.get(panelId);
      if (!handle || (Boolean(handle.exited) === exited && Boolean(handle.failed) === failed)) return;
      handle.exited = exited;
      handle.failed = failed;
      changed();
    },

    setDelegatedExit(panelId: string, code: number): void {
      const handle = handles.get(panelId);
      if (!handle?.delegated) return;
      handle.delegated = { ...handle.delegated, state: code === 0 ? "done" : "failed" };
      changed();
    },

    setNotice: (panelId: string, notice: string | null): void => setField(panelId, "notice", notice),
    setAuthExpired: (panelId: string, flag: boolean): void => setField(panelId, "authExpired", flag),
    setSwitchPhase: (panelId: string, phase: string | null): void => setField(panelId, "switchPhase", phase),

    setQuota(panelId: string, blocked: boolean, resetAt: number | null): void {
      const handle = handles.get(panelId);
      if (!handle) return;
      const reset = blocked && typeof resetAt === "number" && Number.isFinite(resetAt) ? resetAt : null;
      if (Boolean(handle.quotaBlocked) === blocked && (handle.quotaResetAt ?? null) === reset) return;
      handle.quotaBlocked = blocked;
      handle.quotaResetAt = reset;
      changed();
    },

    /** A short text that changes whenever the tab's attention state changes. */
    statusKey(panelId: string): string {
      const handle = handles.get(panelId);
      if (!handle) return "|0|0";
      return `${handle.switchPhase ?? ""}|${handle.quotaBlocked ? 1 : 0}|${handle.authExpired ? 1 : 0}`;
    },

    /** A remote screen viewer holds the tab's size: the panel sends no resize then. */
    holdSize(panelId: string, flag: boolean): void {
      if (flag) sizeHeld.add(panelId);
      else sizeHeld.delete(panelId);
    },
    isSizeHeld: (panelId: string): boolean => sizeHeld.has(panelId),

    announceActivation(panelId: string): void {
      for (const listener of [...activationListeners]) listener(panelId);
    },
    onActivation(listener: (panelId: string) => void): () => void {
      activationListeners.add(listener);
      return () => activationListeners.delete(listener);
    },

    recordUserInput(at: number = Date.now()): void {
      lastUserInput = at;
    },
    lastUserInputAt: (): number => lastUserInput,

    /** Asks every idle agent tab without a draft to compact its conversation. */
    compactIdle,
    compactAllIdle: (schedule?: Schedule): number => compactIdle(null, schedule),

    // ---- launch commands of new tabs ----

    queueLaunchCommand(panelId: string, text: string): void {
      launchCommands.set(panelId, text);
    },
    queueLaunchKind(panelId: string, kind: string): void {
      launchKinds.set(panelId, kind);
    },
    takeLaunchCommand(panelId: string): string | null {
      const text = launchCommands.get(panelId);
      if (text !== undefined) {
        launchCommands.delete(panelId);
        return text;
      }
      const kind = launchKinds.get(panelId);
      launchKinds.delete(panelId);
      return launchCommandOf(kind);
    },

    // ---- claims of restored tabs ----

    ...claimStore.methods,

    // ---- activity ----

    isWatched: (panelId: string): boolean => watched.has(panelId),
    isSeen,

    setWatched(panelId: string, flag: boolean): void {
      if (flag) {
        watched.add(panelId);
        clearDone(panelId);
      } else {
        watched.delete(panelId);
      }
    },

    clearDone,
    /** Called when the page becomes visible again: the watched panels have been seen. */
    clearWatchedDone(): void {
      for (const id of watched) clearDone(id);
    },

    activityOf: (panelId: string): TabActivity => activities.get(panelId) ?? EMPTY_ACTIVITY,
    subscribeActivity(listener: () => void): () => void {
      activityListeners.add(listener);
      return () => activityListeners.delete(listener);
    },
    activityVersion: (): number => activityCounter,

    setActivity(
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
    },

    /** Empties every part of the store (a fresh page, in tests). */
    reset(): void {
      handles.clear();
      hidden.clear();
      switching.clear();
      sizeHeld.clear();
      listeners.clear();
      activationListeners.clear();
      launchCommands.clear();
      launchKinds.clear();
      activities.clear();
      watched.clear();
      activityListeners.clear();
      claimStore.reset();
      version = 0;
      activityCounter = 0;
      lastUserInput = Date.now();
    },
  };
}

export type TabStore = ReturnType<typeof createTabStore>;

/** The page's one tab store. */
export const tabStore: TabStore = createTabStore();
