import { resumeCommand } from "@/terminal/agentCommands";
import { hasDraft } from "@/tabs/drafts";
import { promptInputText } from "./screen";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";

export const FOREGROUND_UNAVAILABLE_TEXT = "Foreground query unavailable";

export function requireKnownAgent(agent: ForegroundAgent | null): ForegroundAgent | null {
  if (agent && agent.kind === "unknown") throw new Error(FOREGROUND_UNAVAILABLE_TEXT);
  return agent;
}

export interface Clock {
  sleep(ms: number): Promise<void>;
  now(): number;
}

export const realClock: Clock = {
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
};

/** Polls until the Claude session in a tab has gone (two empty answers in a row). */
export async function waitUntilAgentGone(
  query: () => Promise<ForegroundAgent | null>,
  clock: Clock = realClock,
): Promise<"gone" | "other" | "timeout"> {
  const start = clock.now();
  let empty = 0;
  while (clock.now() - start < 180000) {
    await clock.sleep(clock.now() - start < 10000 ? 400 : 2000);
    let answer: ForegroundAgent | null;
    try {
      answer = requireKnownAgent(await query());
    } catch {
      empty = 0;
      continue;
    }
    if (answer === null) {
      empty += 1;
      if (empty >= 2) return "gone";
    } else if (answer.kind !== "claude") {
      return "other";
    } else {
      empty = 0;
    }
  }
  return "timeout";
}

function versionParts(text: string | null | undefined): number[] | null {
  const m = /^(\d+(?:\.\d+)*)/.exec((text ?? "").trim());
  return m ? m[1].split(".").map(Number) : null;
}

/** Negative, 0 or positive; null when either has no version number. */
export function compareVersions(a: string | null | undefined, b: string | null | undefined): number | null {
  const x = versionParts(a);
  const y = versionParts(b);
  if (!x || !y) return null;
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export function isOutdatedClaude(agent: ForegroundAgent | null | undefined, latest: string | null | undefined): boolean {
  if (!agent || agent.kind !== "claude" || !latest || !agent.version) return false;
  const order = compareVersions(agent.version, latest);
  return order !== null && order < 0;
}

export function isIdleLong(agent: ForegroundAgent | null | undefined, now: number): boolean {
  const at = agent?.lastActiveMs;
  return typeof at === "number" && Number.isFinite(at) && now - at >= 3600000;
}

export function canRestartForUpdate(agent: ForegroundAgent | null | undefined, latest: string | null | undefined): boolean {
  return Boolean(agent && isOutdatedClaude(agent, latest) && agent.sessionId && agent.status === "idle" && resumeCommand(agent));
}

export function updateRestartCandidates(
  tabs: readonly TabHandle[],
  latest: string | null | undefined,
  state: Map<string, number>,
  now: number,
  isActive: (tabId: string) => boolean,
): Set<string> {
  const chosen = new Set<string>();
  for (const tab of tabs) {
    const agent = tab.agent;
    if (!agent || !canRestartForUpdate(agent, latest)) continue;
    const last = agent.lastActiveMs;
    const quiet = typeof last === "number" && Number.isFinite(last) && now - last >= 180000 && !isActive(tab.panelId);
    if (!quiet && !isIdleLong(agent, now)) continue;
    const sessionId = agent.sessionId as string;
    const before = state.get(sessionId);
    if (before !== undefined && now - before < 3600000) continue;
    state.set(sessionId, now);
    chosen.add(tab.panelId);
  }
  return chosen;
}

export interface RestartTarget {
  panelId: string;
  probe: () => Promise<ForegroundAgent | null>;
  write: (text: string) => void | Promise<void>;
  screenText: (lines?: number) => string;
  hasDraft: () => boolean;
  notice: (command: string | null) => void;
}

export function updateTargets(
  tabs: readonly TabHandle[],
  ids: ReadonlySet<string>,
  notice?: (panelId: string, command: string | null) => void,
): RestartTarget[] {
  const targets: RestartTarget[] = [];
  for (const tab of tabs) {
    if (!ids.has(tab.panelId) || !tab.probe || !tab.write) continue;
    const write = tab.write;
    targets.push({
      panelId: tab.panelId,
      probe: tab.probe,
      write: (text) => write(text),
      screenText: (n) => tab.screenText?.(n) ?? "",
      hasDraft: () => hasDraft(tab),
      notice: (command) => notice?.(tab.panelId, command),
    });
  }
  return targets;
}

async function restartOne(target: RestartTarget, clock: Clock): Promise<"applied" | "aborted" | "skipped"> {
  let agent: ForegroundAgent | null;
  try {
    agent = requireKnownAgent(await target.probe());
  } catch {
    return "aborted";
  }
  const typed = promptInputText(target.screenText(60));
  if (!agent || agent.kind !== "claude" || agent.status !== "idle" || target.hasDraft() || (typed !== null && typed !== "")) {
    return "skipped";
  }
  const command = resumeCommand(agent);
  if (!command) return "skipped";
  await target.write("/exit");
  await clock.sleep(300);
  await target.write("\r");
  const gone = await waitUntilAgentGone(target.probe, clock);
  if (gone !== "gone") {
    target.notice(command);
    return "aborted";
  }
  await clock.sleep(300);
  await target.write(command);
  target.notice(null);
  return "applied";
}

/** Restarts outdated idle Claude sessions one after another in their tabs. */
export async function restartForUpdate(
  targets: readonly RestartTarget[],
  clock: Clock = realClock,
): Promise<{ applied: number; aborted: number; skipped: number }> {
  const counts = { applied: 0, aborted: 0, skipped: 0 };
  for (const target of targets) {
    try {
      counts[await restartOne(target, clock)] += 1;
    } catch {
      counts.aborted += 1;
    }
  }
  return counts;
}
