"use client";

import { KeyRound } from "lucide-react";
import { HotStatusLine, UpdateButton } from "@/hot/UpdateViews";
import { useI18n } from "@/i18n/useI18n";
import { GameModeButton } from "@/monitor/GameModeButton";
import { ServiceChip } from "@/monitor/ServiceChip";
import { ScreenShareBadge } from "@/remote/ScreenShareBadge";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { toggleConversation } from "./conversationView";
import { SessionHeadline, UsageChip } from "./HeaderStatus";

export interface WorkspaceHeaderProps {
  desktop: boolean;
  bulkSelect: boolean;
  onNewTerminal: () => void;
  onSettings: () => void;
  /** The keys and spend page of the settings. */
  onApiKeys: () => void;
  onMonitor: () => void;
  /** Turns the tab-selection mode for bulk session actions on or off. */
  onCompact: () => void;
  onHelp: () => void;
  onAbout: () => void;
  /** Shows or leaves the Dots view over the dock. */
  onDots?: () => void;
}

/**
 * The workspace's header: the hosted session's headline and usage; in the
 * app, the API keys button, screen sharing, game mode, update, a new
 * terminal, the view switch and the monitor chip; last the shell menu.
 */
export function WorkspaceHeader(props: WorkspaceHeaderProps) {
  const { desktop, bulkSelect, onNewTerminal, onSettings, onApiKeys, onMonitor, onCompact, onHelp, onAbout, onDots } = props;
  const { t } = useI18n();
  return (
    <header className="zk-ws-header" style={{ paddingLeft: 18 }}>
      <strong>Workspace</strong>
      <SessionHeadline />
      <UsageChip desktop={desktop} />
      <HotStatusLine />
      {desktop ? (
        <>
          <button type="button" data-testid="header-api-keys" aria-label={t("ws_api_keys")} title={t("ws_api_keys")} onClick={onApiKeys}>
            <KeyRound size={15} aria-hidden="true" />
          </button>
          <PanelErrorBoundary panelId="screen-share-badge" scope="header" silent>
            <ScreenShareBadge />
          </PanelErrorBoundary>
          <PanelErrorBoundary panelId="header:game-mode" scope="header" silent>
            <GameModeButton />
          </PanelErrorBoundary>
          <UpdateButton />
          <button type="button" data-testid="new-terminal" onClick={onNewTerminal}>
            {t("ws_new_terminal")}
          </button>
          <button type="button" onClick={() => toggleConversation()}>
            {t("ws_view_switch")}
          </button>
          {onDots ? (
            <button type="button" data-testid="dots-view" onClick={onDots}>
              {t("pg_title")}
            </button>
          ) : null}
          <PanelErrorBoundary panelId="header:monitor" scope="header" silent>
            <ServiceChip onOpen={onMonitor} />
          </PanelErrorBoundary>
        </>
      ) : null}
      <nav className="zk-ws-menu" data-testid="shell-menu" aria-label={t("ws_menu")}>
        {desktop ? (
          <button type="button" aria-pressed={bulkSelect} onClick={onCompact}>
            {t("ws_compact")}
          </button>
        ) : null}
        <button type="button" onClick={onSettings}>
          {t("ws_settings")}
        </button>
        {desktop ? (
          <button type="button" onClick={onApiKeys}>
            {t("ws_api_keys")}
          </button>
        ) : null}
        <button type="button" onClick={onMonitor}>
          {t("ws_monitor")}
        </button>
        <button type="button" onClick={onHelp}>
          {t("ws_help")}
        </button>
        <button type="button" onClick={onAbout}>
          {t("ws_about")}
        </button>
      </nav>
      {bulkSelect ? <span className="zk-chip">{t("ws_bulk_select")}</span> : null}
    </header>
  );
}
