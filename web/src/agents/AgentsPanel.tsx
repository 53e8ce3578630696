"use client";

import { useI18n } from "@/i18n/useI18n";
import { useClock } from "@/ui/useClock";
import { etaFor, sparkline, type ActivityJob, type ProgressRecord } from "./activity";
import { jobListOrder, jobStatusLine, kindLabel, progressAgeText, progressSummary } from "./activityText";
import { useActivity } from "./useActivity";

function Sparkline({ job }: { job: ActivityJob }) {
  const values = sparkline(job);
  if (!values) return null;
  const max = Math.max(1, ...values);
  const points = values.map((v, i) => `${(i / (values.length - 1)) * 40},${12 - (v / max) * 12}`).join(" ");
  return (
    <svg className="zk-agents-spark" width={40} height={12} aria-hidden="true">
      <polyline points={points} fill="none" stroke="currentColor" strokeWidth={1} />
    </svg>
  );
}

function Goal({ record, now }: { record: ProgressRecord; now: number }) {
  const summary = progressSummary(record);
  const eta = etaFor(record);
  return (
    <li className="zk-agents-goal" data-testid="agents-goal">
      <strong>{record.goal}</strong> <span className="zk-muted">{summary.pct}%</span>
      {eta ? <span className="zk-muted"> · {eta.text}</span> : null}
      <span className="zk-muted"> · {progressAgeText(now - record.updatedAt)}</span>
      {record.now ? <div className="zk-muted">{record.now}</div> : null}
    </li>
  );
}

/** The agents panel's list of background jobs and goals; it polls while `visible`. */
export function AgentsPanel({ visible = true }: { visible?: boolean } = {}) {
  const { t } = useI18n();
  const { report, error } = useActivity(visible);
  const now = useClock(visible && !!report && (report.jobs.length > 0 || report.progress.length > 0), 15_000);
  const jobs = report ? jobListOrder(report.jobs, now) : [];
  return (
    <div className="zk-agents-panel" data-testid="agents-panel">
      <strong>{t("agents_title")}</strong>
      {error ? <p className="zk-muted">{error}</p> : null}
      {report && report.progress.length > 0 ? (
        <ul className="zk-agents-goals">
          {report.progress.map((p) => (
            <Goal key={p.panelId} record={p} now={now} />
          ))}
        </ul>
      ) : null}
      {report && jobs.length === 0 ? <p className="zk-muted">{t("agents_empty")}</p> : null}
      <ul className="zk-agents-jobs">
        {jobs.map((job) => {
          const line = jobStatusLine(job, now);
          return (
            <li key={`${job.kind ?? ""}:${job.id}`} data-testid="agents-job">
              <span className="zk-agents-kind">{kindLabel(job.kind)}</span> <span>{job.title ?? job.id}</span>{" "}
              <Sparkline job={job} />
              <div className={`zk-agents-status zk-tone-${line.tone}`}>{line.text}</div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
