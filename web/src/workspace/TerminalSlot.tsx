"use client";

import { useI18n } from "@/i18n/useI18n";
import { TerminalPanel, type TerminalPanelProps } from "@/terminal/TerminalPanel";
import { installTerminalFeatures } from "./terminalFeatures";

installTerminalFeatures();

export interface TerminalSlotProps extends Omit<TerminalPanelProps, "panelId"> {
  panelId: string;
  /** With a close action the panel shows its header and a way back. */
  onClose?: () => void;
}

/** A terminal panel in the dock, or in the full-window layer with a way back. */
export function TerminalSlot({ onClose, ...panel }: TerminalSlotProps) {
  const { t } = useI18n();
  return (
    <div
      className="zk-terminal-slot"
      data-testid="terminal-slot"
      data-panel-id={panel.panelId}
      style={{ padding: onClose ? 14 : 6, display: "flex", flexDirection: "column" }}
    >
      {onClose ? (
        <header className="zk-terminal-header">
          <button type="button" onClick={onClose}>
            {t("terminal_back")}
          </button>
        </header>
      ) : null}
      <div style={{ flex: 1, minHeight: 0 }}>
        <TerminalPanel {...panel} />
      </div>
    </div>
  );
}
