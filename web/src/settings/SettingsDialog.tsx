"use client";

import { useEffect, useRef, useState, type ReactNode } from "react";
import { isDesktopShell } from "@/bridge/internals";
import { useI18n } from "@/i18n/useI18n";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { runGuarded } from "@/ui/unsavedGuard";
import { GeneralSection } from "./GeneralSection";
import {
  AccountSettings,
  AgentProfileSettings,
  ApiCostSettings,
  McpHubSettings,
  MonitorSettings,
  PhoneSettings,
} from "./sectionViews";
import { TerminalSection } from "./TerminalSection";
import { useDialogKeys } from "./useDialogKeys";

export interface SettingsDialogProps {
  open: boolean;
  initialSection?: string;
  initialApiCostTab?: string;
  requestId: number;
  onClose: () => void;
  onOpenWizard: () => void;
  onOpenAbout?: () => void;
  onResetLayout?: () => Promise<void> | void;
  onOpenTerminal?: (command: string) => void;
  onReplayTour?: () => void;
}

export const SECTIONS = [
  { id: "terminal", label: "settings_terminal", desktopOnly: true },
  { id: "accounts", label: "settings_accounts", desktopOnly: true },
  { id: "phone", label: "remote_title", desktopOnly: true },
  { id: "apiCost", label: "settings_apicost", desktopOnly: true },
  { id: "monitor", label: "settings_monitor", desktopOnly: false },
  { id: "mcpHub", label: "settings_mcphub", desktopOnly: true },
  { id: "agents", label: "settings_agents", desktopOnly: false },
  { id: "connection", label: "settings_connection", desktopOnly: false },
  { id: "general", label: "settings_general", desktopOnly: false },
] as const;

/**
 * One width for every section, wide enough for the spend and monitor tables:
 * a dialog that changed width with the section would move the section list
 * sideways under the pointer.
 */
const DIALOG_WIDTH = 1180;

/** The settings dialog: a list of sections and the chosen one. */
export function SettingsDialog(props: SettingsDialogProps) {
  const [desktop] = useState(() => isDesktopShell());
  const [section, setSection] = useState<string>(props.initialSection ?? (desktop ? "terminal" : "agents"));
  const [apiCostTab, setApiCostTab] = useState(props.initialApiCostTab ?? "cost");

  useEffect(() => {
    if (!props.open) return;
    if (props.initialSection) setSection(props.initialSection);
    if (props.initialApiCostTab) setApiCostTab(props.initialApiCostTab);
  }, [props.open, props.initialSection, props.initialApiCostTab, props.requestId]);

  if (!props.open) return null;
  return (
    <SettingsFrame
      {...props}
      desktop={desktop}
      section={section}
      setSection={setSection}
      apiCostTab={apiCostTab}
      setApiCostTab={setApiCostTab}
    />
  );
}

interface FrameProps extends SettingsDialogProps {
  desktop: boolean;
  section: string;
  setSection: (id: string) => void;
  apiCostTab: string;
  setApiCostTab: (tab: string) => void;
}

function SettingsFrame(p: FrameProps) {
  const { t } = useI18n();
  const dialog = useRef<HTMLDivElement>(null);
  const guarded = (action: () => void) => () => void runGuarded(action, "settings");
  const close = guarded(p.onClose);
  useDialogKeys(dialog, close);

  const visible = SECTIONS.filter((s) => !s.desktopOnly || p.desktop);
  const shown = visible.some((s) => s.id === p.section) ? p.section : visible[0].id;

  const titled = (label: string, hint: string, body: ReactNode) => (
    <>
      <h3>{t(label)}</h3>
      <p className="zk-muted">{t(hint)}</p>
      {body}
    </>
  );
  const body: Record<string, () => ReactNode> = {
    terminal: () => <TerminalSection />,
    accounts: () => <AccountSettings onOpenTerminal={p.onOpenTerminal} />,
    phone: () => (
      <>
        <h3>{t("remote_title")}</h3>
        <PhoneSettings />
      </>
    ),
    apiCost: () =>
      titled("settings_apicost", "settings_apicost_hint", <ApiCostSettings tab={p.apiCostTab} onTabChange={p.setApiCostTab} />),
    monitor: () => titled("settings_monitor", "settings_monitor_hint", <MonitorSettings />),
    mcpHub: () => titled("settings_mcphub", "settings_mcphub_hint", <McpHubSettings />),
    agents: () => titled("settings_agents", "settings_agents_hint", <AgentProfileSettings />),
    connection: () =>
      titled(
        "settings_connection",
        "settings_connection_hint",
        <button type="button" onClick={guarded(() => (p.onClose(), p.onOpenWizard()))}>
          {t("settings_open_wizard")}
        </button>,
      ),
    general: () => (
      <GeneralSection
        desktop={p.desktop}
        onReplayTour={p.onReplayTour ? guarded(() => (p.onClose(), p.onReplayTour?.())) : undefined}
        onResetLayout={p.onResetLayout}
        onOpenAbout={p.onOpenAbout ? guarded(() => (p.onClose(), p.onOpenAbout?.())) : undefined}
      />
    ),
  };

  return (
    <div className="zk-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        ref={dialog}
        className="zk-dialog zk-settings"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        data-testid="settings-dialog"
        data-section={shown}
        style={{ width: `min(${DIALOG_WIDTH}px, 100%)`, height: "min(86vh, 640px, calc(100vh - 2 * var(--zk-toast-band)))" }}
      >
        <header className="zk-dialog-header">
          <h2 id="settings-title">{t("settings_title")}</h2>
          <button type="button" onClick={close}>
            {t("onboard_close_title")}
          </button>
        </header>
        <div className="zk-settings-body">
          <nav style={{ width: 180 }} aria-label={t("settings_title")}>
            {visible.map((s) => (
              <button
                key={s.id}
                type="button"
                aria-current={s.id === shown ? "page" : undefined}
                data-section-id={s.id}
                onClick={guarded(() => p.setSection(s.id))}
              >
                {t(s.label)}
              </button>
            ))}
          </nav>
          <section className="zk-settings-section" data-testid="settings-section-body">
            <PanelErrorBoundary key={shown} panelId={`settings-${shown}`} scope="settings">
              {body[shown]()}
            </PanelErrorBoundary>
          </section>
        </div>
      </div>
    </div>
  );
}
