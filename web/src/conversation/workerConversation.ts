import { tabStore } from "@/tabs/store";
import { conversationAction } from "./action";
import { getKorvanetorConversation, setKorvanetorPreference, switchKorvanetor } from "./routerConversation";

/*
 * The worker jobs of the shared conversation: the overview the daemon keeps
 * of them (jobs, their chat entries, who receives the next input, routing,
 * progress), and the person's inputs sent to a worker instead of being typed
 * into a tab. The agents panel reads the same overview.
 */

export interface WorkerJob {
  id: string;
  state: string;
  writable?: boolean;
  [extra: string]: unknown;
}

export interface WorkerRecipient {
  jobId: string;
  canQueue?: boolean;
  [extra: string]: unknown;
}

export interface WorkerOverview {
  jobs: WorkerJob[];
  entries: Array<{ ts?: unknown; [extra: string]: unknown }>;
  recipient?: WorkerRecipient | null;
  routing?: { revision?: number; preferred?: string } | null;
  progress?: unknown;
  [extra: string]: unknown;
}

export const WORKER_TEXTS = {
  needsUpdate: "데스크톱 앱 작업자 대화 업데이트가 필요합니다",
  notConnected: "Codex 작업자의 연결을 확인 중입니다. 입력은 보존됩니다",
  routingChanged: "다른 기기에서 받을 AI가 바뀌었습니다. 확인한 뒤 다시 보내세요",
} as const;

const FRESH_MS = 1500;
const MAX_KEYS = 64;
const ALL = "all";

const cache = new Map<string, { at: number; answer: WorkerOverview }>();
const pending = new Map<string, Promise<WorkerOverview>>();

function forget(...keys: string[]): void {
  for (const key of keys) cache.delete(key);
}

/** The worker overview of one panel's conversation, or of all panels without one. */
export function workerOverview(panelId?: string | null, now: () => number = Date.now): Promise<WorkerOverview> {
  const key = panelId || ALL;
  const held = cache.get(key);
  if (held && now() - held.at < FRESH_MS) return Promise.resolve(held.answer);
  const joined = pending.get(key);
  if (joined) return joined;
  const payload: Record<string, unknown> = panelId ? { includeWorkers: true, includeMessages: true } : { includeWorkers: true, scope: "all" };
  const request = (async () => {
    try {
      const answer = await conversationAction<WorkerOverview>(panelId || "terminal-worker-overview", "get", payload);
      if (!answer || typeof answer !== "object" || !Array.isArray(answer.jobs) || !Array.isArray(answer.entries)) {
        throw new Error(WORKER_TEXTS.needsUpdate);
      }
      if (cache.size > MAX_KEYS) cache.clear();
      cache.set(key, { at: now(), answer });
      return answer;
    } finally {
      pending.delete(key);
    }
  })();
  pending.set(key, request);
  return request;
}

export async function sendWorkerInput(panelId: string, recipient: WorkerRecipient, text: string, messageId: string): Promise<unknown> {
  if (recipient.canQueue !== true) throw new Error(WORKER_TEXTS.notConnected);
  const answer = await conversationAction(panelId, "input", { workerJobId: recipient.jobId, text, messageId });
  forget(panelId, ALL);
  return answer;
}

export async function selectRecipient(panelId: string, preferred: string, expectedRevision: number | null | undefined): Promise<unknown> {
  const state = getKorvanetorConversation(panelId);
  if (preferred === "claude" && state && state.activeProvider !== "claude") {
    await setKorvanetorPreference(panelId, "claude");
    await switchKorvanetor(panelId, "claude");
  }
  const answer = await conversationAction(panelId, "input", { operation: "select-recipient", preferred, expectedRevision });
  forget(panelId, ALL);
  return answer;
}

export interface JobGraph {
  jobs: WorkerJob[];
  recipient: WorkerRecipient | null;
  routing: WorkerOverview["routing"] | null;
  progress: unknown;
}

/**
 * The jobs of a panel's conversation with who takes its next input; with
 * `all`, every job the daemon knows joins them (each once).
 */
export async function jobGraph(panelId: string, all: boolean): Promise<JobGraph> {
  const [own, every] = await Promise.all([workerOverview(panelId), all ? workerOverview(null) : null]);
  const jobs = [...own.jobs];
  const seen = new Set(jobs.map((j) => j.id));
  for (const job of every?.jobs ?? []) {
    if (seen.has(job.id)) continue;
    seen.add(job.id);
    jobs.push(job);
  }
  return { jobs, recipient: own.recipient ?? null, routing: own.routing ?? null, progress: own.progress ?? null };
}

const BUSY_STATES = new Set(["queued", "running", "delivery_unknown"]);

/**
 * Where a submitted text goes: null when it is to be typed into the tab as
 * usual, else the daemon's answer for a text it took.
 */
export async function routeMessage(
  panelId: string,
  kind: string | null | undefined,
  text: string,
  messageId: string,
  routingRevision: number | null | undefined,
): Promise<unknown | null> {
  const overview = await workerOverview(panelId);
  const routing = overview.routing;
  if (routingRevision !== undefined && routingRevision !== null && routingRevision !== routing?.revision) {
    throw new Error(WORKER_TEXTS.routingChanged);
  }
  if (routing && routing.preferred && routing.preferred !== "auto") {
    const busyWorker = overview.jobs.some((j) => j.writable === true && BUSY_STATES.has(j.state));
    if (routing.preferred === kind && !busyWorker) return null;
    const answer = await conversationAction(panelId, "input", {
      operation: "route-message",
      routingRevision: routing.revision,
      text,
      messageId,
    });
    forget(panelId);
    return answer ?? {};
  }
  if (overview.recipient) return (await sendWorkerInput(panelId, overview.recipient, text, messageId)) ?? {};
  return null;
}

/** The safe send's routing hook: true when the text went to the conversation instead of the tab. */
export async function routeTabMessage(panelId: string, text: string, messageId: string, revision: number | undefined): Promise<boolean> {
  // Without a readable overview (no daemon on this machine, or one too old to
  // keep worker conversations) there is nothing to route to: the text goes to
  // the tab as typed instead of failing the send.
  try {
    await workerOverview(panelId);
  } catch {
    return false;
  }
  const kind = tabStore.get(panelId)?.agent?.kind ?? null;
  return (await routeMessage(panelId, kind, text, messageId, revision)) !== null;
}

/** Forgets the cached overviews (a fresh page, in tests). */
export function resetWorkerOverviewsForTests(): void {
  cache.clear();
  pending.clear();
}
