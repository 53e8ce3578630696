"use client";

import { useEffect, useState } from "react";
import type { IDockviewPanelProps } from "dockview-react";
import { useI18n } from "@/i18n/useI18n";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { SkillsPanel } from "./skills/SkillsPanel";
import { AgentsPanel } from "@/agents/AgentsPanel";
import type { TerminalParams } from "@/terminal/TerminalPanel";
import { TerminalSlot } from "./TerminalSlot";
import type { PanelKind } from "./dock";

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

function TerminalCard(props: IDockviewPanelProps) {
  const { api } = props;
  const [active, setActive] = useState(api.isActive);
  const [visible, setVisible] = useState(api.isVisible);
  useEffect(() => {
    const a = api.onDidActiveChange((e) => setActive(e.isActive));
    const v = api.onDidVisibilityChange((e) => setVisible(e.isVisible));
    return () => {
      a.dispose();
      v.dispose();
    };
  }, [api]);
  return (
    <TerminalSlot
      panelId={api.id}
      params={props.params as TerminalParams}
      active={active}
      visible={visible}
      onTitle={(title) => api.setTitle(title)}
      onParams={(patch) => api.updateParameters({ ...(props.params ?? {}), ...patch })}
    />
  );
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
  agents: placeholder("agents"),
  workflow: placeholder("workflow"),
  metrics: placeholder("metrics"),
  triggers: placeholder("triggers"),
  paletteCard: placeholder("paletteCard"),
  files: placeholder("files"),
  fileViewer: placeholder("fileViewer"),
  playground: placeholder("playground"),
  skills: guarded("skills", (p) => <SkillsPanel panelId={p.api.id} />),
  terminal: TerminalCard,
  sessions: placeholder("sessions"),
  automation: placeholder("automation"),
  agentActivity: guarded("agentActivity", () => <AgentsPanel />),
  apiCost: RetiredCard,
};
