"use client";

import "dockview-react/dist/styles/dockview.css";
import { DockviewReact, type DockviewReadyEvent } from "dockview-react";
import { useEffect, useRef, useState } from "react";
import { ControlListener } from "@/control/ControlListener";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { emitWorkspaceEvent } from "@/bridge/workspaceEvents";
import { useI18n } from "@/i18n/useI18n";
import { startUpdateSchedule } from "@/hot/checks";
import { StatusBar } from "@/ui/StatusBar";
import { MemoryChip } from "@/monitor/MemoryChip";
import { MonitorStartup } from "@/monitor/ServiceChip";
import { startRelay } from "@/remote/liveRelay";
import { terminalPanels } from "@/tabs/dock";
import { RouterPanel } from "@/conversation/RouterPanel";
import { BannerRow } from "./BannerRow";
import { localStore, runReopen } from "./closedTabFlow";
import { readClosedTabs } from "./closedTabs";
import { chooseLayout, loadFileLayout, readStoredLayout } from "./layoutStore";
import { PANEL_COMPONENTS, WorkspaceTab } from "./panels";
import { QuitHandshake } from "./QuitHandshake";
import { LazyAboutDialog, LazyOnboardingWizard, LazySettingsDialog } from "./lazyViews";
import { TabSwitcher } from "./TabSwitcher";
import { keepActiveTabsInView } from "./activeTabInView";
import { installWorkspaceTestHooks } from "./testHooks";
import { useDockLayout, type SettingsRequest } from "./useDockLayout";
import { useMenuEvents, useTabSignals, useWorkspaceKeys } from "./useWorkspaceEvents";
import { WorkspaceHeader } from "./WorkspaceHeader";
import { DotsOverlay } from "./DotsOverlay";

export type { OpenTerminalOptions } from "./closedTabFlow";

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

/*
 * The parts: the layout and what acts on it (useDockLayout), closed tabs and
 * the sessions resumed at start (closedTabFlow), the menus, keys and tab
 * signals (useWorkspaceEvents) and the header (WorkspaceHeader).
 */
function WorkspaceBody({ desktop, initialLayout }: { desktop: boolean; initialLayout: unknown }) {
  const { t } = useI18n();
  const [settings, setSettings] = useState<SettingsRequest>({ open: false, requestId: 0 });
  const [aboutOpen, setAboutOpen] = useState(false);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [bulkSelect, setBulkSelect] = useState(false);
  const [dotsOpen, setDotsOpen] = useState(false);
  const layout = useDockLayout(desktop, initialLayout, setSettings);
  const { apiRef, openTerminal, reopenClosed, resetLayout } = layout;
  const dockRef = useRef<HTMLDivElement>(null);
  // The dock is ready before this component's own element is attached: the
  // tab strips are watched from the effect that follows.
  const [dockApi, setDockApi] = useState<DockviewReadyEvent["api"] | null>(null);
  const onDockReady = (event: DockviewReadyEvent) => {
    layout.onReady(event);
    setDockApi(event.api);
  };
  useEffect(() => {
    if (!dockApi || !dockRef.current) return;
    return keepActiveTabsInView(dockRef.current, (listener) => dockApi.onDidLayoutChange(listener));
  }, [dockApi]);

  useMenuEvents(desktop, layout, { setSettings, setAboutOpen, setWizardOpen, setSwitcherOpen, setBulkSelect });
  useTabSignals(desktop);
  useEffect(() => startUpdateSchedule(), []);
  useEffect(() => (desktop ? startRelay() : undefined), [desktop]);
  useEffect(() => {
    if (desktop) void installWorkspaceTestHooks();
  }, [desktop]);
  useWorkspaceKeys(desktop, apiRef, reopenClosed, switcherOpen, setSwitcherOpen);

  return (
    <div className="zk-workspace" data-testid="workspace">
      <WorkspaceHeader
        desktop={desktop}
        bulkSelect={bulkSelect}
        onNewTerminal={() => void openTerminal()}
        onSettings={() => setSettings((s) => ({ open: true, requestId: s.requestId + 1 }))}
        onApiKeys={() => setSettings((s) => ({ open: true, section: "apiCost", apiCostTab: "keys", requestId: s.requestId + 1 }))}
        onMonitor={() => setSettings((s) => ({ open: true, section: "monitor", requestId: s.requestId + 1 }))}
        onCompact={() => setBulkSelect((on) => !on)}
        onHelp={() => setWizardOpen(true)}
        onAbout={() => setAboutOpen(true)}
        onDots={() => setDotsOpen((open) => !open)}
      />
      <BannerRow />
      {desktop ? <RouterPanel /> : null}
      <div ref={dockRef} className="zk-dock dockview-theme-dark" data-testid="dock">
        <DockviewReact components={PANEL_COMPONENTS} defaultTabComponent={WorkspaceTab} onReady={onDockReady} />
        {layout.empty ? (
          <div className="zk-empty-card" data-testid="empty-workspace">
            <strong>{t("ws_all_closed")}</strong>
            <p>{t("ws_all_closed_hint")}</p>
            <button type="button" onClick={() => void resetLayout().catch(() => {})}>
              {t("ws_restore_default")}
            </button>
          </div>
        ) : null}
        {desktop && dotsOpen && apiRef.current ? <DotsOverlay dock={apiRef.current} openTerminal={() => void openTerminal()} onLeave={() => setDotsOpen(false)} /> : null}
      </div>
      <StatusBar>{desktop ? <MemoryChip /> : null}</StatusBar>
      {desktop ? <MonitorStartup /> : null}
      <LazySettingsDialog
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
      <LazyAboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <LazyOnboardingWizard open={wizardOpen} onClose={() => setWizardOpen(false)} />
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
      <QuitHandshake titleOf={layout.titleOf} />
      <ControlListener />
    </div>
  );
}
