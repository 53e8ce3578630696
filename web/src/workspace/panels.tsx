"use client";

import { useEffect, useRef, useState } from "react";
import { DockviewDefaultTab, type IDockviewPanelHeaderProps, type IDockviewPanelProps } from "dockview-react";
import { emitWorkspaceEvent, onWorkspaceEvent } from "@/bridge/workspaceEvents";
import { useI18n } from "@/i18n/useI18n";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { SkillsPanel } from "./skills/SkillsPanel";
import { ChangedFilesPanel } from "./files/ChangedFilesPanel";
import { AgentsPanel } from "@/agents/AgentsPanel";
import type { TerminalParams } from "@/terminal/TerminalPanel";
import { TabRenameField, customTitleOf } from "./TabRename";
import { TerminalSlot } from "./TerminalSlot";
import type { PanelKind } from "@/tabs/dock";
import { installTerminalFeatures } from "./terminalFeatures";
import { LazyFileViewer } from "@/files/LazyFileViewer";
import { openFileViewer, type DockLike } from "@/files/openFileViewer";
import type { ViewerPanelApi, ViewerParams } from "@/files/types";
import type { DotsContainerApi, DotsHostApi } from "@/dots/panel/DotsPanel";
import { LazyDotsPanel } from "./lazyViews";

installTerminalFeatures();

/** A card whose contents another part of the workspace provides; until then its frame. */
function CardPlaceholder({ kind, title }: { kind: PanelKind; title: string }) {
  const { t } = useI18n();
  return (
    <div className="zk-card-placeholder" data-testid={`card-${kind}`}>
      <strong>{title}</strong>
      <p className="zk-muted">{t("ws_card_coming")}</p>
    </div>
  );
}

function guarded(kind: PanelKind, body: (props: IDockviewPanelProps) => React.ReactNode) {
  function GuardedPanel(props: IDockviewPanelProps) {
    return (
      <PanelErrorBoundary panelId={kind} scope={kind}>
        {body(props)}
      </PanelErrorBoundary>
    );
  }
  GuardedPanel.displayName = `Panel(${kind})`;
  return GuardedPanel;
}

/** Whether the dock shows the panel (its group's active panel, its group shown). */
function usePanelVisible(api: IDockviewPanelProps["api"]): boolean {
  const [visible, setVisible] = useState(api.isVisible);
  useEffect(() => {
    setVisible(api.isVisible);
    const v = api.onDidVisibilityChange((e) => setVisible(e.isVisible));
    return () => v.dispose();
  }, [api]);
  return visible;
}

/** The agents panel asks for the activity only while the dock shows it (not behind another tab). */
function AgentsCard({ api }: IDockviewPanelProps) {
  return <AgentsPanel visible={usePanelVisible(api)} />;
}

function TerminalCard(props: IDockviewPanelProps) {
  const { api } = props;
  const [active, setActive] = useState(api.isActive);
  const visible = usePanelVisible(api);
  useEffect(() => {
    const a = api.onDidActiveChange((e) => setActive(e.isActive));
    return () => a.dispose();
  }, [api]);
  // Renaming starts from the menu, its key, or a double-click on the tab.
  const [renaming, setRenaming] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(
    () =>
      onWorkspaceEvent("zeb-term-rename", (id) => {
        if (id !== api.id) return;
        api.setActive();
        setRenaming(true);
      }),
    [api],
  );
  // Focusing a tab (by its number, the switcher) puts the keyboard in its
  // terminal, also when the tab was already the active one.
  useEffect(
    () =>
      onWorkspaceEvent("zeb-focus-tab", (id) => {
        if (id !== api.id) return;
        focusWhenShown(box.current);
      }),
    [api],
  );
  const renamed = (typed: string | null) => {
    setRenaming(false);
    if (typed !== null) api.updateParameters({ ...(props.params ?? {}), customTitle: customTitleOf(typed) });
    box.current?.querySelector<HTMLElement>(".xterm-helper-textarea")?.focus();
  };
  return (
    <div ref={box} style={{ position: "relative", height: "100%" }}>
      <TerminalSlot
        panelId={api.id}
        params={props.params as TerminalParams}
        active={active}
        visible={visible}
        onTitle={(title) => api.setTitle(title)}
        onParams={(patch) => api.updateParameters({ ...(props.params ?? {}), ...patch })}
        openFileInDock={(target, base) => openFileViewer(dockOf(props), api.id, target, base)}
      />
      {renaming ? <TabRenameField initial={api.title ?? ""} onDone={renamed} /> : null}
    </div>
  );
}

/**
 * Puts the keyboard in the terminal of a tab that was just made active. The
 * dock puts the tab's content back into the page a little later, and focus
 * given to a detached element is lost: it is given again on the next frames
 * until it holds (at most about a second).
 */
function focusWhenShown(box: HTMLElement | null, tries = 60): void {
  const field = box?.querySelector<HTMLElement>(".xterm-helper-textarea");
  if (field?.isConnected) {
    field.focus();
    if (document.activeElement === field) return;
  }
  if (tries > 0) setTimeout(() => focusWhenShown(box, tries - 1), 16);
}

/** The dock's tab; a double-click on a terminal's tab renames it. */
export function WorkspaceTab(props: IDockviewPanelHeaderProps) {
  return (
    <DockviewDefaultTab
      {...props}
      onDoubleClick={(e) => {
        if (props.api.component !== "terminal") return;
        e.preventDefault();
        emitWorkspaceEvent("zeb-term-rename", props.api.id);
      }}
    />
  );
}

// Dockview's own interfaces are wider than what the viewer functions use.
const dockOf = (props: IDockviewPanelProps) => props.containerApi as unknown as DockLike;

/** The docked file viewer: one panel, beside the panel that asked, movable between grid and floating. */
function FileViewerCard(props: IDockviewPanelProps) {
  return <LazyFileViewer params={(props.params ?? {}) as ViewerParams} api={props.api as unknown as ViewerPanelApi} dock={dockOf(props)} />;
}

/** A retired kind: the panel closes itself as soon as it is shown. */
function RetiredCard(props: IDockviewPanelProps) {
  useEffect(() => {
    props.api.close();
  }, [props.api]);
  return null;
}

const placeholder = (kind: PanelKind) => guarded(kind, (p) => <CardPlaceholder kind={kind} title={p.api.title ?? kind} />);

export const PANEL_COMPONENTS: Record<PanelKind, React.FunctionComponent<IDockviewPanelProps>> = {
  projects: placeholder("projects"),
  agents: guarded("agents", (p) => <AgentsCard {...p} />),
  workflow: placeholder("workflow"),
  metrics: placeholder("metrics"),
  triggers: placeholder("triggers"),
  paletteCard: placeholder("paletteCard"),
  files: guarded("files", (p) => <ChangedFilesPanel dock={p.containerApi} panelId={p.api.id} />),
  fileViewer: guarded("fileViewer", (p) => <FileViewerCard {...p} />),
  playground: guarded("playground", (p) => (
    <LazyDotsPanel containerApi={p.containerApi as unknown as DotsContainerApi} api={p.api as unknown as DotsHostApi} />
  )),
  skills: guarded("skills", (p) => <SkillsPanel panelId={p.api.id} />),
  terminal: TerminalCard,
  sessions: placeholder("sessions"),
  automation: placeholder("automation"),
  // The older name of the same card, which a stored layout may still carry.
  agentActivity: guarded("agentActivity", (p) => <AgentsCard {...p} />),
  apiCost: RetiredCard,
};
