/**
 * The agents-panel pieces a phone reaches through the executor, over the
 * live workspace: the conversation's model settings and their catalog, the
 * router session and its leading agent, and answering an agent's question.
 */
import { conversationModelSettings, EFFORT_LEVELS, PROFILE_KINDS, type ConversationModelSettings } from "@/automation/modelSettings";
import { backgroundTaskCount } from "@/automation/wakeUp";
import { submitAnswer, type Answer } from "@/chat/questionAnswers";
import { getKorvanetorConversation, setKorvanetorPreference, switchKorvanetor } from "@/conversation/routerConversation";
import { CLAUDE_MODELS } from "@/control/performerContext";
import { loadAgyModels } from "@/handoff/handoffCommands";
import { isRouterPanel } from "@/router/routerTab";
import { hasDraft } from "@/tabs/drafts";
import { tabStore } from "@/tabs/store";
import { CLAUDE_REFUSED_EFFORTS } from "@/terminal/agentCommands";
import { TEXTS, type ControllerPort, type ModelSettingsPort, type RouterSession } from "./phoneCalls";

export interface ModelCatalog {
  claude: { models: string[]; efforts: string[] };
  codex: { models: string[]; efforts: string[] };
  agy: { models: string[]; efforts: string[] };
}

let agyModels: Promise<string[]> | null = null;

/** The models and efforts each agent kind takes; Antigravity's list is read once, again on refresh. */
export async function modelCatalog(refresh: boolean): Promise<ModelCatalog> {
  if (refresh || !agyModels) {
    const loading = loadAgyModels().then((list) => list.map((m) => m.id));
    agyModels = loading;
    // An empty answer (no Antigravity, or a failed read) is asked again next time.
    void loading.then((ids) => {
      if (ids.length === 0 && agyModels === loading) agyModels = null;
    });
  }
  return {
    claude: { models: [...CLAUDE_MODELS], efforts: EFFORT_LEVELS.filter((e) => !CLAUDE_REFUSED_EFFORTS.has(e)) },
    codex: { models: [], efforts: [...EFFORT_LEVELS] },
    agy: { models: await agyModels, efforts: [] },
  };
}

/** What the running session of a panel has of its settings. */
function runtimeOf(settings: ConversationModelSettings, panelId: string): unknown {
  const handle = tabStore.get(panelId);
  const agent = handle?.agent ?? null;
  const applying = Boolean((handle as { modelSettingsApplying?: boolean } | undefined)?.modelSettingsApplying);
  if (!agent || !(PROFILE_KINDS as readonly string[]).includes(agent.kind)) return { kind: agent?.kind ?? null, sessionId: null, applying, applied: null };
  return { kind: agent.kind, sessionId: agent.sessionId ?? null, applying, applied: settings.isApplied(panelId, agent.kind, agent.sessionId) };
}

export function modelSettingsPort(settings: ConversationModelSettings = conversationModelSettings): ModelSettingsPort {
  return {
    catalog: modelCatalog,
    read: (panelId) => settings.stored(panelId),
    revision: (panelId) => settings.revisionOf(panelId),
    save: (panelId, values) => void settings.saveAll(panelId, values),
    apply: (panelId) => settings.requestApply(panelId),
    runtime: (panelId) => runtimeOf(settings, panelId),
  };
}

/** The router session of a panel, when the panel holds it and its state is loaded. */
export function routerSessionOf(panelId: string): RouterSession | null {
  if (!isRouterPanel(panelId)) return null;
  const state = getKorvanetorConversation(panelId);
  if (!state) return null;
  return {
    id: state.id,
    conversationId: typeof state.conversationId === "string" ? state.conversationId : null,
    revision: state.revision,
    activeProvider: state.activeProvider,
    preferred: state.preferred ?? null,
    phase: state.phase,
  };
}

export const controllerPort: ControllerPort = {
  isRouter: isRouterPanel,
  setPreferred: (panelId, preferred) => setKorvanetorPreference(panelId, preferred),
  // The switch can take minutes; it reports its end and any failure in the tab itself.
  switchTo: (panelId, provider) => void switchKorvanetor(panelId, provider as "claude" | "codex").catch(() => {}),
  busy: (panelId) => {
    const handle = tabStore.get(panelId);
    const agent = handle?.agent ?? null;
    return (agent !== null && agent.status !== "idle") || backgroundTaskCount(agent) > 0 || hasDraft(handle);
  },
};

/** Answers an agent's pending question in a panel with the keys its question dialog expects. */
export async function answerQuestion(panelId: string, sessionId: string, toolUseId: string, answers: unknown[]): Promise<unknown> {
  const tab = tabStore.get(panelId);
  if (!tab) throw new Error(TEXTS.noTab);
  return submitAnswer(tab, sessionId, toolUseId, answers as Answer[]);
}

/** The usage report with the Mac's memory added (null when it could not be read); a report that is no object as it came. */
export async function phoneUsage(invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>): Promise<unknown> {
  const report = await invoke("check_usage");
  if (typeof report !== "object" || report === null || Array.isArray(report)) return report;
  let memory: unknown = null;
  try {
    memory = await invoke("sys_memory");
  } catch {
    memory = null;
  }
  return { ...report, mac_memory: memory ?? null };
}

/** Forgets the read catalog (a fresh page, in tests). */
export function resetCatalogForTests(): void {
  agyModels = null;
}
