import type { ForegroundAgent } from "@/tabs/types";
import { attachCommand, claudeStartCommand, inFolder, isCompanyWorkerFolder, resumeCommand, type ModelProfile } from "@/terminal/agentCommands";

/*
 * What a terminal panel types once its shell is open: attach to a background
 * session, resume the conversation a tab restart or an application restart
 * left behind, or start a new agent.
 */

/** A saved record worth resuming: a known agent kind with a session id. */
export function usableRecord(record: ForegroundAgent | null | undefined): ForegroundAgent | null {
  if (!record || record.kind === "unknown" || !record.kind) return null;
  if (typeof record.sessionId !== "string" || record.sessionId === "") return null;
  return record;
}

export interface ResumeChoiceInput {
  replyResume?: ForegroundAgent | null;
  handoffResume?: ForegroundAgent | null;
  /** This panel's entry of the shared pending-resume queue, asked for only when nothing else is found. */
  queueEntry?: () => ForegroundAgent | null;
  restoring: boolean;
  startNeeded: boolean;
  attach: boolean;
  /** True when the reply restored output of a real agent session. */
  restoredOutput: boolean;
  lastClaude?: ForegroundAgent | null;
  /** The agent kind the panel was opened for, and its fallback record of that kind. */
  panelKind?: string | null;
  fallbackOfKind?: ForegroundAgent | null;
}

export function chooseResumeAgent(input: ResumeChoiceInput): ForegroundAgent | null {
  let agent = usableRecord(input.replyResume) ?? usableRecord(input.handoffResume);
  if (!agent && input.restoring && input.startNeeded && !input.attach && input.queueEntry) agent = usableRecord(input.queueEntry());
  if (!agent && !input.restoredOutput) agent = usableRecord(input.lastClaude);
  if (agent && input.panelKind && agent.kind !== input.panelKind) {
    const fallback = usableRecord(input.fallbackOfKind);
    agent = fallback && fallback.kind === input.panelKind ? fallback : null;
  }
  return agent;
}

export interface TabRestart {
  agent: ForegroundAgent;
  /** The account before the restart and the one it moves to. */
  previousAccount: string | null;
  targetAccount: string | null;
}

export interface StartInput {
  created: boolean;
  attachId?: string | null;
  restoring: boolean;
  startNeeded: boolean;
  restart?: TabRestart | null;
  restoreAgent?: ForegroundAgent | null;
  profile?: ModelProfile | null;
  newTabCommand?: string | null;
  explicitCommand?: string | null;
  chosenAccount?: string | null;
  keptFlags?: string[] | null;
  sessionName?: string | null;
  codexHandoff?: boolean;
  replyCwd?: string | null;
}

export type StartKind = "attach" | "restart" | "explicit" | "restore" | "new" | "claude";

export interface StartPlan {
  kind: StartKind;
  command: string;
}

function firstCommand(input: StartInput): StartPlan | null {
  const attach = input.created ? attachCommand(input.attachId) : null;
  if (attach) return { kind: "attach", command: attach };
  if (input.created && input.restart) {
    const { agent, previousAccount, targetAccount } = input.restart;
    const moved = previousAccount !== targetAccount && !isCompanyWorkerFolder(targetAccount);
    const remote = moved ? (agent.name || input.sessionName || null) : null;
    const command = resumeCommand(agent, remote, input.profile);
    if (command) return { kind: "restart", command };
  }
  if (input.explicitCommand) return { kind: "explicit", command: input.explicitCommand };
  if (input.restoring && input.startNeeded && !input.attachId && input.restoreAgent) {
    const command = resumeCommand(input.restoreAgent, null, input.profile);
    if (command) return { kind: "restore", command };
  }
  if (input.created && input.newTabCommand) return { kind: "new", command: input.newTabCommand };
  if (input.created && (input.chosenAccount || (input.keptFlags && input.keptFlags.length > 0))) {
    return { kind: "claude", command: claudeStartCommand(input.sessionName, input.keptFlags, input.chosenAccount) };
  }
  return null;
}

/** The command the panel types, or null when the tab is left to its shell. */
export function decideStart(input: StartInput): StartPlan | null {
  const plan = firstCommand(input);
  if (!plan) return null;
  let command = plan.command;
  if (input.codexHandoff) command = command.replace("codex resume", "codex --no-daemon resume");
  if (input.startNeeded) command = inFolder(input.replyCwd, command);
  return { kind: plan.kind, command };
}
