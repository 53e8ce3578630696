import { invokeDesktopStrict } from "@/bridge";
import { logFailover } from "./failover";
import { forgetRestore, restoreFor } from "../terminal/restoreHandoff";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent } from "@/tabs/types";
import { restoreQueue } from "./restoreQueue";
import { setWaitingForRestoreTurn } from "./restoreTurn";
import { safeSend } from "./safeSend";
import type { ModelProfile } from "@/terminal/agentCommands";
import { chooseResumeAgent, decideStart } from "./startDecision";
import { runWakeUp } from "./wakeUp";

/*
 * The restore resume of a panel that the application reopened: wait for the
 * local MCP hub and for a restore slot, type the resume command, and wake the
 * conversation when the restart cut off its work.
 */

const HUB_WAIT_MS = 10000;
const HUB_POLL_MS = 500;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let hubWait: Promise<void> | null = null;

async function pollHub(): Promise<void> {
  const end = Date.now() + HUB_WAIT_MS;
  while (Date.now() < end) {
    let answer: { configured?: boolean; ok?: boolean } | null;
    try {
      answer = await invokeDesktopStrict("mcp_hub_ready");
    } catch {
      // A host without the hub, or one that cannot tell: resuming must not wait on it.
      return;
    }
    if (!answer || answer.configured !== true || answer.ok === true) return;
    await sleep(HUB_POLL_MS);
  }
}

/**
 * Waits (at most 10 s, once per page load: every caller shares the same wait)
 * until the local MCP hub is either not set up or answering, so that resumed
 * agents find their MCP servers.
 */
export function waitForMcpHub(): Promise<void> {
  hubWait ??= pollHub();
  return hubWait;
}

/** Forgets the page's hub wait (tests). */
export function resetMcpHubWaitForTests(): void {
  hubWait = null;
}

/** Lines of agent start, wake-up and account switching go to the account fail-over log. */
export { logFailover };

export interface PanelStart {
  panelId: string;
  /** The back end's tab id, under which the restore hand-off is kept. */
  tabId: string;
  created: boolean;
  restoring: boolean;
  attachId?: string | null;
  reply: { cwd?: string | null; resume?: Record<string, unknown> | null; restored?: string | null };
  write: (text: string) => Promise<void>;
  probe: () => Promise<ForegroundAgent | null>;
  screenText: (lines: number) => string;
  isVisible: () => boolean;
  signal: AbortSignal;
  /** The tab is linked to a Codex hand-off (Codex resumes without its daemon). */
  codexHandoff?: boolean;
  /** The panel's last Claude session, resumed when nothing else is and no output came back. */
  lastClaude?: ForegroundAgent | null;
  /** The conversation's model profile for an agent kind, applied to the resume. */
  profile?: (kind: string) => ModelProfile | null;
}

/** Types the restore resume for a reopened tab; false when there was nothing to resume. */
const RUNNING_KINDS = new Set(["claude", "codex", "agy"]);

/**
 * The agent a reopened tab resumes: the back end's saved record of a created
 * tab; for a tab the page re-attached to (a reload), the hand-off record an
 * earlier page left unfinished, unless an agent already runs there; else the
 * entry of the pending-resume queue the workspace shares out; else, without
 * restored output, the panel's last Claude session.
 */
async function resumeAgentOf(start: PanelStart): Promise<{ agent: ForegroundAgent | null; startNeeded: boolean }> {
  let handoff: ForegroundAgent | null = null;
  let startNeeded = start.created;
  if (start.restoring && !start.attachId && !start.created) {
    const record = restoreFor(start.tabId);
    if (record) {
      const running = await start.probe().catch(() => null);
      if (running && RUNNING_KINDS.has(running.kind)) forgetRestore(start.tabId);
      else {
        handoff = (record.resume ?? null) as ForegroundAgent | null;
        startNeeded = true;
      }
    }
  }
  const replyResume = (start.reply.resume ?? null) as ForegroundAgent | null;
  const common = { replyResume, handoffResume: handoff, restoring: start.restoring, startNeeded, attach: !!start.attachId, restoredOutput: !!start.reply.restored };
  let agent = chooseResumeAgent({ ...common, lastClaude: null });
  if (!agent && start.restoring && startNeeded && !start.attachId) {
    await tabStore.claimGate();
    const claimed = tabStore.takeClaim(start.panelId);
    agent = chooseResumeAgent({ ...common, queueEntry: () => claimed, lastClaude: start.lastClaude ?? null });
  }
  return { agent, startNeeded };
}

/** Types the restore resume for a reopened tab; false when there was nothing to resume. */
export async function runRestoreStart(start: PanelStart): Promise<boolean> {
  const { agent, startNeeded } = await resumeAgentOf(start);
  const plan = decideStart({
    created: start.created,
    attachId: start.attachId,
    restoring: start.restoring,
    startNeeded,
    restoreAgent: agent,
    profile: agent ? (start.profile?.(agent.kind) ?? null) : null,
    codexHandoff: start.codexHandoff,
    replyCwd: start.reply.cwd,
  });
  if (!plan || plan.kind !== "restore" || !agent) {
    // Nothing left to finish: a later reload must not start anything from this record.
    if (startNeeded) forgetRestore(start.tabId);
    return false;
  }

  setWaitingForRestoreTurn(start.panelId, true);
  let release: () => void = () => {};
  try {
    await waitForMcpHub();
    release = await restoreQueue.request({
      panelId: start.panelId,
      isVisible: start.isVisible,
      isDone: () => !!tabStore.get(start.panelId)?.agent,
      signal: start.signal,
    });
  } finally {
    setWaitingForRestoreTurn(start.panelId, false);
  }
  if (start.signal.aborted) {
    release();
    return false;
  }
  forgetRestore(start.tabId);
  await start.write(plan.command);
  tabStore.deleteStoredClaim(start.panelId);

  if (agent.kind === "claude") {
    void runWakeUp({
      panelId: start.panelId,
      record: agent,
      query: start.probe,
      screen: () => start.screenText(400),
      send: async (text) => {
        const handle = tabStore.get(start.panelId);
        if (!handle) throw new Error("tab closed");
        return (await safeSend(handle, text, { primaryOnly: true })).settled;
      },
      log: logFailover,
      sleep,
      now: () => Date.now(),
    }).catch(() => undefined);
  }
  return true;
}
