"use client";

import { useEffect, useState } from "react";
import { useClock } from "@/ui/useClock";
import { etaFor, tabBackgroundSummary, tabGoal } from "@/agents/activity";
import { agoText, progressSummary } from "@/agents/activityText";
import { useActivity } from "@/agents/useActivity";
import type { JobsStripProps } from "@/terminal/panelFeatures";

export type BackgroundJobsStripProps = JobsStripProps;

/** A Claude tab's goal and background jobs in one line under the terminal. */
export function BackgroundJobsStrip({ panelId, visible = true }: BackgroundJobsStripProps) {
  const { report } = useActivity(visible);
  const [shown, setShown] = useState(false);
  const now = useClock(visible && shown, 15_000);
  const summary = report ? tabBackgroundSummary(panelId, report.jobs) : null;
  const goal = report ? tabGoal(panelId, now) : null;
  const showing = summary !== null || goal !== null;
  useEffect(() => setShown(showing), [showing]);
  if (!showing) return null;
  const parts: string[] = [];
  if (goal) {
    const eta = etaFor(goal);
    parts.push(`${goal.goal} ${progressSummary(goal).pct}%${eta ? ` · ${eta.text}` : ""}`);
  }
  if (summary) parts.push(`⟳ ${summary.count} · ${summary.title} · ${agoText(now - summary.lastActivityAt)}`);
  return (
    <div className="zk-bg-strip zk-muted" data-testid="background-jobs-strip">
      {parts.join("  ·  ")}
    </div>
  );
}
