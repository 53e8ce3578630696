"use client";

import "dockview-react/dist/styles/dockview.css";
import { DockviewReact, type DockviewApi, type DockviewReadyEvent, type IDockviewPanel } from "dockview-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { listenDesktop } from "@/bridge/events";
import type { EventName } from "@/bridge/commands";
import { ControlListener } from "@/control/ControlListener";
import { dockviewOps, provideWorkspaceOps } from "@/control/dockviewOps";
import { followHostedActions } from "@/control/hostedActions";
import { tabStore } from "@/tabs/store";
import { showRouter } from "@/router/routerTab";
import { invokeDesktop, invokeDesktopStrict } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { emitWorkspaceEvent, onWorkspaceEvent } from "@/bridge/workspaceEvents";
import { tf as tfNow, t as tNow } from "@/i18n/translate";
import { useI18n } from "@/i18n/useI18n";
import { resumeCommand } from "@/terminal/agentCommands";
import { AboutDialog } from "@/hot/AboutDialog";
import { startUpdateSchedule } from "@/hot/checks";
import { HotStatusLine, UpdateBanner, UpdateButton } from "@/hot/UpdateViews";
import { SettingsDialog } from "@/settings/SettingsDialog";
import { dialogOpen } from "@/settings/useDialogKeys";
import { clampFontSize, readPrefs, subscribePrefs, updatePrefs } from "@/terminal/prefs";
import { matchSavedTabs } from "@/tabs/savedTabs";
import type { ForegroundAgent } from "@/tabs/types";
import { closedTabRecord, pushClosedTab, readClosedTabs, removeClosedTab, type ClosedTab } from "./closedTabs";
import {
  KEEP_AWAKE_TICK_MS,
  badgeCount,
  createBadgeController,
  createKeepAwakeController,
  keepAwakeWanted,
} from "./controllers";
import { toggleConversation } from "./conversationView";
import {
  buildDefaultLayout,
  newTerminalId,
  placePanel,
  restoreLayout,
  terminalIdOf,
  terminalPanels,
  isTerminalPanel,
  type TerminalParams,
} from "@/tabs/dock";
import { chooseLayout, createLayoutSaver, loadFileLayout, readStoredLayout } from "./layoutStore";
import { PANEL_COMPONENTS, WorkspaceTab } from "./panels";
import { QuitHandshake } from "./QuitHandshake";
import { focusTarget, shortcutOf } from "./shortcuts";
import { noteRestoreHandOff, restoreFinished } from "@/tabs/signals";
import { tabViews } from "@/tabs/tabSource";
import { confirmUnsaved } from "@/ui/unsavedGuard";
import { showToast } from "./toasts";
import { OnboardingWizard } from "./OnboardingWizard";
import { TabSwitcher } from "./TabSwitcher";
import { installWorkspaceTestHooks } from "./testHooks";
import { RouterPanel } from "@/conversation/RouterPanel";
import { takeOverRouterPanels } from "@/router/routerTab";
import { SessionHeadline, UsageChip } from "./HeaderStatus";

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

type Chosen = { layout: unknown };

/** The workspace page: the docking layout of cards and what is common to them. */
export function CardWorkspace() {
  const [desktop] = useState(() => isDesktopShell());
  const [chosen, setChosen] = useState<Chosen | null>(() =>
    desktop ? null : { layout: readStoredLayout(localStore())?.layout ?? null },
  );

  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    void (async () => {
      const file = await loadFileLayout(() => invokeDesktopStrict("layout_load"));
      if (!gone) setChosen({ layout: chooseLayout(readStoredLayout(localStore()), file) });
    })();
    return () => {
      gone = true;
    };
  }, [desktop]);

  if (!chosen) return <div className="zk-workspace-blank" data-testid="workspace-loading" />;
  return <WorkspaceBody desktop={desktop} initialLayout={chosen.layout} />;
}

interface SettingsRequest {
  open: boolean;
  section?: string;
  apiCostTab?: string;
  requestId: number;
}

export interface OpenTerminalOptions {
  params?: TerminalParams;
  title?: string;
  command?: string;
  beside?: string;
}

function WorkspaceBody({ desktop, initialLayout }: { desktop: boolean; initialLayout: unknown }) {
  const { t } = useI18n();
  const apiRef = useRef<DockviewApi | null>(null);
  const rebuilding = useRef(false);
  const saver = useRef(
    createLayoutSaver({
      storage: localStore(),
      desktop,
      send: (body) => invokeDesktopStrict("layout_save", { body }),
    }),
  );
  const [empty, setEmpty] = useState(false);
  const [settings, setSettings] = useState<SettingsRequest>({ open: false, requestId: 0 });
  const [aboutOpen, setAboutOpen] = useState(false);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [bulkSelect, setBulkSelect] = useState(false);
  const switcherRef = useRef(switcherOpen);
  switcherRef.current = switcherOpen;

  const save = useCallback(() => {
    const api = apiRef.current;
    if (!api) return;
    saver.current.save(api.toJSON());
    setEmpty(api.groups.length === 0);
  }, []);

  useEffect(() => () => saver.current.dispose(), []);

  const openTerminal = useCallback(
    (options: OpenTerminalOptions = {}): string | null => {
      const api = apiRef.current;
      if (!api) return null;
      const id = newTerminalId();
      const params: TerminalParams = {};
      for (const [key, value] of Object.entries(options.params ?? {})) if (value !== undefined && value !== null) params[key] = value;
      const title = options.title ?? (typeof params.customTitle === "string" ? params.customTitle : "Terminal");
      if (options.command) tabStore.queueLaunchCommand(id, options.command);
      placePanel(api, { id, component: "terminal", title, params, always: true, besidePanel: options.beside });
      save();
      return id;
    },
    [save],
  );

  const titleOf = useCallback((panelId: string) => apiRef.current?.getPanel(panelId)?.title ?? "", []);

  // The control socket's methods act on this layout while it is shown.
  useEffect(
    () =>
      provideWorkspaceOps(() =>
        apiRef.current
          ? dockviewOps(apiRef.current, {
              openTerminal,
              save,
              openApiCostSettings: (tab) => setSettings((s) => ({ open: true, section: "apiCost", apiCostTab: tab, requestId: s.requestId + 1 })),
              showRouter,
            })
          : null,
      ),
    [openTerminal, save],
  );

  // The hosted service's GUI actions act on this layout while someone is signed in.
  useEffect(
    () =>
      followHostedActions(() => apiRef.current, {
        toast: (message) => showToast({ message }),
        compactAll: () => void tabStore.compactAllIdle(),
        openTerminal: ({ title, run }) => void openTerminal({ title: title ?? undefined, command: run ? `${run}\r` : undefined }),
        openWebview: (url, label, title) => invokeDesktop("open_webview_window", { url, label, title: title ?? label }),
      }),
    [openTerminal],
  );

  const reopenClosed = useCallback(
    (record: ClosedTab) => {
      const api = apiRef.current;
      if (!api) return;
      const sessionId = record.agent.sessionId as string;
      const existing = tabStore.list().find((h) => h.agent?.sessionId === sessionId);
      if (existing) {
        removeClosedTab(localStore(), sessionId);
        api.getPanel(existing.panelId)?.api.setActive();
        tabStore.focus(existing.panelId);
        return;
      }
      const restore = readPrefs().restoreSessions;
      const command = restore ? null : resumeCommand(record.agent);
      if (!restore && !command) throw new Error(tfNow("ws_reopen_failed", { name: record.title }));
      const id = openTerminal({
        title: record.title,
        params: { startCwd: record.agent.cwd ?? undefined, claudeConfigDir: record.claudeConfigDir ?? undefined },
        command: command ?? undefined,
      });
      if (id && restore) tabStore.putClaim(id, record.agent);
      removeClosedTab(localStore(), sessionId);
    },
    [openTerminal],
  );

  const resetLayout = useCallback(async () => {
    const api = apiRef.current;
    if (!api || !(await confirmUnsaved())) return;
    const snapshot = api.toJSON();
    const terminals = terminalPanels(api).map(panelCopy);
    rebuilding.current = true;
    try {
      api.clear();
      buildDefaultLayout(api);
      for (const copy of terminals) api.addPanel({ ...copy, renderer: "always" });
    } catch (error) {
      api.fromJSON(snapshot);
      rebuilding.current = false;
      throw error;
    }
    rebuilding.current = false;
    save();
    showToast({
      message: tNow("ws_layout_reset"),
      actionLabel: tNow("ws_layout_reset_undo"),
      undo: () => {
        const current = terminalPanels(api).map(panelCopy);
        rebuilding.current = true;
        try {
          api.fromJSON(snapshot);
          for (const copy of current) if (!api.getPanel(copy.id)) api.addPanel({ ...copy, renderer: "always" });
        } finally {
          rebuilding.current = false;
        }
        save();
      },
    });
  }, [save]);

  const onReady = useCallback(
    (event: DockviewReadyEvent) => {
      const api = event.api;
      apiRef.current = api;
      const restoreSessions = desktop && readPrefs().restoreSessions;
      if (restoreSessions) tabStore.openClaimGate(2000);
      rebuilding.current = true;
      // The router tab lives outside the docking layout.
      if (desktop) takeOverRouterPanels(initialLayout);
      if (!restoreLayout(api, initialLayout)) {
        api.clear();
        buildDefaultLayout(api);
      }
      let changed = false;
      for (const panel of [...api.panels]) {
        if (panel.api.component === "playground") api.removePanel(panel);
        if (panel.api.component === "apiCost") {
          api.removePanel(panel);
          changed = true;
        }
      }
      for (const panel of terminalPanels(api)) panel.api.setRenderer("always");
      rebuilding.current = false;
      api.onDidLayoutChange(() => {
        if (!rebuilding.current) save();
      });
      api.onDidRemovePanel((panel) => {
        if (rebuilding.current || !isTerminalPanel(panel)) return;
        onTerminalRemoved(panel, reopenClosed);
      });
      if (changed) save();
      setEmpty(api.groups.length === 0);
      if (restoreSessions) void handOutPendingResume(api, openTerminal).then((any) => any && save());
    },
    [desktop, initialLayout, openTerminal, reopenClosed, save],
  );

  // Quit handshake, menu events and page events.
  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    const offs: Array<() => void> = [];
    const on = (event: EventName, handler: (payload: unknown) => void) =>
      void listenDesktop(event, handler).then((off) => (gone ? off() : offs.push(off)));
    on("menu-new-terminal", () => void openTerminal());
    on("menu-settings", () => setSettings((s) => ({ open: true, requestId: s.requestId + 1 })));
    on("menu-rename-tab", () => {
      const active = apiRef.current?.activePanel;
      if (active && isTerminalPanel(active)) emitWorkspaceEvent("zeb-term-rename", active.id);
    });
    on("menu-compact-all", () => setBulkSelect((b) => !b));
    on("menu-open-sessions", () => {
      const api = apiRef.current;
      if (!api) return;
      const existing = api.panels.find((p) => p.id === "sessions" || p.id.startsWith("sessions-"));
      if (existing) existing.api.setActive();
      else {
        placePanel(api, { id: `sessions-${Date.now().toString(36)}`, component: "sessions", title: tNow("ws_sessions_title") });
        save();
      }
    });
    on("menu-help", () => setWizardOpen(true));
    on("menu-font-bigger", () => updatePrefs((p) => ({ fontSize: clampFontSize(p.fontSize + 1) })));
    on("menu-font-smaller", () => updatePrefs((p) => ({ fontSize: clampFontSize(p.fontSize - 1) })));
    on("menu-font-reset", () => updatePrefs({ fontSize: 14 }));
    on("menu-check-update", () => setAboutOpen(true));
    return () => {
      gone = true;
      for (const off of offs) off();
    };
  }, [desktop, openTerminal, save, titleOf]);

  useEffect(() => {
    const offs = [
      onWorkspaceEvent("zeb-open-about", () => setAboutOpen(true)),
      onWorkspaceEvent("zeb-tab-switcher-toggle", () => setSwitcherOpen((o) => !o)),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // Keep-awake and the dock badge follow the tabs.
  useEffect(() => {
    if (!desktop) return;
    const keepAwake = createKeepAwakeController((on) => invokeDesktopStrict("keep_awake_set", { on }));
    const badge = createBadgeController((count) => invokeDesktopStrict("set_dock_badge", { count }));
    const check = () => {
      const tabs = tabViews();
      keepAwake.update(readPrefs().keepAwake, keepAwakeWanted(tabs, false, Date.now()));
      badge.update(badgeCount(tabs));
    };
    check();
    const offs = [tabStore.subscribe(check), tabStore.subscribeActivity(check), subscribePrefs(check)];
    const tick = setInterval(check, KEEP_AWAKE_TICK_MS);
    return () => {
      clearInterval(tick);
      offs.forEach((off) => off());
      keepAwake.dispose();
      badge.dispose();
    };
  }, [desktop]);

  useEffect(() => startUpdateSchedule(), []);

  useEffect(() => {
    if (desktop) void installWorkspaceTestHooks();
  }, [desktop]);

  // The workspace's own keys.
  useEffect(() => {
    if (!desktop) return;
    const onKey = (e: KeyboardEvent) => {
      const inTerminal = !!(document.activeElement as HTMLElement | null)?.closest?.(".xterm, [data-testid='terminal-slot']");
      const action = shortcutOf(e, inTerminal);
      const api = apiRef.current;
      if (!action || !api) return;
      switch (action.kind) {
        case "reopen-closed": {
          e.preventDefault();
          const newest = readClosedTabs(localStore())[0];
          if (newest) runReopen(reopenClosed, newest);
          return;
        }
        case "toggle-conversation":
          e.preventDefault();
          toggleConversation();
          return;
        case "tab-switcher":
          e.preventDefault();
          setSwitcherOpen((o) => !o);
          return;
        case "view-toggle": {
          const active = api.activePanel;
          if (active && isTerminalPanel(active)) {
            e.preventDefault();
            emitWorkspaceEvent("zeb-view-toggle", active.id);
          }
          return;
        }
        default: {
          if (switcherRef.current || dialogOpen() || e.repeat || e.isComposing) return;
          const terminals = terminalPanels(api);
          const ids = terminals.map((p) => p.id);
          const target = focusTarget(action, ids, api.activePanel?.id ?? null);
          if (!target) return;
          e.preventDefault();
          api.getPanel(target)?.api.setActive();
          emitWorkspaceEvent("zeb-focus-tab", target);
          const pos = ids.indexOf(target) + 1;
          showToast({ message: `${pos}/${ids.length} · ${api.getPanel(target)?.title ?? ""}`, dedupeKey: "focus-tab" });
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [desktop, reopenClosed]);

  return (
    <div className="zk-workspace" data-testid="workspace">
      <header className="zk-ws-header" style={{ paddingLeft: 18 }}>
        <strong>Workspace</strong>
        <SessionHeadline />
        <UsageChip desktop={desktop} />
        <HotStatusLine />
        {desktop ? (
          <>
            <UpdateButton />
            <button type="button" data-testid="new-terminal" onClick={() => void openTerminal()}>
              {t("ws_new_terminal")}
            </button>
            <button type="button" onClick={() => toggleConversation()}>
              {t("ws_view_switch")}
            </button>
          </>
        ) : null}
        <button type="button" onClick={() => setSettings((s) => ({ open: true, requestId: s.requestId + 1 }))}>
          {t("ws_settings")}
        </button>
        <button type="button" onClick={() => setWizardOpen(true)}>
          {t("ws_help")}
        </button>
        <button type="button" onClick={() => setAboutOpen(true)}>
          {t("ws_about")}
        </button>
        {bulkSelect ? <span className="zk-chip">{t("ws_bulk_select")}</span> : null}
      </header>
      <UpdateBanner />
      {desktop ? <RouterPanel /> : null}
      <div className="zk-dock dockview-theme-dark" data-testid="dock">
        <DockviewReact components={PANEL_COMPONENTS} defaultTabComponent={WorkspaceTab} onReady={onReady} />
        {empty ? (
          <div className="zk-empty-card" data-testid="empty-workspace">
            <strong>{t("ws_all_closed")}</strong>
            <p>{t("ws_all_closed_hint")}</p>
            <button type="button" onClick={() => void resetLayout().catch(() => {})}>
              {t("ws_restore_default")}
            </button>
          </div>
        ) : null}
      </div>
      <SettingsDialog
        open={settings.open}
        initialSection={settings.section}
        initialApiCostTab={settings.apiCostTab}
        requestId={settings.requestId}
        onClose={() => setSettings((s) => ({ ...s, open: false }))}
        onOpenWizard={() => setWizardOpen(true)}
        onOpenAbout={desktop ? () => setAboutOpen(true) : undefined}
        onResetLayout={() => resetLayout()}
        onOpenTerminal={desktop ? (command: string) => void openTerminal({ command }) : undefined}
      />
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <OnboardingWizard open={wizardOpen} onClose={() => setWizardOpen(false)} />
      {switcherOpen ? (
        <TabSwitcher
          panels={apiRef.current ? terminalPanels(apiRef.current).map((p) => ({ id: p.id, title: p.title ?? "" })) : []}
          closed={readClosedTabs(localStore())}
          onFocus={(id) => {
            apiRef.current?.getPanel(id)?.api.setActive();
            emitWorkspaceEvent("zeb-focus-tab", id);
            setSwitcherOpen(false);
          }}
          onReopen={(record) => {
            runReopen(reopenClosed, record);
            setSwitcherOpen(false);
          }}
          onClose={() => setSwitcherOpen(false)}
        />
      ) : null}
      <QuitHandshake titleOf={titleOf} />
      <ControlListener />
    </div>
  );
}

function panelCopy(panel: IDockviewPanel) {
  return { id: panel.id, component: panel.api.component, title: panel.title, params: panel.params };
}

function runReopen(reopen: (record: ClosedTab) => void, record: ClosedTab): void {
  try {
    reopen(record);
  } catch (error) {
    showToast({ message: error instanceof Error ? error.message : String(error) });
  }
}

function onTerminalRemoved(panel: IDockviewPanel, reopen: (record: ClosedTab) => void): void {
  const params = (panel.params ?? {}) as { lastClaude?: ForegroundAgent };
  const agent = tabStore.get(panel.id)?.agent ?? params.lastClaude ?? null;
  const record = closedTabRecord(panel.title, agent?.kind === "claude" ? agent : params.lastClaude, Date.now());
  if (record) pushClosedTab(localStore(), record);
  const termId = terminalIdOf(panel.id);
  if (termId) void invokeDesktop("term_close", { id: termId });
  if (!record) return;
  showToast({
    message: tfNow("ws_tab_closed", { name: record.title }),
    actionLabel: tNow("ws_reopen"),
    undo: () => reopen(record),
  });
}

/** Hands the queued sessions to restored panels or new ones; true when any was handed out. */
async function handOutPendingResume(api: DockviewApi, open: (o?: OpenTerminalOptions) => string | null): Promise<boolean> {
  let queued: ForegroundAgent[] | null;
  try {
    queued = await invokeDesktopStrict("term_take_pending_resume");
  } catch {
    tabStore.putClaims({});
    return false;
  }
  const stored = tabStore.readStoredClaims();
  const claimedSessions = new Set(Object.values(stored).map((r) => r?.sessionId));
  const sessions = (Array.isArray(queued) ? queued : []).filter((s) => s?.sessionId && !claimedSessions.has(s.sessionId));
  if (sessions.length === 0) {
    tabStore.putClaims({});
    return false;
  }
  noteRestoreHandOff();
  const slots = terminalPanels(api)
    .filter((p) => !(p.id in stored))
    .map((p) => ({ id: p.id, cwd: readCwd(p.id) }));
  const { assigned, unassigned } = matchSavedTabs(sessions, slots);
  const entries: Record<string, ForegroundAgent> = {};
  for (const { item, slot } of assigned) entries[slot.id] = item;
  const openFor = (session: ForegroundAgent) =>
    open({ title: session.name?.trim() || "Terminal", params: { startCwd: session.cwd ?? undefined } });
  for (const session of unassigned) {
    const id = openFor(session);
    if (id) entries[id] = session;
  }
  const late = tabStore.putClaims(entries);
  for (const session of Object.values(late)) {
    const id = openFor(session);
    if (id) tabStore.putClaim(id, session);
  }
  restoreFinished();
  return true;
}

function readCwd(panelId: string): string | null {
  try {
    return window.localStorage.getItem(`zeb_term_cwd:${panelId}`);
  } catch {
    return null;
  }
}
