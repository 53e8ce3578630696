import { t, tf } from "@/i18n/translate";
import {
  DONE_VISIBLE_MS,
  finite,
  isActive,
  isFailed,
  MIN,
  STALL_MS,
  STATE_KEYS,
  type ActivityJob,
  type ProgressRecord,
  type ProgressStep,
  type StatusText,
} from "./activity";

/* How a job or a progress record reads: summaries, ages, status lines, classes and order. */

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
