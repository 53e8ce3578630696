import { getKorvanetorConversation, loadConversation, reconcileConversation, sendConversationInput } from "@/conversation/routerConversation";
import type { PreparedMessage } from "@/automation/safeSend";
import { tabStore } from "@/tabs/store";
import type { ModelProfile } from "@/terminal/agentCommands";
import { relaunchCount, routerHost, routerResumeCommand, routerStartCommand, subscribeRouter } from "@/router/routerTab";

/*
 * What keeps the router tab's agent in step with its shared conversation
 * while the router panel is mounted: the conversation's first load, its
 * reconciliation every 3 s, and a fresh start of the agent whenever the
 * controller's relaunch counter moves (after a switch of agent kind).
 */

export const RECONCILE_MS = 3000;

function claudeProfile(lastClaude: unknown): ModelProfile | null {
  if (typeof lastClaude !== "object" || lastClaude === null) return null;
  const { model, effort } = lastClaude as { model?: unknown; effort?: unknown };
  const profile: ModelProfile = {};
  if (typeof model === "string" && model !== "") profile.model = model;
  if (typeof effort === "string" && effort !== "") profile.effort = effort;
  return profile.model || profile.effort ? profile : null;
}

/** The line that starts the router tab's agent afresh, or null (with the reason shown on the tab). */
export function routerRelaunchLine(): string | null {
  const host = routerHost();
  if (!host) return null;
  const state = getKorvanetorConversation(host.panelId);
  if (!state) return routerStartCommand(host.configDir);
  try {
    const profile = state.activeProvider === "claude" ? claudeProfile(host.lastClaude) : null;
    return routerResumeCommand(state, host.configDir, profile);
  } catch (error) {
    tabStore.setNotice(host.panelId, error instanceof Error ? error.message : String(error));
    return null;
  }
}

/**
 * The router tab's safe sends go through the shared conversation once it is
 * loaded: the daemon keeps the person's original text and answers the text to
 * type. Without a conversation (an older daemon) the text is typed as it is.
 */
export function routerPrepareMessage(panelId: string): (text: string) => Promise<PreparedMessage> {
  return async (text) => {
    if (!getKorvanetorConversation(panelId)) return { text };
    const input = await sendConversationInput(panelId, text);
    return { text: input.text, deliver: input.delivered };
  };
}

/** Starts the loop for the router panel; answers the stop function. */
export function startRouterRuntime(panelId: string, interval = RECONCILE_MS): () => void {
  void loadConversation(panelId);
  const timer = setInterval(() => {
    reconcileConversation(panelId).catch((error: unknown) => {
      // A failed automatic switch has already been shown on the tab.
      void error;
    });
  }, interval);
  const prepare = routerPrepareMessage(panelId);
  const attach = () => {
    const tab = tabStore.get(panelId);
    if (tab && tab.prepareMessage === undefined) tab.prepareMessage = prepare;
  };
  attach();
  const detachTabs = tabStore.subscribe(attach);
  let seen = relaunchCount();
  const unsubscribe = subscribeRouter(() => {
    const now = relaunchCount();
    if (now === seen) return;
    seen = now;
    const line = routerRelaunchLine();
    const tab = tabStore.get(panelId);
    if (!line || !tab) return;
    if (tab.writeAsync) void tab.writeAsync(line).catch(() => undefined);
    else tab.write?.(line);
  });
  return () => {
    clearInterval(timer);
    unsubscribe();
    detachTabs();
    const tab = tabStore.get(panelId);
    if (tab?.prepareMessage === prepare) delete tab.prepareMessage;
  };
}
