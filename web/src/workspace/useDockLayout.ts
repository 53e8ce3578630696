import type { DockviewApi, DockviewReadyEvent } from "dockview-react";
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { dockviewOps, provideWorkspaceOps } from "@/control/dockviewOps";
import { followHostedActions } from "@/control/hostedActions";
import { invokeDesktop, invokeDesktopStrict } from "@/bridge/invoke";
import { tf as tfNow, t as tNow } from "@/i18n/translate";
import { showRouter, takeOverRouterPanels } from "@/router/routerTab";
import { buildDefaultLayout, isTerminalPanel, newTerminalId, placePanel, restoreLayout, terminalPanels, type TerminalParams } from "@/tabs/dock";
import { tabStore } from "@/tabs/store";
import { resumeCommand } from "@/terminal/agentCommands";
import { readPrefs } from "@/terminal/prefs";
import { confirmUnsaved } from "@/ui/unsavedGuard";
import { handOutPendingResume, localStore, onTerminalRemoved, panelCopy, type OpenTerminalOptions } from "./closedTabFlow";
import { removeClosedTab, type ClosedTab } from "./closedTabs";
import { createLayoutSaver } from "./layoutStore";
import { showToast } from "./toasts";

export interface SettingsRequest {
  open: boolean;
  section?: string;
  apiCostTab?: string;
  requestId: number;
}

/**
 * The docking layout and what acts on it: built from the saved layout when
 * the dock is ready, saved on every change, terminals opened and reopened,
 * the default layout put back (with an undo), and the control socket's and
 * hosted service's actions pointed at it while it is shown.
 */
export function useDockLayout(desktop: boolean, initialLayout: unknown, setSettings: Dispatch<SetStateAction<SettingsRequest>>) {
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
    [openTerminal, save, setSettings],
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

  return { apiRef, empty, save, openTerminal, titleOf, reopenClosed, resetLayout, onReady };
}
