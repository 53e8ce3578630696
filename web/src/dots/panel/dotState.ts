import { isRouterPanel, ROUTER_NAME } from "@/router/routerTab";
import type { TabActivity, TabHandle } from "@/tabs/types";
import type { DotState } from "../officeMember";

/*
 * A Dot's state and the words the panel shows for it, worked out from the
 * panel's tab record and what its screen shows. Everything here is pure so
 * the list, the office and the voice agree on one answer.
 */

export type { DotState };

/** The label key of each state. */
export const STATE_LABELS: Record<DotState, string> = {
  error: "pg_error",
  ask: "pg_ask",
  queue: "pg_queue",
  done: "pg_done",
  rest: "pg_rest",
  work: "pg_work",
};

type Record_ = Pick<TabHandle, "agent" | "delegated" | "exited" | "failed"> | null | undefined;
type Activity = Pick<TabActivity, "state" | "done"> | null | undefined;

/** Background work: the screen says so, or the agent is busy with a shell or background job. */
export function isBackgroundWork(record: Record_, activity: Activity): boolean {
  if (activity?.state === "background") return true;
  const agent = record?.agent;
  return agent?.status === "busy" && (agent.busyCause === "shell" || agent.busyCause === "background");
}

const FAILED_JOBS = new Set(["failed", "error", "cancelled"]);

export function dotStateOf(record: Record_, activity: Activity, forcedError = false): DotState {
  const agent = record?.agent ?? null;
  const status = agent?.status ?? null;
  const job = record?.delegated?.state ?? null;
  const screen = activity?.state ?? null;
  if (forcedError || record?.exited || record?.failed || status === "error" || status === "exited" || (job !== null && FAILED_JOBS.has(job))) {
    return "error";
  }
  if (status === "waiting" || screen === "waiting") return "ask";
  if (screen === "queued" || agent?.busyCause === "heavy" || status === "queued" || job === "queued") return "queue";
  if (job !== "running" && (isBackgroundWork(record, activity) || (status !== "busy" && screen !== "busy"))) {
    return activity?.done || job === "done" ? "done" : "rest";
  }
  return "work";
}

/** A tool's own name: MCP tools ("mcp__server__tool") lose their server part. */
export function toolLabel(name: string | null | undefined): string {
  const trimmed = (name ?? "").trim();
  const match = /^mcp__.+?__(.+)$/.exec(trimmed);
  return match ? match[1] : trimmed;
}

type Translate = (key: string) => string;
type TranslateWith = (key: string, values: Record<string, string | number>) => string;

export interface StatusInput {
  state: DotState;
  record: Record_;
  activity: (Activity & { detail?: string | null }) | null | undefined;
  /** Only for the selected Dot: its conversation's worker recipient. */
  worker?: { state: string } | null;
  /** Only for the selected Dot: the running tool call of its conversation. */
  runningTool?: { tool: string | null; text: string } | null;
}

/** The one-line status of a Dot, the first rule that holds. */
export function statusLine(input: StatusInput, t: Translate, tf: TranslateWith): string {
  const { state, record, activity, worker, runningTool } = input;
  const agent = record?.agent ?? null;
  if (worker) {
    const tail = worker.state === "running" ? "작업 중" : worker.state === "done" ? "같은 대화 유지" : "연결 확인 중";
    return `Codex · ${tail}`;
  }
  if (state === "queue" && typeof agent?.heavyPosition === "number") return tf("pg_queue_position", { n: agent.heavyPosition });
  if (state === "ask" && agent?.waitingFor) return `${t("pg_ask")} · ${agent.waitingFor}`;
  if (state === "work" && runningTool) {
    const text = [toolLabel(runningTool.tool), runningTool.text].filter((s) => s !== "").join(" ");
    return `${t("pg_work")} · ${text}`;
  }
  if (state === "work" && activity?.detail) return `${t("pg_work")} · ${activity.detail}`;
  if (state === "rest" && isBackgroundWork(record, activity)) return t("pg_background");
  if (state === "rest" && (!agent || agent.status === "unknown")) return t("pg_unknown");
  return t(STATE_LABELS[state]);
}

export interface DotCounts {
  work: number;
  ask: number;
  queue: number;
}

export function countStates(states: readonly DotState[]): DotCounts {
  const counts: DotCounts = { work: 0, ask: 0, queue: 0 };
  for (const state of states) if (state === "work" || state === "ask" || state === "queue") counts[state] += 1;
  return counts;
}

const ASSISTANT_TITLE = /ZEB\s*KORV/i;

/** The first Dot whose title names the router or the assistant leads the others. */
export function chiefOf<T extends { title: string }>(items: readonly T[]): T | null {
  const router = ROUTER_NAME.toLowerCase();
  return items.find((item) => item.title.toLowerCase().includes(router) || ASSISTANT_TITLE.test(item.title)) ?? null;
}

export { isRouterPanel };
