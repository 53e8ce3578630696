import { phoneOnline, watchPhoneOnline } from "@/remote/current";
import type { DockviewApi } from "dockview-react";
import { useEffect, useRef, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { listenDesktop } from "@/bridge/events";
import type { EventName } from "@/bridge/commands";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { emitWorkspaceEvent, onWorkspaceEvent } from "@/bridge/workspaceEvents";
import { t as tNow } from "@/i18n/translate";
import { isTerminalPanel, placePanel, terminalPanels } from "@/tabs/dock";
import { tabStore } from "@/tabs/store";
import { tabViews } from "@/tabs/tabSource";
import { clampFontSize, readPrefs, subscribePrefs, updatePrefs } from "@/terminal/prefs";
import { dialogOpen } from "@/ui/useDialogKeys";
import { localStore, runReopen, type OpenTerminalOptions } from "./closedTabFlow";
import { readClosedTabs, type ClosedTab } from "./closedTabs";
import { KEEP_AWAKE_TICK_MS, badgeCount, createBadgeController, createKeepAwakeController, keepAwakeWanted } from "./controllers";
import { toggleConversation } from "./conversationView";
import { focusTarget, shortcutOf } from "./shortcuts";
import { showToast } from "./toasts";
import type { SettingsRequest } from "./useDockLayout";

type Toggle = Dispatch<SetStateAction<boolean>>;

/** The workspace's dialogs as the menus and keys open them. */
export interface WorkspaceDialogs {
  setSettings: Dispatch<SetStateAction<SettingsRequest>>;
  setAboutOpen: Toggle;
  setWizardOpen: Toggle;
  setSwitcherOpen: Toggle;
  setBulkSelect: Toggle;
}

interface Layout {
  apiRef: MutableRefObject<DockviewApi | null>;
  openTerminal: (options?: OpenTerminalOptions) => string | null;
  save: () => void;
  titleOf: (panelId: string) => string;
}

/** The application menu's items and the page's own events. */
export function useMenuEvents(desktop: boolean, layout: Layout, dialogs: WorkspaceDialogs): void {
  const { apiRef, openTerminal, save, titleOf } = layout;
  const { setSettings, setAboutOpen, setWizardOpen, setSwitcherOpen, setBulkSelect } = dialogs;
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
  }, [desktop, openTerminal, save, titleOf, apiRef, setSettings, setAboutOpen, setWizardOpen, setBulkSelect]);

  useEffect(() => {
    const offs = [
      onWorkspaceEvent("zeb-open-about", () => setAboutOpen(true)),
      onWorkspaceEvent("zeb-tab-switcher-toggle", () => setSwitcherOpen((o) => !o)),
    ];
    return () => offs.forEach((off) => off());
  }, [setAboutOpen, setSwitcherOpen]);
}

/** Keep-awake and the dock badge follow the tabs. */
export function useTabSignals(desktop: boolean): void {
  useEffect(() => {
    if (!desktop) return;
    const keepAwake = createKeepAwakeController((on) => invokeDesktopStrict("keep_awake_set", { on }));
    const badge = createBadgeController((count) => invokeDesktopStrict("set_dock_badge", { count }));
    const check = () => {
      const tabs = tabViews();
      keepAwake.update(readPrefs().keepAwake, keepAwakeWanted(tabs, phoneOnline(), Date.now()));
      badge.update(badgeCount(tabs));
    };
    check();
    const offs = [tabStore.subscribe(check), tabStore.subscribeActivity(check), subscribePrefs(check), watchPhoneOnline(check)];
    const tick = setInterval(check, KEEP_AWAKE_TICK_MS);
    return () => {
      clearInterval(tick);
      offs.forEach((off) => off());
      keepAwake.dispose();
      badge.dispose();
    };
  }, [desktop]);
}

/** The workspace's own keys: reopen a closed tab, the views, the tab switcher, moving between tabs. */
export function useWorkspaceKeys(
  desktop: boolean,
  apiRef: MutableRefObject<DockviewApi | null>,
  reopenClosed: (record: ClosedTab) => void,
  switcherOpen: boolean,
  setSwitcherOpen: Toggle,
): void {
  const switcherRef = useRef(switcherOpen);
  switcherRef.current = switcherOpen;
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
  }, [desktop, reopenClosed, apiRef, setSwitcherOpen]);
}
