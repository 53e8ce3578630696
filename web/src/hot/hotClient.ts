import type { CommandAnswer, CommandInvoker } from "@/bridge/commands";
import { getUpdateState, setUpdateState } from "./store";
import { compareVersions, parseVersion } from "./version";

export const HOT_APPLIED_KEY = "zeb_hot_applied";
export const HOT_DAEMON_PENDING_KEY = "zeb_hot_daemon_pending";
export const MANIFEST_TIMEOUT_MS = 15_000;
export const USER_IDLE_MS = 3_000;
export const DAEMON_RETRY_MS = 15_000;
/** Delays between the page's own reload attempts when the host did not reload it. */
export const RELOAD_RETRY_DELAYS_MS = [2_000, 5_000, 15_000] as const;
/** Shell versions before this one only know the storage bucket's manifest. */
const FIRST_SHELL_WITH_ALL_LOCATIONS = "1.0.126";

export interface HotManifest {
  version: string;
  shellMin: string;
  url: string;
}

/** What the hot client needs from the page, the host and the hosted service. */
export interface HotDeps {
  /** Strict command call: rejects with the command's failure. */
  invoke: CommandInvoker;
  /** GETs a manifest without cache; rejects on a network failure, a time-out or a non-success status. */
  fetchManifest(url: string, timeoutMs: number): Promise<unknown>;
  now(): number;
  /** When the user last typed into a terminal tab or the paired phone sent input (0: never). */
  lastUserInputAt(): number;
  /** A terminal tab is still being restored after the start. */
  restoring(): boolean;
  /** The terminal panels' opening queue has work waiting or running. */
  openingBusy(): boolean;
  /** One look at the hosted work: true when nothing runs. Rejects when a request fails. */
  hostedWorkQuiet(): Promise<boolean>;
  /** Reloads the page. */
  reload(): void;
  /** Schedules a call (the page's timers; fake in tests). */
  later(fn: () => void, ms: number): void;
  session: Storage | null;
}

export function manifestLocations(origins: {
  web: string;
  media: string;
  storage: string;
  shellVersion: string;
}): string[] {
  const bucket = `${origins.storage}/storage/v1/object/public/korvane-updates/hot.json`;
  if ((compareVersions(origins.shellVersion, FIRST_SHELL_WITH_ALL_LOCATIONS) ?? 0) < 0) return [bucket];
  return [
    `${origins.web}/updates/desktop/stable/manifest/hot.json`,
    `${origins.media}/desktop/stable/manifest/hot.json`,
    bucket,
  ];
}

/** The three fields the client reads, or null when any of them is unusable. */
export function readManifest(value: unknown): HotManifest | null {
  if (typeof value !== "object" || value === null) return null;
  const { version, shellMin, url } = value as Record<string, unknown>;
  if (!parseVersion(version) || !parseVersion(shellMin) || typeof url !== "string") return null;
  return { version: version as string, shellMin: shellMin as string, url };
}

/**
 * Whether a manifest's bundle should be installed: newer than the content in
 * use and than a version already waiting, not older than the shell, and the
 * shell new enough for it.
 */
export function shouldInstall(manifest: HotManifest, content: string, waiting: string | null, shell: string): boolean {
  const newer = (a: string, b: string) => (compareVersions(a, b) ?? 0) > 0;
  if (!newer(manifest.version, content)) return false;
  if (waiting && !newer(manifest.version, waiting)) return false;
  if ((compareVersions(manifest.version, shell) ?? -1) < 0) return false;
  return (compareVersions(shell, manifest.shellMin) ?? -1) >= 0;
}

// Module state beside the store: one check and one activation pass at a time.
let checkRunning = false;
let passRunning = false;
let lastComponents: string[] = [];
let committed = false;
let lastDaemonAttempt = 0;
let reloadTry = 0;

export function resetHotClientForTests(): void {
  checkRunning = false;
  passRunning = false;
  lastComponents = [];
  committed = false;
  lastDaemonAttempt = 0;
  reloadTry = 0;
}

function sessionGet(deps: HotDeps, key: string): string | null {
  try {
    return deps.session?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
function sessionSet(deps: HotDeps, key: string, value: string): void {
  try {
    deps.session?.setItem(key, value);
  } catch {
    // Only the notice after the reload, or the later daemon restart, is lost.
  }
}
function sessionRemove(deps: HotDeps, key: string): void {
  try {
    deps.session?.removeItem(key);
  } catch {
    // Nothing to do.
  }
}

async function fetchFirstManifest(deps: HotDeps, locations: string[]): Promise<HotManifest | null> {
  for (const url of locations) {
    try {
      const manifest = readManifest(await deps.fetchManifest(url, MANIFEST_TIMEOUT_MS));
      if (manifest) return manifest;
    } catch {
      // The next location.
    }
  }
  return null;
}

/** One hot check: learn the content version, then find and install a newer bundle. */
export async function runHotCheck(deps: HotDeps, locationsFor: (shell: string) => string[]): Promise<void> {
  if (checkRunning) return;
  checkRunning = true;
  try {
    const before = getUpdateState();
    const rememberedWaiting = before.hot === "waiting" ? before.hotVersion : null;
    let status: CommandAnswer<"hot_status"> | null;
    try {
      status = await deps.invoke("hot_status");
    } catch {
      return;
    }
    if (!status || !parseVersion(status.shell) || !parseVersion(status.content)) return;
    const { content, shell } = status;
    setUpdateState({ contentVersion: content });
    if (getUpdateState().hot !== "waiting" && sessionGet(deps, HOT_APPLIED_KEY) === content) {
      sessionRemove(deps, HOT_APPLIED_KEY);
      setUpdateState({ hotNotice: `업데이트 적용됨 v${content} — 재시작 없음` });
    }
    const now = getUpdateState();
    if (now.hot === "installing" || passRunning || now.install.kind === "installing" || now.wait.kind !== "off") return;
    const manifest = await fetchFirstManifest(deps, locationsFor(shell));
    if (!manifest) return;
    if (!shouldInstall(manifest, content, rememberedWaiting, shell)) return;
    setUpdateState({ hot: "installing", hotVersion: null });
    let result: { version?: unknown; components?: unknown } | null = null;
    try {
      result = (await deps.invoke("hot_install", { url: manifest.url })) as { version?: unknown; components?: unknown } | null;
    } catch {
      result = null;
    }
    if (!result || result.version !== manifest.version || !Array.isArray(result.components)) {
      setUpdateState(
        rememberedWaiting ? { hot: "waiting", hotVersion: rememberedWaiting } : { hot: "idle", hotVersion: null },
      );
      return;
    }
    lastComponents = result.components.filter((c): c is string => typeof c === "string");
    committed = false;
    setUpdateState({ hot: "waiting", hotVersion: manifest.version });
  } finally {
    checkRunning = false;
  }
}

function activationDue(deps: HotDeps): string | null {
  const s = getUpdateState();
  if (s.hot !== "waiting" || !s.hotVersion) return null;
  if (s.install.kind === "installing" || s.wait.kind !== "off") return null;
  if (deps.now() - deps.lastUserInputAt() < USER_IDLE_MS) return null;
  if (deps.restoring() || deps.openingBusy()) return null;
  return s.hotVersion;
}

/**
 * Whether an activation pass could do anything: an install waits, or a
 * daemon restart is pending for the content in use. Both change only with
 * the update state or by a pass, so passes need to run only while this holds.
 */
export function passWanted(deps: HotDeps): boolean {
  const s = getUpdateState();
  if (s.hot === "waiting") return true;
  const pending = sessionGet(deps, HOT_DAEMON_PENDING_KEY);
  return pending !== null && pending === s.contentVersion;
}

function retryReload(deps: HotDeps): void {
  // The host switched the content but could not reload the view: the page
  // reloads itself a few times, further apart each time, and then leaves the
  // new content for the next start instead of activating again without end.
  if (reloadTry >= RELOAD_RETRY_DELAYS_MS.length) return;
  const delay = RELOAD_RETRY_DELAYS_MS[reloadTry];
  reloadTry += 1;
  deps.later(() => {
    deps.reload();
    retryReload(deps);
  }, delay);
}

/** One activation pass: activate a waiting version when the user is away, then restart the daemon onto it. */
export async function runActivationPass(deps: HotDeps): Promise<void> {
  if (passRunning) return;
  passRunning = true;
  try {
    const version = activationDue(deps);
    if (version) {
      sessionSet(deps, HOT_APPLIED_KEY, version);
      if (lastComponents.includes("daemon")) sessionSet(deps, HOT_DAEMON_PENDING_KEY, version);
      let result: { committed?: unknown; reloaded?: unknown } | null = null;
      try {
        result = (await deps.invoke("hot_activate", { version })) as { committed?: unknown; reloaded?: unknown } | null;
      } catch {
        result = null;
      }
      if (!result || !result.committed) {
        if (!committed) {
          sessionRemove(deps, HOT_APPLIED_KEY);
          if (sessionGet(deps, HOT_DAEMON_PENDING_KEY) === version) sessionRemove(deps, HOT_DAEMON_PENDING_KEY);
        }
        return;
      }
      committed = true;
      setUpdateState({ contentVersion: version, hot: "idle", hotVersion: null });
      if (result.reloaded === false) retryReload(deps);
    }
    await daemonStep(deps);
  } catch {
    // Silent: the next pass tries again.
  } finally {
    passRunning = false;
  }
}

async function daemonStep(deps: HotDeps): Promise<void> {
  const pending = sessionGet(deps, HOT_DAEMON_PENDING_KEY);
  if (!pending || pending !== getUpdateState().contentVersion) return;
  if (deps.now() - lastDaemonAttempt < DAEMON_RETRY_MS) return;
  lastDaemonAttempt = deps.now();
  if (!(await deps.hostedWorkQuiet())) return;
  if (!(await deps.hostedWorkQuiet())) return;
  const status = await deps.invoke("hot_restart_daemon");
  if (status?.is_running && status.is_healthy && !status.auth_failed && !status.restart_exhausted) {
    sessionRemove(deps, HOT_DAEMON_PENDING_KEY);
  }
}

const QUIET_TASK_STATES = new Set(["done", "aborted", "escalated"]);

function listOf(value: unknown, ...keys: string[]): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value === "object" && value !== null) {
    for (const key of keys) {
      const inner = (value as Record<string, unknown>)[key];
      if (Array.isArray(inner)) return inner;
    }
  }
  return [];
}

const statusOf = (entry: unknown) =>
  typeof entry === "object" && entry !== null ? (entry as Record<string, unknown>).status : undefined;

/**
 * Whether the hosted work is quiet: no run is running and every project's big
 * tasks are finished. `get` fetches a service path; every request shares one
 * deadline.
 */
export async function hostedWorkQuiet(
  get: (path: string, signal: AbortSignal) => Promise<unknown>,
  timeoutMs = 10_000,
): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const [runs, projects] = await Promise.all([
      get("/devizared/runs", controller.signal),
      get("/projects", controller.signal),
    ]);
    if (listOf(runs, "runs", "items").some((run) => statusOf(run) === "running")) return false;
    const ids = listOf(projects, "projects", "items")
      .map((p) => (typeof p === "object" && p !== null ? (p as Record<string, unknown>).id : undefined))
      .filter((id): id is string | number => typeof id === "string" || typeof id === "number");
    const lists = await Promise.all(
      ids.map((id) => get(`/projects/${encodeURIComponent(String(id))}/big_tasks`, controller.signal)),
    );
    return lists.every((list) =>
      listOf(list, "big_tasks", "tasks", "items").every((task) => QUIET_TASK_STATES.has(String(statusOf(task)))),
    );
  } finally {
    clearTimeout(timer);
  }
}
