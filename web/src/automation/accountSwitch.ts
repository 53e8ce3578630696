import { SESSION_ID_RULE, claudeFlags } from "@/terminal/agentCommands";
import { waitUntilAgentGone, type Clock } from "../terminal/agentLifecycle";
import type { ForegroundAgent } from "@/tabs/types";
import { chooseFailoverAccount } from "./failover";
import { accountLabel, usageText, type AccountProfile, type UsageAccount } from "./quota";

/*
 * Moving a tab's Claude conversation to another account: Claude is asked to
 * exit, and the tab restarts under the new account resuming the same session.
 * Every refusal leaves the tab exactly as it was.
 */

export const SWITCH_COOLDOWN_MS = 30000;
export const TRIED_LIFETIME_MS = 1800000;

export type SwitchError =
  | "term_acct_lock"
  | "term_acct_waiting"
  | "term_acct_no_origin"
  | "term_acct_no_snapshot"
  | "term_acct_new_work"
  | "term_acct_draft"
  | "term_acct_exit_unconfirmed";

/** What the next start of the tab consumes. */
export interface RestartPlan {
  previousAccount: string | null;
  targetAccount: string | null;
  keptFlags: string[];
  resume: ForegroundAgent | null;
}

export interface SwitchState {
  running: boolean;
  lastSwitchAt: number | null;
  tabAccount: string | null;
  chosenAccount: string | null;
  lastClaude: ForegroundAgent | null;
}

export interface SwitchDeps {
  panelId: string;
  query: () => Promise<ForegroundAgent | null>;
  /** `term_archive_native`: the session the back end archived for the panel. */
  archiveNative: (panelId: string) => Promise<{ sessionId?: string | null; cwd?: string | null } | null>;
  hasDraft: () => boolean;
  write: (text: string) => Promise<void>;
  restart: (plan: RestartPlan) => void;
  clock: Clock;
}

function resumable(agent: ForegroundAgent | null | undefined): agent is ForegroundAgent {
  return !!agent && typeof agent.sessionId === "string" && SESSION_ID_RULE.test(agent.sessionId) && typeof agent.cwd === "string" && agent.cwd !== "";
}

export async function switchAccount(
  target: string | null,
  state: SwitchState,
  deps: SwitchDeps,
): Promise<{ ok: true; plan: RestartPlan } | { ok: false; error: SwitchError }> {
  const now = deps.clock.now();
  if (state.running || (state.lastSwitchAt !== null && now - state.lastSwitchAt < SWITCH_COOLDOWN_MS)) return { ok: false, error: "term_acct_lock" };
  state.running = true;
  try {
    let agent: ForegroundAgent | null = null;
    try {
      agent = await deps.query();
    } catch {
      return { ok: false, error: "term_acct_waiting" };
    }
    if (agent && (agent.kind !== "claude" || agent.status !== "idle")) return { ok: false, error: "term_acct_waiting" };
    let keptFlags: string[];
    let resume: ForegroundAgent | null;
    if (agent) {
      if (!resumable(agent)) return { ok: false, error: "term_acct_no_origin" };
      state.lastClaude = agent;
      let archived: { sessionId?: string | null; cwd?: string | null } | null = null;
      try {
        archived = await deps.archiveNative(deps.panelId);
      } catch {
        archived = null;
      }
      if (!archived || archived.sessionId !== agent.sessionId || archived.cwd !== agent.cwd) return { ok: false, error: "term_acct_no_snapshot" };
      const again = await deps.query().catch(() => null);
      if (!again || again.kind !== "claude" || again.sessionId !== agent.sessionId || again.status !== "idle") return { ok: false, error: "term_acct_new_work" };
      if (deps.hasDraft()) return { ok: false, error: "term_acct_draft" };
      await deps.write("/exit\r");
      if ((await waitUntilAgentGone(deps.query, deps.clock)) !== "gone") return { ok: false, error: "term_acct_exit_unconfirmed" };
      keptFlags = claudeFlags(agent.flags);
      resume = agent;
    } else {
      keptFlags = state.lastClaude ? claudeFlags(state.lastClaude.flags) : [];
      resume = state.lastClaude;
    }
    const plan: RestartPlan = { previousAccount: state.tabAccount, targetAccount: target ?? state.chosenAccount, keptFlags, resume };
    state.lastSwitchAt = deps.clock.now();
    deps.restart(plan);
    return { ok: true, plan };
  } finally {
    state.running = false;
  }
}

/** Why an automatic switch has to wait, or null when it may go ahead. */
export function autoSwitchWaitReason(input: {
  enabled: boolean;
  ready: boolean;
  agent: ForegroundAgent | null | undefined;
  locked: boolean;
}): string | null {
  if (!input.enabled) return "auto_switch_off";
  if (!input.ready) return "not_ready";
  if (input.agent?.kind !== "claude") return `agent=${input.agent?.kind ?? "none"}`;
  if (input.agent.status !== "idle") return `status=${input.agent.status ?? "none"}`;
  if (input.locked) return "locked";
  return null;
}

/** Accounts tried within the last half hour, with the current one added. */
export function refreshTried(tried: Map<string, number>, current: string | null, now: number): Map<string, number> {
  const out = new Map([...tried].filter(([, at]) => now - at < TRIED_LIFETIME_MS));
  if (current) out.set(current, now);
  return out;
}

export interface AutoChoice {
  target: string | null;
  label: string | null;
  logLine: string;
}

/** The automatic switch's choice; the company account is never taken. */
export function decideAutoSwitch(input: {
  panelId: string;
  tabAccount: string | null;
  compactionFailed: boolean;
  tried: Map<string, number>;
  usage: readonly UsageAccount[];
  profiles: readonly AccountProfile[];
}): AutoChoice {
  const choice = chooseFailoverAccount(input.tabAccount, input.usage, input.profiles, input.tried.keys(), { allowCompany: false });
  const from = input.tabAccount ? accountLabel(input.tabAccount, input.profiles) : "default";
  const attempted = [...input.tried.keys()].map((a) => accountLabel(a, input.profiles)).join(",");
  const label = choice ? accountLabel(choice.configDir, input.profiles) : null;
  const to = choice ? `${label}${choice.unverified ? " (unverified)" : ""}` : "none";
  return {
    target: choice?.configDir ?? null,
    label,
    logLine: `decide tab=${input.panelId} from=${from} compact=${input.compactionFailed} attempted=[${attempted}] ${usageText(input.usage)} -> ${to}`,
  };
}
