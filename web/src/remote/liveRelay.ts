/**
 * The relay client over the live workspace: the back end, the tab store, the
 * agents snapshot and the control performer. The workspace shell starts it
 * when it mounts in the desktop application and stops it when it goes.
 */
import { getToken } from "@/session/token";
import { apiFetch } from "@/auth/apiFetch";
import { setHiddenAccounts } from "@/bridge/hiddenAccounts";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { listenDesktopStrict } from "@/bridge/events";
import { createOrderedChannel } from "@/bridge/channel";
import { movedServiceOrigin, serviceOrigin } from "@/bridge/service";
import { panelIdOfTab, terminalTabId } from "@/tabs/ids";
import { tabStore } from "@/tabs/store";
import { tabEvents } from "@/terminal/tabEvents";
import { heldActivity, refreshActivity } from "@/agents/activity";
import { jobGraph, routeMessage, selectRecipient, workerOverview } from "@/conversation/workerConversation";
import { loadTranscriptPage } from "@/conversation/transcriptLoader";
import { workspaceOps } from "@/control/dockviewOps";
import { installPhonePairing, performLive } from "@/control/liveContext";
import { runPhoneCommand } from "./executor";
import { type ExecutorContext, type PhonePanel } from "./phoneCalls";
import { activityForPhones } from "./phoneActivity";
import { RelayClient } from "./relayClient";
import type { SocketLike } from "./relaySocket";
import { answerQuestion, controllerPort, modelSettingsPort, phoneUsage, routerSessionOf } from "./liveAgents";
import { setCurrentRelay, setPhoneOnline } from "./current";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
const invoke: Invoke = (cmd, args) => (invokeDesktopStrict as unknown as Invoke)(cmd, args);

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

let lastSnapshotAt = 0;

function titleOf(panelId: string): string | null {
  return workspaceOps()?.panels().find((p) => p.id === panelId)?.title ?? null;
}

function roleOf(panelId: string): string | null {
  const role = workspaceOps()?.panels().find((p) => p.id === panelId)?.params.role;
  return typeof role === "string" ? role : null;
}

/** One phone-facing summary per terminal panel with a known title; empty fields left out. */
export function tabSummaries(): unknown[] {
  const out: unknown[] = [];
  for (const handle of tabStore.list()) {
    const title = titleOf(handle.panelId);
    if (title === null) continue;
    const agent = handle.agent ?? null;
    const activity = tabStore.activityOf(handle.panelId);
    const fields: Record<string, unknown> = {
      panelId: handle.panelId,
      title,
      kind: agent?.kind,
      status: agent?.status,
      activity: activity.state,
      compacting: agent?.compacting,
      waitingFor: agent?.waitingFor,
      folder: agent?.cwd,
      contextTokens: agent?.contextTokens,
      account: agent?.configDir,
      notice: handle.notice,
      quotaBlocked: handle.quotaBlocked,
      authExpired: handle.authExpired,
      restoreQueued: (handle as { restoreQueued?: boolean }).restoreQueued,
      quotaResetAt: handle.quotaResetAt,
      stateSince: activity.since || undefined,
      activeAt: agent?.lastActiveMs,
      doneUnseen: activity.done && !tabStore.isSeen(handle.panelId) ? true : undefined,
      role: roleOf(handle.panelId),
      cwd: agent?.cwd,
      configDir: agent?.configDir,
      sessionId: agent?.sessionId,
      tool: agent?.lastTool,
      toolAt: agent?.lastToolAt,
      toolEnd: agent?.lastToolEndAt,
      statusSince: agent?.statusSinceMs,
      switchPhase: handle.switchPhase,
      done: activity.done || undefined,
      exited: handle.exited,
      failed: handle.failed,
    };
    for (const [k, v] of Object.entries(fields)) if (v === undefined || v === null || v === "") delete fields[k];
    out.push(fields);
  }
  return out;
}

function panels(): PhonePanel[] {
  return tabStore.list().map((h) => ({
    panelId: h.panelId,
    agent: h.agent ?? null,
    write: h.write,
    modelSettingsApplying: (h as { modelSettingsApplying?: boolean }).modelSettingsApplying,
    conversationSwitching: h.conversationSwitching,
    restoreQueued: (h as { restoreQueued?: boolean }).restoreQueued,
  }));
}

function executorContext(client: RelayClient): ExecutorContext {
  return {
    panels,
    tabIdOf: terminalTabId,
    invoke,
    tabSummaries: () => client.buildTabs(),
    usage: () => phoneUsage(invoke),
    agentsSnapshot: async () => {
      const report = await refreshActivity();
      lastSnapshotAt = Date.now();
      return report ?? heldActivity();
    },
    control: (method, params) => performLive(method, params),
    log: (text) => client.log(text),
    markActivity: () => tabStore.recordUserInput(),
    clearDone: (panelId) => tabStore.clearDone(panelId),
    routing: {
      read: async (panelId) => (await workerOverview(panelId)).routing ?? null,
      setPreferred: (panelId, preferred, expectedRevision) =>
        selectRecipient(panelId, preferred, typeof expectedRevision === "number" ? expectedRevision : undefined),
    },
    jobGraph,
    modelSettings: modelSettingsPort(),
    controller: controllerPort,
    routerSession: routerSessionOf,
    answerQuestion,
    loadTranscript: (panelId, { sessionId, cursor, before }) =>
      loadTranscriptPage(panelId, { sessionId: sessionId ?? undefined, cursor: cursor ?? undefined, before: before ?? undefined }),
    queueMessage: async (panelId, kind, text, messageId, revision) => {
      const answer = await routeMessage(panelId, kind, text, messageId, revision);
      if (answer === null) return null;
      return isRecord(answer) && typeof answer.outcome === "string" ? { outcome: answer.outcome } : { outcome: "queued" };
    },
  };
}

function notify(title: string, body: string): void {
  if (typeof Notification === "undefined") return;
  const show = () => void new Notification(title, { body });
  if (Notification.permission === "granted") show();
  else if (Notification.permission !== "denied") void Notification.requestPermission().then((p) => p === "granted" && show());
}

let originOverride: string | null = null;

async function readTestOrigin(): Promise<void> {
  originOverride = await movedServiceOrigin();
}

/** Starts the page's relay client; answers its stop. */
export function startRelay(): () => void {
  let ctx: ExecutorContext | null = null;
  const client: RelayClient = new RelayClient({
    invoke,
    token: getToken,
    origin: () => originOverride ?? serviceOrigin(),
    openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    notify,
    execute: (c, deviceId, cmd, args) => runPhoneCommand(c.helpers, deviceId, cmd, args, (ctx ??= executorContext(c))),
    tabSummaries,
    watchTabs: (changed) => {
      const offTabs = tabStore.subscribe(changed);
      const offActivity = tabStore.subscribeActivity(changed);
      const offSnapshot = activityForPhones(client, () => {
        lastSnapshotAt = Date.now();
        changed();
      });
      return () => {
        offTabs();
        offActivity();
        offSnapshot();
      };
    },
    snapshotAge: () => lastSnapshotAt,
    // The Claude account folders the user hid stay out of what phones see.
    refreshHiddenAccounts: async () => {
      if (!getToken()) return;
      const answer = await apiFetch<{ dirs?: unknown }>("/config/hidden-accounts");
      if (answer && Array.isArray(answer.dirs)) setHiddenAccounts(answer.dirs);
    },
    refreshSnapshot: () => refreshActivity(),
    watchOnline: (online) => {
      window.addEventListener("online", online);
      return () => window.removeEventListener("online", online);
    },
    helpers: {
      invoke,
      // Output rides the page's one subscription that the panels share: a listener of its own made every event cross twice.
      listen: (event, handler) =>
        event === "term-output"
          ? tabEvents.subscribeAll({ output: handler, exit: () => {} })
          : listenDesktopStrict(event as "screen-status", handler as never),
      createChannel: (onMessage) => createOrderedChannel(onMessage),
      panelOfTab: panelIdOfTab,
      tabOf: terminalTabId,
      markPhoneSized: (panelId, on) => tabStore.holdSize(panelId, on),
      refit: (panelId) => {
        const refit = tabStore.get(panelId)?.refit;
        if (!refit) return false;
        refit();
        return true;
      },
    },
  });
  setCurrentRelay(client);
  const offOnline = client.watchPhoneOnline(setPhoneOnline);
  installPhonePairing({
    pairPhone: async () => {
      const answer = await invoke("remote_pair_begin");
      if (!isRecord(answer) || typeof answer.qr !== "string") return null;
      return { qr: answer.qr, code: typeof answer.code === "string" ? answer.code : undefined, expiresAt: answer.expiresAt };
    },
    ensureConnected: () => client.ensureConnected(),
  });
  let stopped = false;
  void readTestOrigin().finally(() => {
    if (!stopped) client.start();
  });
  return () => {
    stopped = true;
    client.stop();
    offOnline();
    setPhoneOnline(false);
    installPhonePairing(null);
    setCurrentRelay(null);
  };
}
