import { getUpdateState, setUpdateState, type Blocker } from "./store";

export const QUIET_MS = 60_000;
export const WAIT_TICK_MS = 5_000;
export const HIDDEN_PROBE_MS = 15_000;

/** A tab's foreground agent record, as far as the blockers read it. */
export interface AgentRecordLike {
  kind?: string | null;
  status?: string | null;
  name?: string | null;
  cwd?: string | null;
  busyCause?: string | null;
}

export interface UpdateHandle {
  version: string;
  body?: string | null;
}

export type ProgressEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

/** The framework's self-update plugin and the rest of the page that the flow needs. */
export interface DesktopUpdateDeps {
  check(): Promise<UpdateHandle | null>;
  download(update: UpdateHandle, onEvent: (e: ProgressEvent) => void): Promise<void>;
  install(update: UpdateHandle): Promise<void>;
  downloadAndInstall(update: UpdateHandle, onEvent: (e: ProgressEvent) => void): Promise<void>;
  restartApp(): Promise<void>;
  /** Every tab's current agent record. */
  currentAgents(): Array<AgentRecordLike | null>;
  /** Every tab's agent record asked afresh (a tab that cannot be asked gives its current one). */
  probeAgents(): Promise<Array<AgentRecordLike | null>>;
  windowVisible(): boolean;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** The blocker a tab's agent makes, or null when the tab does not hold an install back. */
export function blockerOf(agent: AgentRecordLike | null): Blocker | null {
  if (!agent) return null;
  const status = agent.status ?? null;
  const kind = agent.kind ?? "";
  const blocks = status === "busy" || status === "waiting" || (status !== "idle" && (kind === "claude" || kind === "agy"));
  if (!blocks) return null;
  const folder = (agent.cwd ?? "").replace(/\/+$/, "").split("/").pop() ?? "";
  const name = agent.name?.trim() || folder || kind;
  const cause = status === "waiting" ? "waiting" : status === "busy" ? agent.busyCause || "turn" : "unknown";
  return { name, cause };
}

export function blockersOf(agents: Array<AgentRecordLike | null>): Blocker[] {
  return agents.map(blockerOf).filter((b): b is Blocker => b !== null);
}

/** Turns the plugin's progress events into percentages (null when the size is unknown). */
export function progressTracker(report: (pct: number | null) => void): (e: ProgressEvent) => void {
  let total = 0;
  let received = 0;
  return (e) => {
    if (e.event === "Started") {
      total = e.data?.contentLength ?? 0;
      received = 0;
      report(total > 0 ? 0 : null);
    } else if (e.event === "Progress") {
      received += e.data?.chunkLength ?? 0;
      report(total > 0 ? Math.min(99, Math.round((received / total) * 100)) : null);
    } else if (e.event === "Finished") {
      report(100);
    }
  };
}

export const NO_PENDING = "no pending update — call checkDesktopUpdate first";

// Module state: the last checked update, the one already downloaded, and the wait.
let checked: UpdateHandle | null = null;
let downloaded: UpdateHandle | null = null;
let waitTimer: unknown = null;
let waitGeneration = 0;
let quietSince: number | null = null;
let lastHiddenProbe = 0;
let evaluating = false;

export function resetDesktopUpdateForTests(): void {
  checked = null;
  downloaded = null;
  waitTimer = null;
  waitGeneration = 0;
  quietSince = null;
  lastHiddenProbe = 0;
  evaluating = false;
}

/**
 * What one desktop check learned: a build on offer, an answer with nothing
 * newer, or no answer at all (the update hosts could not be reached or sent
 * nothing readable), which says nothing about being up to date.
 */
export type DesktopCheckResult = "offered" | "none" | "failed";

/** Asks the plugin; an offered build becomes `pending`. */
export async function checkDesktopUpdate(deps: DesktopUpdateDeps): Promise<DesktopCheckResult> {
  try {
    const update = await deps.check();
    if (!update) return "none";
    checked = update;
    if (downloaded && downloaded.version !== update.version) downloaded = null;
    setUpdateState({ pending: { version: update.version, notes: update.body ?? null } });
    return "offered";
  } catch (error) {
    console.error("[update] check failed", error);
    return "failed";
  }
}

async function downloadOnly(deps: DesktopUpdateDeps, report: (pct: number | null) => void): Promise<void> {
  const update = checked;
  if (!update) throw new Error(NO_PENDING);
  if (downloaded?.version === update.version) return;
  await deps.download(update, progressTracker(report));
  downloaded = update;
}

async function installAndRestart(deps: DesktopUpdateDeps, report: (pct: number | null) => void): Promise<void> {
  const update = checked;
  if (!update) throw new Error(NO_PENDING);
  if (downloaded?.version === update.version) {
    report(100);
    await deps.install(update);
  } else {
    await deps.downloadAndInstall(update, progressTracker(report));
  }
  await deps.restartApp();
}

/** The install action of the banner, the header and the end of a wait. */
export async function runInstall(deps: DesktopUpdateDeps): Promise<void> {
  if (getUpdateState().install.kind === "installing") return;
  setUpdateState({ install: { kind: "installing", pct: null } });
  try {
    const update = await deps.check();
    if (update) {
      checked = update;
      if (downloaded && downloaded.version !== update.version) downloaded = null;
    }
  } catch (error) {
    console.error("[update] pre-install check failed", error);
  }
  try {
    await installAndRestart(deps, (pct) => setUpdateState({ install: { kind: "installing", pct } }));
  } catch (error) {
    console.error("[update] install failed", error);
    setUpdateState({ install: { kind: "error" } });
  }
}

function stopWait(deps: DesktopUpdateDeps): void {
  if (waitTimer !== null) deps.clearTimer(waitTimer);
  waitTimer = null;
  waitGeneration += 1;
  quietSince = null;
}

function sameBlockers(a: Blocker[], b: Blocker[]): boolean {
  return a.length === b.length && a.every((x, i) => x.name === b[i].name && x.cause === b[i].cause);
}

async function evaluateWait(deps: DesktopUpdateDeps, generation: number): Promise<void> {
  if (evaluating) return;
  evaluating = true;
  try {
    let agents: Array<AgentRecordLike | null>;
    if (deps.windowVisible()) {
      agents = deps.currentAgents();
    } else {
      // Hidden windows stop polling their tabs, so their records go stale:
      // ask the tabs, but not too often. Between probes nothing is known, so
      // only the probes decide quiet; a busy probe resets the minute.
      if (deps.now() - lastHiddenProbe < HIDDEN_PROBE_MS) return;
      lastHiddenProbe = deps.now();
      agents = await deps.probeAgents();
    }
    if (generation !== waitGeneration) return;
    const blockers = blockersOf(agents);
    if (blockers.length > 0) {
      quietSince = null;
      const wait = getUpdateState().wait;
      if (wait.kind !== "waiting" || !sameBlockers(wait.blockers, blockers)) {
        setUpdateState({ wait: { kind: "waiting", working: blockers.length, blockers } });
      }
      return;
    }
    quietSince = quietSince ?? deps.now();
    if (deps.now() - quietSince >= QUIET_MS) {
      stopWait(deps);
      setUpdateState({ wait: { kind: "off" } });
      void runInstall(deps);
    }
  } finally {
    evaluating = false;
  }
}

/** Downloads now and installs once every tab has been quiet for a minute. */
export async function startWaitForQuiet(deps: DesktopUpdateDeps): Promise<void> {
  const s = getUpdateState();
  if (s.wait.kind !== "off" || s.install.kind === "installing" || !s.pending) return;
  stopWait(deps);
  const generation = waitGeneration;
  setUpdateState({ wait: { kind: "downloading", pct: null }, install: { kind: "idle" } });
  try {
    await downloadOnly(deps, (pct) => {
      if (generation === waitGeneration) setUpdateState({ wait: { kind: "downloading", pct } });
    });
  } catch (error) {
    console.error("[update] prepare failed", error);
    if (generation === waitGeneration) {
      stopWait(deps);
      setUpdateState({ wait: { kind: "off" }, install: { kind: "error" } });
    }
    return;
  }
  if (generation !== waitGeneration) return;
  const blockers = blockersOf(deps.currentAgents());
  setUpdateState({ wait: { kind: "waiting", working: blockers.length, blockers } });
  lastHiddenProbe = 0;
  const tick = () => {
    if (generation !== waitGeneration) return;
    void evaluateWait(deps, generation).finally(() => {
      if (generation === waitGeneration) waitTimer = deps.setTimer(tick, WAIT_TICK_MS);
    });
  };
  tick();
}

export function cancelWait(deps: DesktopUpdateDeps): void {
  stopWait(deps);
  setUpdateState({ wait: { kind: "off" } });
}

export async function installNow(deps: DesktopUpdateDeps): Promise<void> {
  if (getUpdateState().wait.kind !== "off") cancelWait(deps);
  await runInstall(deps);
}
