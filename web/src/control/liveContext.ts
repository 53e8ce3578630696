/**
 * The performer's context built from the live workspace for each request,
 * and the control listener's entry point into the performer.
 */
import { isRouterAgentKind } from "@/tabs/agentKind";
import { apiFetch } from "@/auth/apiFetch";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { setHiddenAccounts } from "@/bridge/hiddenAccounts";
import { conversationModelSettings } from "@/automation/modelSettings";
import { safeSend } from "@/automation/safeSend";
import { reportDelegation } from "@/conversation/routerConversation";
import { routeTabMessage } from "@/conversation/workerConversation";
import { compactThenSnapshot, loadAgyModels, takeSnapshot } from "@/handoff/handoffCommands";
import { tf, t } from "@/i18n/translate";
import { ensureRouterTab, isRouterPanel, routerHost, updateRouterHost } from "@/router/routerTab";
import { tabStore } from "@/tabs/store";
import { recordSentText } from "@/terminal/sentText";
import { workspaceOps } from "./dockviewOps";
import { createLinker } from "./linking";
import type { ControlAnswer, ControlContext } from "./types";
import { perform } from "./performer";
import { refreshAgent } from "./performerTabs";
import { ROUTER_TITLE, type PerformerContext } from "./performerContext";
import { refreshRemoteControlTab } from "./remoteRefresh";

export type { ControlAnswer, ControlContext };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function panelOf(panelId: string) {
  return workspaceOps()?.panels().find((p) => p.id === panelId) ?? null;
}

// One linker for the page, so that a source's running link is seen by every request.
const link = createLinker({
  workspace: workspaceOps,
  tabs: tabStore.list,
  sourceTitle: (panelId) => (isRouterPanel(panelId) ? ROUTER_TITLE : panelOf(panelId)?.title || null),
  snapshot: (panelId, target) => takeSnapshot(panelId, target),
  compactThenSnapshot: (panelId, target) => compactThenSnapshot(panelId, target),
  agyModels: async () => (await loadAgyModels()).map((m) => m.id),
  savedAgyModel: (panelId) => {
    const model = conversationModelSettings.profile(panelId, "agy")?.model;
    return typeof model === "string" && model !== "" ? model : null;
  },
  text: (key, values) => (values ? tf(key, values) : t(key)),
  notice: (panelId, text) => tabStore.setNotice(panelId, text),
});

function modelSettings(panelId: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  let revision = 0;
  for (const kind of ["claude", "codex", "agy"]) {
    const p = conversationModelSettings.profile(panelId, kind);
    out[kind] = { model: p?.model ?? null, effort: p?.effort ?? null };
    if (p && p.revision > revision) revision = p.revision;
  }
  out.revision = revision;
  return out;
}

/** Phone pairing, installed by the relay client while it runs (it lives in a higher layer). */
export interface PhonePairing {
  pairPhone: () => Promise<{ qr: string; code?: string; expiresAt: unknown } | null>;
  ensureConnected: () => void;
}

let phonePairing: PhonePairing | null = null;

export function installPhonePairing(pairing: PhonePairing | null): void {
  phonePairing = pairing;
}

export function liveContext(): PerformerContext {
  return {
    tabs: tabStore.list(),
    titleOf: (panelId) => panelOf(panelId)?.title ?? null,
    roleOf: (panelId) => {
      const role = panelOf(panelId)?.params.role;
      return typeof role === "string" ? role : null;
    },
    isRouter: isRouterPanel,
    profiles: async () => {
      const list = await invokeDesktopStrict("term_claude_profiles");
      return Array.isArray(list) ? list : [];
    },
    workspace: workspaceOps(),
    router: {
      id: () => routerHost()?.panelId ?? null,
      create: () => ensureRouterTab(),
      setAccount: (configDir) => updateRouterHost({ configDir }),
    },
    // Only an agent's tab has worker conversations a message could be routed to.
    send: (handle, text, options, submit) =>
      safeSend(handle, text, { ...options, route: isRouterAgentKind(handle.agent?.kind) ? routeTabMessage : undefined }, submit),
    recordSent: (panelId, text) => recordSentText(panelId, text),
    reportDelegation,
    notifyTab: (panelId, text) => tabStore.setNotice(panelId, text),
    modelSettings,
    compact: (only) => tabStore.compactIdle(only),
    link,
    refreshRemote: (handle) => refreshRemoteControlTab(handle, { refresh: refreshAgent, sleep, now: Date.now }),
    // Without a running relay client pair_phone answers that the app needs an update.
    pairPhone: phonePairing?.pairPhone,
    ensureConnected: phonePairing?.ensureConnected,
    api: (path, options) => apiFetch(path, options),
    setHiddenAccounts,
  };
}

/** The control listener's performer: the live workspace's context for every request. */
export function performLive(method: string, params: unknown, _context?: ControlContext): Promise<ControlAnswer> {
  return perform(method, params, liveContext());
}

export { performLive as perform };
