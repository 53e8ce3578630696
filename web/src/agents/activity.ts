import { invokeDesktopStrict } from "@/bridge/invoke";
import { workerOverview } from "@/conversation/workerConversation";
import { t, tf } from "@/i18n/translate";

/*
 * The data layer of the agents panel and of the tabs' background strips: polls
 * `agent_activity` while something that shows it is visible, joins the shared
 * conversation's worker overview, checks the progress records, keeps a short
 * activity history per job and a rate tracker per panel, and derives the
 * status texts the panel shows.
 */

export interface ActivityJob {
  kind?: string;
  id: string;
  state: string;
  panelId?: string;
  title?: string;
  startedAt?: number;
  endedAt?: number;
  lastActivityAt?: number;
  cpu?: number;
  waiting?: string;
  [extra: string]: unknown;
}

export interface ProgressStep {
  title: string;
  state: "todo" | "doing" | "done" | "skip";
  pct?: number;
}

export interface ProgressRecord {
  panelId: string;
  goal: string;
  steps: ProgressStep[];
  now: string;
  done: boolean;
  startedAt: number;
  updatedAt: number;
  waiting?: string;
  waitingUntil?: number;
  autonomy?: { loops: number; touches: number };
}

export interface ActivityReport {
  jobs: ActivityJob[];
  progress: ProgressRecord[];
  errors: string[];
}

export interface ActivityState {
  report: ActivityReport | null;
  error: string | null;
}

export type Tone = "ok" | "warn" | "error" | "muted";
export interface StatusText {
  text: string;
  tone: Tone;
}

const POLL_MS = 5_000;
const SAMPLE_MS = 2_000;
const SAMPLES = 12;
export const MIN = 60_000;
const HOUR = 3_600_000;
export const DONE_VISIBLE_MS = 120_000;
export const STALL_MS = 10 * MIN;

const ACTIVE = new Set(["queued", "running", "delivery_unknown", "limited", "paused"]);
const FAILED = new Set(["failed", "error", "rate_limited"]);
export const STATE_KEYS = new Set([
  "running", "queued", "delivery_unknown", "done", "failed", "error", "rate_limited", "stopped", "cancelled", "limited", "paused",
]);
const STEP_STATES = new Set(["todo", "doing", "done", "skip"]);

export const isActive = (job: ActivityJob): boolean => ACTIVE.has(job.state);
export const isFailed = (job: ActivityJob): boolean => FAILED.has(job.state);
export const jobKey = (job: ActivityJob): string => `${job.kind ?? ""}:${job.id}`;

interface Tracker {
  title: string;
  firstAt: number;
  firstPct: number;
  lastAt: number;
  lastPct: number;
}

// ---- module state (one agents model per page)

let heldProgress: ProgressRecord[] = [];
let progressChangedAt = 0;
let heldJobs: ActivityJob[] = [];
let activeSignature = "";
let lastSampleAt = -Infinity;
const samples = new Map<string, number[]>();
const lastSeen = new Map<string, number>();
const trackers = new Map<string, Tracker>();

interface Subscriber {
  listener: (state: ActivityState) => void;
  visible: boolean;
}
const subscribers = new Set<Subscriber>();
let inFlight: Promise<ActivityReport> | null = null;
let timer: ReturnType<typeof setInterval> | null = null;
let lastState: ActivityState = { report: null, error: null };

// ---- checking

export const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === "string";

function checkRecord(raw: unknown): ProgressRecord | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (!isText(r.panelId) || r.panelId === "" || !isText(r.goal) || r.goal.trim() === "") return null;
  const steps: ProgressStep[] = [];
  if (Array.isArray(r.steps)) {
    for (const s of r.steps) {
      if (!s || typeof s !== "object") continue;
      const step = s as Record<string, unknown>;
      if (!isText(step.title) || !isText(step.state) || !STEP_STATES.has(step.state)) continue;
      const out: ProgressStep = { title: step.title, state: step.state as ProgressStep["state"] };
      if (step.state === "doing" && finite(step.pct)) out.pct = Math.min(100, Math.max(0, step.pct));
      steps.push(out);
    }
  }
  const done = r.done === true;
  const rec: ProgressRecord = {
    panelId: r.panelId,
    goal: r.goal,
    steps,
    now: isText(r.now) ? r.now : "",
    done,
    startedAt: finite(r.startedAt) ? r.startedAt : 0,
    updatedAt: finite(r.updatedAt) ? r.updatedAt : 0,
  };
  if (!done && isText(r.waiting) && r.waiting.trim() !== "") {
    rec.waiting = r.waiting;
    if (finite(r.waitingUntil) && r.waitingUntil > 0) rec.waitingUntil = r.waitingUntil;
  }
  const a = r.autonomy as Record<string, unknown> | undefined;
  const count = (v: unknown) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 9999;
  if (a && typeof a === "object" && count(a.loops) && count(a.touches)) rec.autonomy = { loops: a.loops as number, touches: a.touches as number };
  return rec;
}

function isStale(rec: ProgressRecord, now: number): boolean {
  if (rec.done) return now - rec.updatedAt > DONE_VISIBLE_MS;
  if (rec.updatedAt <= 0 || rec.updatedAt > now) return false;
  if (rec.waiting && rec.waitingUntil !== undefined) return now - Math.max(rec.updatedAt, rec.waitingUntil) > 6 * HOUR;
  if (rec.waiting) return now - rec.updatedAt > 24 * HOUR;
  return now - rec.updatedAt > HOUR;
}

/** The progress records that pass the checks and are not stale. */
export function checkProgress(raw: unknown, now: number): ProgressRecord[] {
  if (!Array.isArray(raw)) return [];
  const out: ProgressRecord[] = [];
  for (const r of raw) {
    const rec = checkRecord(r);
    if (rec && !isStale(rec, now)) out.push(rec);
  }
  return out;
}

const doingStep = (rec: ProgressRecord): ProgressStep | undefined => rec.steps.find((s) => s.state === "doing");

function updateTrackers(records: ProgressRecord[], now: number): void {
  const seen = new Set<string>();
  for (const rec of records) {
    const step = doingStep(rec);
    if (!step || step.pct === undefined) continue;
    seen.add(rec.panelId);
    const tr = trackers.get(rec.panelId);
    if (!tr || tr.title !== step.title || step.pct < tr.lastPct) {
      trackers.set(rec.panelId, { title: step.title, firstAt: now, firstPct: step.pct, lastAt: now, lastPct: step.pct });
    } else if (step.pct !== tr.lastPct) {
      tr.lastAt = now;
      tr.lastPct = step.pct;
    }
  }
  for (const key of [...trackers.keys()]) if (!seen.has(key)) trackers.delete(key);
}

function sample(jobs: ActivityJob[], now: number): void {
  if (now - lastSampleAt < SAMPLE_MS) return;
  lastSampleAt = now;
  const present = new Set<string>();
  for (const job of jobs) {
    if (!isActive(job)) continue;
    const key = jobKey(job);
    present.add(key);
    let value: number | undefined;
    if (job.kind === "machine" && finite(job.cpu)) value = Math.max(0, job.cpu);
    else if (job.state === "running" && finite(job.lastActivityAt)) {
      const prev = lastSeen.get(key);
      lastSeen.set(key, job.lastActivityAt);
      if (prev !== undefined) value = job.lastActivityAt > prev ? 1 : 0;
    }
    if (value === undefined) continue;
    const list = samples.get(key) ?? [];
    list.push(value);
    if (list.length > SAMPLES) list.splice(0, list.length - SAMPLES);
    samples.set(key, list);
  }
  for (const key of [...samples.keys()]) if (!present.has(key)) samples.delete(key);
  for (const key of [...lastSeen.keys()]) if (!present.has(key)) lastSeen.delete(key);
}

// What the subscribers were last shown, with the history and rate trackers
// they read beside the report: a poll that brings nothing new renders nothing.
let shownKey = "";

function notify(state: ActivityState): void {
  const key = JSON.stringify([state, [...samples], [...trackers]]);
  if (key === shownKey) return;
  shownKey = key;
  lastState = state;
  for (const s of subscribers) if (s.visible) s.listener(state);
}

function joinJobs(own: ActivityJob[], overview: ActivityJob[]): ActivityJob[] {
  const ids = new Set(overview.map((j) => j.id));
  return [...own.filter((j) => !ids.has(j.id)), ...overview];
}

/** One report: the activity joined with the worker overview, checked and sampled. */
export async function fetchActivity(now: () => number = Date.now): Promise<ActivityReport> {
  const raw = await invokeDesktopStrict("agent_activity");
  if (!raw || typeof raw !== "object") throw new Error(t("agent_unavailable"));
  let jobs: ActivityJob[] = Array.isArray(raw.jobs) ? raw.jobs : [];
  let progress: unknown[] = Array.isArray(raw.progress) ? raw.progress : [];
  try {
    const overview = await workerOverview(null);
    jobs = joinJobs(jobs, overview.jobs as ActivityJob[]);
    if (Array.isArray(overview.progress) && overview.progress.length > 0) {
      const covered = new Set(overview.progress.map((p) => (p as { panelId?: unknown })?.panelId));
      progress = [...progress.filter((p) => !covered.has((p as { panelId?: unknown })?.panelId)), ...overview.progress];
    }
  } catch {
    // The overview is an addition; the activity stands without it.
  }
  const at = now();
  sample(jobs, at);
  const checked = checkProgress(progress, at);
  updateTrackers(checked, at);
  let changed = false;
  if (JSON.stringify(checked) !== JSON.stringify(heldProgress)) {
    heldProgress = checked;
    progressChangedAt = at;
    changed = true;
  }
  const byPanel = new Map(checked.map((p) => [p.panelId, p]));
  jobs = jobs
    .filter((j) => !(j.state === "delivery_unknown" && finite(j.startedAt) && at - j.startedAt > 6 * HOUR))
    .map((j) => {
      const rec = j.panelId ? byPanel.get(j.panelId) : undefined;
      if (j.state !== "running" || !rec || rec.done) return j;
      const out = { ...j };
      if ((j.kind === "shell" || j.kind === "monitor") && rec.waiting) out.waiting = rec.waiting;
      if (rec.updatedAt > (out.lastActivityAt ?? -Infinity)) out.lastActivityAt = rec.updatedAt;
      return out;
    });
  heldJobs = jobs;
  const signature = JSON.stringify(jobs.filter(isActive).map((j) => `${j.panelId ?? ""}:${j.title ?? ""}`).sort());
  if (signature !== activeSignature) {
    activeSignature = signature;
    changed = true;
  }
  const report: ActivityReport = { jobs, progress: heldProgress, errors: Array.isArray(raw.errors) ? raw.errors : [] };
  if (changed) notify({ report, error: null });
  return report;
}

// ---- polling

function anyVisible(): boolean {
  for (const s of subscribers) if (s.visible) return true;
  return false;
}

function documentHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/** Polls now (joining a poll in flight) and hands the outcome to the visible subscribers. */
export function refreshActivity(): Promise<ActivityReport | null> {
  if (!inFlight) {
    inFlight = fetchActivity().finally(() => {
      inFlight = null;
    });
    inFlight.then(
      (report) => notify({ report, error: null }),
      (e: unknown) => notify({ report: lastState.report, error: e instanceof Error ? e.message : String(e) }),
    );
  }
  return inFlight.catch(() => null);
}

let followsVisibility = false;

// The poll runs while a subscriber is visible and the window is shown; a
// hidden window has no timer at all, and asks at once when shown again.
function schedule(): void {
  const want = anyVisible();
  if (want !== followsVisibility && typeof document !== "undefined") {
    if (want) document.addEventListener("visibilitychange", schedule);
    else document.removeEventListener("visibilitychange", schedule);
    followsVisibility = want;
  }
  const poll = want && !documentHidden();
  if (poll && !timer) {
    timer = setInterval(() => void refreshActivity(), POLL_MS);
    void refreshActivity();
  } else if (!poll && timer) {
    clearInterval(timer);
    timer = null;
  }
}

/** Receives every report while visible; polling runs while any subscriber is visible. */
export function subscribeActivity(
  listener: (state: ActivityState) => void,
  visible = true,
): { setVisible(visible: boolean): void; unsubscribe(): void } {
  const sub: Subscriber = { listener, visible };
  subscribers.add(sub);
  if (visible && lastState.report) listener(lastState);
  schedule();
  return {
    setVisible(v: boolean) {
      const was = sub.visible;
      sub.visible = v;
      if (v && !was && lastState.report) listener(lastState);
      schedule();
    },
    unsubscribe() {
      subscribers.delete(sub);
      schedule();
    },
  };
}

export function resetActivityForTests(): void {
  heldProgress = [];
  progressChangedAt = 0;
  heldJobs = [];
  activeSignature = "";
  lastSampleAt = -Infinity;
  samples.clear();
  lastSeen.clear();
  trackers.clear();
  subscribers.clear();
  inFlight = null;
  if (timer) clearInterval(timer);
  timer = null;
  if (followsVisibility && typeof document !== "undefined") document.removeEventListener("visibilitychange", schedule);
  followsVisibility = false;
  lastState = { report: null, error: null };
  shownKey = "";
}

export const heldActivity = () => ({ jobs: heldJobs, progress: heldProgress, progressChangedAt });


export function sparkline(job: ActivityJob): number[] | null {
  const list = samples.get(jobKey(job));
  if (!list || list.length < 2) return null;
  if (job.kind !== "machine") return [...list];
  const scale = Math.max(100, ...list);
  return list.map((v) => v / scale);
}

export function recentJobs(jobs: ActivityJob[], now = Date.now()): ActivityJob[] {
  return jobs.filter((j) => isActive(j) || (finite(j.endedAt) && now - j.endedAt <= HOUR));
}

export function tabGoal(panelId: string, now = Date.now()): ProgressRecord | null {
  const rec = heldProgress.find((p) => p.panelId === panelId);
  if (!rec || (rec.done && now - rec.updatedAt > DONE_VISIBLE_MS)) return null;
  return rec;
}

export function tabBackgroundSummary(
  panelId: string,
  jobs: ActivityJob[] = heldJobs,
): { count: number; title: string; startedAt: number; lastActivityAt: number } | null {
  const mine = jobs.filter((j) => j.panelId === panelId && isActive(j));
  if (mine.length === 0) return null;
  const activity = (j: ActivityJob) => j.lastActivityAt ?? j.startedAt ?? 0;
  const latest = mine.reduce((a, b) => (activity(b) > activity(a) ? b : a));
  return {
    count: mine.length,
    title: Array.from(latest.title ?? "").slice(0, 40).join(""),
    startedAt: Math.min(...mine.map((j) => j.startedAt ?? Infinity)),
    lastActivityAt: Math.max(...mine.map(activity)),
  };
}

export function etaFor(rec: ProgressRecord): { rate: number; minutes: number; text: string } | null {
  const step = doingStep(rec);
  const tr = trackers.get(rec.panelId);
  if (!step || step.pct === undefined || !tr || tr.title !== step.title) return null;
  const span = tr.lastAt - tr.firstAt;
  if (span < MIN || tr.lastPct <= tr.firstPct) return null;
  const rate = (tr.lastPct - tr.firstPct) / (span / MIN);
  const minutes = step.pct >= 100 ? 0 : Math.ceil((100 - step.pct) / rate);
  const text =
    minutes < 60 ? tf("tabbg_eta_m", { n: Math.max(1, minutes) }) : tf("tabbg_eta_hm", { h: Math.floor(minutes / 60), m: minutes % 60 });
  return { rate, minutes, text };
}
