"use client";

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
  onMonitor: () => void;
  onHelp: () => void;
  onAbout: () => void;
  /** Shows or leaves the Dots view over the dock. */
  onDots?: () => void;
}

/** The workspace's header: the hosted session's headline, usage, update state, a new terminal, the view switch, settings, help and about. */
export function WorkspaceHeader({ desktop, bulkSelect, onNewTerminal, onSettings, onMonitor, onHelp, onAbout, onDots }: WorkspaceHeaderProps) {
  const { t } = useI18n();
  return (
    <header className="zk-ws-header" style={{ paddingLeft: 18 }}>
      <strong>Workspace</strong>
      <SessionHeadline />
      <UsageChip desktop={desktop} />
      <HotStatusLine />
      {desktop ? (
        <>
          <PanelErrorBoundary panelId="screen-share-badge" scope="header" silent>
            <ScreenShareBadge />
          </PanelErrorBoundary>
          <PanelErrorBoundary panelId="header:monitor" scope="header" silent>
            <ServiceChip onOpen={onMonitor} />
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
        </>
      ) : null}
      <button type="button" onClick={onSettings}>
        {t("ws_settings")}
      </button>
      <button type="button" onClick={onHelp}>
        {t("ws_help")}
      </button>
      <button type="button" onClick={onAbout}>
        {t("ws_about")}
      </button>
      {bulkSelect ? <span className="zk-chip">{t("ws_bulk_select")}</span> : null}
    </header>
  );
}
