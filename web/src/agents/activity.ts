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
const MIN = 60_000;
const HOUR = 3_600_000;
const DONE_VISIBLE_MS = 120_000;
const STALL_MS = 10 * MIN;

const ACTIVE = new Set(["queued", "running", "delivery_unknown", "limited", "paused"]);
const FAILED = new Set(["failed", "error", "rate_limited"]);
const STATE_KEYS = new Set([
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

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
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

function notify(state: ActivityState): void {
  lastState = state;
  for (const s of subscribers) if (s.visible) s.listener(state);
}

function joinJobs(own: ActivityJob[], overview: ActivityJob[]): ActivityJob[] {
  const ids = new Set(overview.map((j) => j.id));
  return [...own.filter((j) => !ids.has(j.id)), ...overview];
}

/** One report: the activity joined with the worker overview, checked and sampled. */
export async function fetchActivity(now: () => number = Date.now): Promise<ActivityReport> {
  const raw = ((await invokeDesktopStrict("agent_activity")) as { jobs?: ActivityJob[]; progress?: unknown[]; errors?: string[] } | null);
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

function onVisibility(): void {
  if (!documentHidden() && anyVisible()) void refreshActivity();
}

function schedule(): void {
  const want = anyVisible();
  if (want && !timer) {
    timer = setInterval(() => {
      if (!documentHidden()) void refreshActivity();
    }, POLL_MS);
    if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
    if (!documentHidden()) void refreshActivity();
  } else if (!want && timer) {
    clearInterval(timer);
    timer = null;
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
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
  lastState = { report: null, error: null };
}

export const heldActivity = () => ({ jobs: heldJobs, progress: heldProgress, progressChangedAt });

// ---- derived views

export function progressSummary(rec: ProgressRecord): { done: number; total: number; pct: number; doing?: ProgressStep } {
  const steps = rec.steps.filter((s) => s.state !== "skip");
  const total = steps.length;
  const doing = steps.find((s) => s.state === "doing");
  const done = rec.done ? total : steps.filter((s) => s.state === "done").length;
  let pct = 0;
  if (rec.done) pct = 100;
  else if (total > 0) pct = Math.min(100, Math.round(((done + (doing?.pct ?? 0) / 100) / total) * 100));
  return { done, total, pct, doing };
}

export function progressFreshness(rec: ProgressRecord, asking: boolean, now = Date.now()): "waiting" | "fresh" | "quiet" | "stale" {
  if (rec.waiting && !asking) return "waiting";
  const age = now - rec.updatedAt;
  if (asking || age <= DONE_VISIBLE_MS) return "fresh";
  return age <= 15 * MIN ? "quiet" : "stale";
}

const EXTERNAL = /심사|리뷰 결과|승인|오너|사람|고객|사용자 답|회신|답장|결제|로그인|검토 결과|외부|파트너|review|approval|owner/i;
const SELF = /heavy|차례|에이전트|작업자|서브에이전트|worker|agent|GPU|한도|quota/i;

export function blockerKind(waiting: string): "external" | "self" {
  return EXTERNAL.test(waiting) && !SELF.test(waiting) ? "external" : "self";
}

export function isLongWait(rec: ProgressRecord, asking: boolean, now = Date.now()): boolean {
  return !asking && !rec.done && !!rec.waiting && rec.waitingUntil !== undefined && rec.waitingUntil > now + 30 * MIN;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function dayLabel(time: number, now = Date.now()): { kind: "today" | "tomorrow" | "date"; time: string; date: string } {
  const d = new Date(time);
  const start = new Date(now);
  start.setHours(0, 0, 0, 0);
  const tomorrow = new Date(start);
  tomorrow.setDate(tomorrow.getDate() + 1);
  const after = new Date(tomorrow);
  after.setDate(after.getDate() + 1);
  const kind = time < tomorrow.getTime() ? "today" : time < after.getTime() ? "tomorrow" : "date";
  return { kind, time: `${pad(d.getHours())}:${pad(d.getMinutes())}`, date: `${d.getMonth() + 1}/${d.getDate()}` };
}

export function tookText(spanMs: number): string {
  const m = Math.floor(Math.max(0, spanMs) / MIN);
  if (m < 1) return t("agent_took_lt1");
  if (m < 60) return tf("agent_took_minutes", { n: m });
  if (m % 60 === 0) return tf("agent_took_h", { h: m / 60 });
  return tf("agent_took_hours", { h: Math.floor(m / 60), m: m % 60 });
}

export function elapsedText(job: ActivityJob, now = Date.now()): string {
  const start = job.startedAt ?? now;
  const end = job.endedAt ?? now;
  if (!isActive(job)) return tookText(end - start);
  const m = Math.floor(Math.max(0, end - start) / MIN);
  if (m >= 1440) return tf("agent_days", { d: Math.floor(m / 1440), h: Math.floor((m % 1440) / 60) });
  if (m < 60) return tf("agent_minutes", { n: m });
  return tf("agent_hours", { h: Math.floor(m / 60), m: m % 60 });
}

export function agoText(ms: number): string {
  const m = Math.floor(Math.max(0, ms) / MIN);
  if (m < 1) return t("agent_ago_now");
  if (m < 60) return tf("agent_ago_minutes", { n: m });
  return tf("agent_ago_hours", { h: Math.floor(m / 60), m: m % 60 });
}

function endAgoText(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  if (s < 1) return t("agent_ago_now");
  if (s < 60) return tf("agent_ago_seconds", { n: s });
  return agoText(ms);
}

export function progressAgeText(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  if (s < 60) return tf("tabbg_ago_s", { n: s });
  const m = Math.floor(s / 60);
  if (m < 60) return tf("tabbg_ago_m", { n: m });
  return tf("tabbg_ago_hm", { h: Math.floor(m / 60), m: m % 60 });
}

/** Whole minutes since the last activity of a running job (not in the future). */
export function idleMinutes(job: ActivityJob, now = Date.now()): number | undefined {
  if (job.state !== "running" || !finite(job.lastActivityAt) || job.lastActivityAt > now) return undefined;
  return Math.floor((now - job.lastActivityAt) / MIN);
}

export function isStalled(job: ActivityJob, now = Date.now()): boolean {
  return (
    job.state === "running" && !job.waiting && finite(job.lastActivityAt) && job.lastActivityAt <= now && now - job.lastActivityAt > STALL_MS
  );
}

export function activityStatus(job: ActivityJob, now = Date.now()): StatusText | null {
  if (job.state !== "running" || job.kind === "machine") return null;
  if (job.waiting) return { text: tf("tabbg_live_waiting", { reason: job.waiting }), tone: "muted" };
  const idle = idleMinutes(job, now);
  if (idle === undefined) return { text: t("agent_last_unknown"), tone: "muted" };
  if (isStalled(job, now)) return { text: tf("agent_stalled", { n: idle }), tone: "warn" };
  return { text: tf("agent_last_activity", { ago: agoText(now - (job.lastActivityAt as number)) }), tone: "ok" };
}

export type ActivityClass = "active" | "quiet" | "stalled" | "unknown";

export function activityClass(job: ActivityJob, now = Date.now()): ActivityClass {
  if (!isActive(job)) return "unknown";
  if (job.kind === "machine") {
    if (!finite(job.cpu)) return "unknown";
    return job.cpu > 5 ? "active" : "quiet";
  }
  if (job.state !== "running" || !finite(job.lastActivityAt)) return "unknown";
  const age = now - job.lastActivityAt;
  if (age <= MIN) return "active";
  if (job.waiting || age <= STALL_MS) return "quiet";
  return "stalled";
}

export function activityCounts(jobs: ActivityJob[], now = Date.now()): Record<ActivityClass, number> {
  const counts: Record<ActivityClass, number> = { active: 0, quiet: 0, stalled: 0, unknown: 0 };
  for (const j of jobs) if (isActive(j)) counts[activityClass(j, now)] += 1;
  return counts;
}

export function longestStalled(jobs: ActivityJob[], now = Date.now()): ActivityJob | null {
  let best: ActivityJob | null = null;
  for (const j of jobs)
    if (isActive(j) && activityClass(j, now) === "stalled" && (!best || (j.lastActivityAt as number) < (best.lastActivityAt as number))) best = j;
  return best;
}

export function jobListOrder(jobs: ActivityJob[], now = Date.now()): ActivityJob[] {
  const active = jobs.filter(isActive).sort((a, b) => (a.startedAt ?? 0) - (b.startedAt ?? 0));
  const ended = jobs
    .filter((j) => !isActive(j) && finite(j.endedAt) && now - j.endedAt <= MIN && j.endedAt - now <= MIN)
    .sort((a, b) => (b.endedAt as number) - (a.endedAt as number));
  return [...active, ...ended];
}

export function stateLabel(state: string): string {
  return STATE_KEYS.has(state) ? t(`agent_state_${state}`) : t("rail_status_unknown");
}

/** Dictionary keys are snake_case: "company-worker" reads agent_kind_company_worker. */
export function kindLabel(kind: string | undefined): string {
  return kind ? t(`agent_kind_${kind.replace(/-/g, "_")}`) : t("rail_status_unknown");
}

export function jobStatusLine(job: ActivityJob, now = Date.now()): StatusText {
  if (!isActive(job)) {
    const ago = endAgoText(now - (job.endedAt ?? now));
    return isFailed(job) ? { text: tf("tabbg_failed", { ago }), tone: "error" } : { text: tf("tabbg_done", { ago }), tone: "ok" };
  }
  if (job.kind === "machine") {
    const parts = finite(job.cpu) ? [tf("agent_cpu", { n: Math.round(job.cpu) }), stateLabel(job.state)] : [stateLabel(job.state)];
    return { text: parts.join(" · "), tone: "muted" };
  }
  const elapsed = elapsedText(job, now);
  const status = activityStatus(job, now);
  if (status) return { text: `${elapsed} · ${status.text}`, tone: status.tone };
  return { text: `${elapsed} · ${stateLabel(job.state)}`, tone: "muted" };
}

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
