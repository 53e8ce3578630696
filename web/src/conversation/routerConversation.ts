import type { RouterAgentKind } from "@/tabs/agentKind";
import { isDesktopShell } from "@/bridge";
import { hasSendInFlight, type PreparedMessage, type SendOutcome } from "@/automation/safeSend";
import { backgroundTaskCount } from "@/automation/wakeUp";
import { tabStore } from "@/tabs/store";
import { hasDraft } from "@/tabs/drafts";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { isRouterPanel, relaunchRouter, routerHost, updateRouterHost } from "@/router/routerTab";
import { conversationAction, failureText } from "./action";

/*
 * The front end's picture of the router tab's shared conversation: the last
 * state the daemon answered for each panel, the person's input into it, the
 * delegations it hands out, and the switch of the router tab from one agent
 * kind to the other. The daemon owns the conversation; every answer it gives
 * is checked before it replaces what is held here.
 */

type AgentKind = RouterAgentKind;

export interface ConversationState {
  id: string;
  epoch: number;
  revision?: unknown;
  activeProvider: AgentKind;
  phase: "ready" | "prepared";
  preferred?: string;
  sessions?: Record<string, { sessionId?: string; configDir?: string; cwd?: string; flags?: string[] } | undefined>;
  switch?: { sourceSessionId?: string; to?: AgentKind } | null;
  delegations?: Array<{ targetSessionId?: string }>;
  segments?: unknown[];
  [extra: string]: unknown;
}

export const CONVERSATION_TEXTS = {
  badState: "공용 대화 상태를 확인하지 못했습니다",
  notReady: "공용 대화가 준비되면 다시 보내세요",
  noDispatch: "원문 입력 저장을 확인하지 못해 전송하지 않았습니다",
  needsUpdate: "데스크톱 앱 업데이트 후 공용 대화를 사용할 수 있습니다",
  switching: "코르반터 전환 중입니다",
  notRouter: "전용 코르반터에서만 전환할 수 있습니다",
  busy: "입력·작업이 끝난 뒤 전환하세요",
  notLoaded: "공용 대화 상태를 먼저 불러오세요",
  switchNotice: "원문·작업 상태를 보존하고 코르반터를 전환합니다",
  changedAfterPrepare: "전환 준비 뒤 작업 상태가 바뀌었습니다. 원본을 보존하고 기다립니다",
  otherSession: "다른 세션이 시작돼 전환을 멈췄습니다",
  oldDidNotEnd: "원본 종료를 확인하지 못했습니다. 강제로 새 에이전트를 띄우지 않았습니다",
  newDidNotStart: "새 코르반터 시작을 확인하지 못했습니다. 입력을 보류하고 다시 연결하세요",
  switchFailed: "전환하지 못했습니다. 원본은 보존했습니다",
} as const;

const PROBE_MS = 500;
const OLD_AGENT_PROBES = 180;
const NEW_AGENT_PROBES = 120;
const AUTO_SWITCH_GAP_MS = 60000;

const states = new Map<string, ConversationState>();
const loaded = new Set<string>();
const switching = new Set<string>();
const firstLoads = new Map<string, Promise<ConversationState | null>>();
const reconciling = new Set<string>();
const autoSwitches = new Map<string, { at: number; kinds: Set<string> }>();
const listeners = new Set<() => void>();
let counter = 0;

function changed(): void {
  counter += 1;
  for (const listener of [...listeners]) listener();
}

export function subscribeConversations(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function conversationsVersion(): number {
  return counter;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Checks a daemon answer for panel p and takes it when it is news. */
function accept(panelId: string, answer: unknown): ConversationState {
  if (
    !isObject(answer) ||
    answer.id !== panelId ||
    !Number.isSafeInteger(answer.epoch) ||
    (answer.activeProvider !== "claude" && answer.activeProvider !== "codex") ||
    (answer.phase !== "ready" && answer.phase !== "prepared")
  ) {
    throw new Error(CONVERSATION_TEXTS.badState);
  }
  const next = answer as ConversationState;
  const held = states.get(panelId);
  if (!held || held.revision !== next.revision || JSON.stringify(held.delegations) !== JSON.stringify(next.delegations)) {
    states.set(panelId, next);
    changed();
  }
  return next;
}

async function act(panelId: string, action: string, payload: Record<string, unknown> = {}): Promise<ConversationState> {
  return accept(panelId, await conversationAction(panelId, action, payload));
}

export function getKorvanetorConversation(panelId: string): ConversationState | null {
  return states.get(panelId) ?? null;
}

export function isConversationLoaded(panelId: string): boolean {
  return !isDesktopShell() || loaded.has(panelId);
}

export function isConversationSwitching(panelId: string): boolean {
  return switching.has(panelId);
}

export function loadConversation(panelId: string): Promise<ConversationState | null> {
  if (loaded.has(panelId)) return Promise.resolve(states.get(panelId) ?? null);
  const pending = firstLoads.get(panelId);
  if (pending) return pending;
  const load = (async () => {
    try {
      if (!isDesktopShell()) return null;
      return await act(panelId, "get");
    } catch {
      return null;
    } finally {
      firstLoads.delete(panelId);
      loaded.add(panelId);
      changed();
    }
  })();
  firstLoads.set(panelId, load);
  return load;
}

async function observe(panelId: string): Promise<ConversationState | null> {
  const held = states.get(panelId);
  if (!held || switching.has(panelId)) return held ?? null;
  return act(panelId, "observe");
}

function newMessageId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export interface ConversationInput {
  text: string;
  delivered: (outcome: SendOutcome) => Promise<void>;
}

export async function sendConversationInput(panelId: string, text: string): Promise<ConversationInput> {
  const state = states.get(panelId);
  if (!state || state.phase !== "ready" || switching.has(panelId)) throw new Error(CONVERSATION_TEXTS.notReady);
  const messageId = newMessageId();
  const answer = await conversationAction<Record<string, unknown>>(panelId, "input", { epoch: state.epoch, text, messageId });
  if (!isObject(answer) || typeof answer.dispatchedText !== "string") throw new Error(CONVERSATION_TEXTS.noDispatch);
  return {
    text: answer.dispatchedText,
    delivered: async (outcome) => {
      await conversationAction(panelId, "delivery", { messageId, outcome });
    },
  };
}

/** The safe send's preparation for the router tab: the daemon keeps the original and gives the text to type. */
export function conversationPrepareMessage(panelId: string): (text: string) => Promise<PreparedMessage> {
  return async (text) => {
    const input = await sendConversationInput(panelId, text);
    return { text: input.text, deliver: input.delivered };
  };
}

export async function reportDelegation(
  sourceSessionId: string | null | undefined,
  targetPanelId: string,
  targetSessionId: string | null | undefined,
  task: string,
  outcome: string,
): Promise<void> {
  const host = routerHost();
  if (!host || !sourceSessionId || !targetSessionId) return;
  const state = states.get(host.panelId);
  if (!state) return;
  const known =
    Object.values(state.sessions ?? {}).some((s) => s?.sessionId === sourceSessionId) ||
    (state.delegations ?? []).some((d) => d?.targetSessionId === sourceSessionId);
  if (!known) return;
  await act(host.panelId, "delegation", { sourceSessionId, targetPanelId, targetSessionId, task, outcome });
}

export async function setKorvanetorPreference(panelId: string, preferred: string): Promise<ConversationState> {
  const state = states.get(panelId);
  if (!state) throw new Error(CONVERSATION_TEXTS.needsUpdate);
  autoSwitches.delete(panelId);
  return act(panelId, "preference", { preferred, revision: state.revision });
}

// ---- probing the router tab ----

type Probe = { ok: true; agent: ForegroundAgent | null } | { ok: false };

async function probe(handle: TabHandle | undefined): Promise<Probe> {
  if (!handle?.probe) return { ok: false };
  try {
    return { ok: true, agent: (await handle.probe()) ?? null };
  } catch {
    return { ok: false };
  }
}

function runsNothing(agent: ForegroundAgent | null): boolean {
  return agent === null || agent.kind === "shell";
}

function hasBackground(agent: ForegroundAgent | null | undefined): boolean {
  return backgroundTaskCount(agent) > 0;
}

async function type(handle: TabHandle, text: string): Promise<void> {
  if (handle.writeAsync) await handle.writeAsync(text);
  else handle.write?.(text);
}

function blockedForSwitch(handle: TabHandle | undefined): boolean {
  return (
    !handle ||
    !handle.probe ||
    (!handle.write && !handle.writeAsync) ||
    hasSendInFlight(handle.panelId) ||
    Boolean(handle.modelSettingsApplying) ||
    hasDraft(handle)
  );
}

async function waitForNewAgent(panelId: string, target: string): Promise<void> {
  for (let i = 0; i < NEW_AGENT_PROBES; i += 1) {
    await sleep(PROBE_MS);
    const seen = await probe(tabStore.get(panelId));
    if (seen.ok && seen.agent?.kind === target && seen.agent.sessionId) return;
  }
  throw new Error(CONVERSATION_TEXTS.newDidNotStart);
}

/** Waits until the old agent has ended; at most 180 probes whatever they show. */
async function waitForOldAgent(panelId: string, sourceSessionId: string | undefined): Promise<void> {
  let empty = 0;
  for (let i = 0; i < OLD_AGENT_PROBES; i += 1) {
    await sleep(PROBE_MS);
    const seen = await probe(tabStore.get(panelId));
    if (!seen.ok || (seen.agent && (seen.agent.kind === "unknown" || !seen.agent.sessionId) && !runsNothing(seen.agent))) {
      empty = 0;
      continue;
    }
    if (runsNothing(seen.agent)) {
      empty += 1;
      if (empty >= 2) return;
      continue;
    }
    if (seen.agent?.sessionId !== sourceSessionId) throw new Error(CONVERSATION_TEXTS.otherSession);
    empty = 0;
  }
  throw new Error(CONVERSATION_TEXTS.oldDidNotEnd);
}

async function commitAndRelaunch(panelId: string, prepared: ConversationState, target: string): Promise<ConversationState> {
  const committed = await act(panelId, "commit", { revision: prepared.revision });
  if (target === "claude") {
    updateRouterHost({ configDir: committed.sessions?.claude?.configDir ?? routerHost()?.configDir ?? null });
  }
  relaunchRouter();
  await waitForNewAgent(panelId, target);
  return committed;
}

export async function switchKorvanetor(panelId: string, target: AgentKind): Promise<ConversationState> {
  if (switching.has(panelId)) throw new Error(CONVERSATION_TEXTS.switching);
  if (!isRouterPanel(panelId)) throw new Error(CONVERSATION_TEXTS.notRouter);
  const handle = tabStore.get(panelId);
  if (blockedForSwitch(handle)) throw new Error(CONVERSATION_TEXTS.busy);
  const tab = handle as TabHandle;

  switching.add(panelId);
  tabStore.setConversationSwitching(panelId, true);
  changed();
  let started = false;
  try {
    const state = states.get(panelId);
    if (!state) throw new Error(CONVERSATION_TEXTS.notLoaded);
    if (state.phase === "prepared") {
      const seen = await probe(tab);
      if (seen.ok && !runsNothing(seen.agent)) {
        await act(panelId, "cancel", { revision: state.revision });
      } else {
        const committed = await act(panelId, "commit", { revision: state.revision });
        relaunchRouter();
        await waitForNewAgent(panelId, committed.activeProvider);
        started = true;
        return committed;
      }
    }
    const now = await act(panelId, "observe");
    if (now.activeProvider === target) {
      started = true;
      return now;
    }
    tabStore.setNotice(panelId, CONVERSATION_TEXTS.switchNotice);
    const prepared = await act(panelId, "prepare", { target, revision: now.revision });
    const source = prepared.switch?.sourceSessionId;
    const seen = await probe(tab);
    const agent = seen.ok ? seen.agent : null;
    if (!agent || agent.sessionId !== source || agent.status !== "idle" || hasBackground(agent) || hasDraft(tab)) {
      throw new Error(CONVERSATION_TEXTS.changedAfterPrepare);
    }
    await type(tab, "/exit");
    await sleep(250);
    await type(tab, "\r");
    await waitForOldAgent(panelId, source);
    const committed = await commitAndRelaunch(panelId, prepared, target);
    started = true;
    return committed;
  } catch (error) {
    const seen = await probe(tabStore.get(panelId));
    if (seen.ok && seen.agent?.sessionId && !runsNothing(seen.agent) && states.get(panelId)?.phase === "ready") started = true;
    const text = failureText(error) || CONVERSATION_TEXTS.switchFailed;
    tabStore.setNotice(panelId, text);
    throw new Error(text);
  } finally {
    switching.delete(panelId);
    tabStore.setConversationSwitching(panelId, !started);
    changed();
  }
}

/** One pass of keeping the router conversation and its tab in step; run every 3 s. */
export async function reconcileConversation(panelId: string, now: () => number = Date.now): Promise<void> {
  if (reconciling.has(panelId) || switching.has(panelId)) return;
  reconciling.add(panelId);
  try {
    await reconcileOnce(panelId, now);
  } finally {
    reconciling.delete(panelId);
  }
}

async function reconcileOnce(panelId: string, now: () => number): Promise<void> {
  const state = await observe(panelId);
  const handle = tabStore.get(panelId);
  if (!state) return;
  if (state.phase === "prepared" && handle?.probe) {
    const seen = await probe(handle);
    if (seen.ok && seen.agent && seen.agent.sessionId && seen.agent.sessionId === state.switch?.sourceSessionId) {
      await act(panelId, "cancel", { revision: state.revision });
      tabStore.setConversationSwitching(panelId, false);
    } else if (seen.ok && runsNothing(seen.agent) && state.switch?.to) {
      await switchKorvanetor(panelId, state.switch.to);
      return;
    }
  }
  const agent = handle?.agent ?? null;
  const current = states.get(panelId) ?? state;
  if (
    current.phase === "ready" &&
    agent &&
    current.activeProvider === agent.kind &&
    agent.sessionId &&
    current.sessions?.[agent.kind]?.sessionId === agent.sessionId
  ) {
    tabStore.setConversationSwitching(panelId, false);
  }
  if (current.phase !== "ready" || !handle || !agent || agent.status !== "idle" || hasBackground(agent)) return;
  if (hasDraft(handle) || hasSendInFlight(panelId) || handle.modelSettingsApplying) return;
  const active = current.activeProvider;
  let wanted: string = active;
  if (current.preferred && current.preferred !== "auto") wanted = current.preferred;
  else if (handle.quotaBlocked) wanted = active === "claude" ? "codex" : "claude";
  if (wanted === active || (wanted !== "claude" && wanted !== "codex")) return;
  const memory = autoSwitches.get(panelId) ?? { at: Number.NEGATIVE_INFINITY, kinds: new Set<string>() };
  const t = now();
  if (t - memory.at < AUTO_SWITCH_GAP_MS || memory.kinds.has(wanted)) return;
  memory.at = t;
  memory.kinds.add(wanted);
  autoSwitches.set(panelId, memory);
  await switchKorvanetor(panelId, wanted);
}

/** Forgets everything (a fresh page, in tests). */
export function resetConversationsForTests(): void {
  states.clear();
  loaded.clear();
  switching.clear();
  firstLoads.clear();
  reconciling.clear();
  autoSwitches.clear();
  listeners.clear();
  counter = 0;
}
