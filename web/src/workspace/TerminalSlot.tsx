"use client";

import { useI18n } from "@/i18n/useI18n";

export interface TerminalSlotProps {
  panelId: string;
  params?: Record<string, unknown>;
  /** With a close action the panel shows its header and a way back. */
  onClose?: () => void;
}

/**
 * Where a terminal panel goes. Shows the panel's frame until the terminal
 * view itself is wired in here.
 */
export function TerminalSlot({ panelId, onClose }: TerminalSlotProps) {
  const { t } = useI18n();
  return (
    <div className="zk-terminal-slot" data-testid="terminal-panel" data-panel-id={panelId} style={{ padding: onClose ? 14 : 6 }}>
      {onClose ? (
        <header className="zk-terminal-header">
          <button type="button" onClick={onClose}>
            {t("terminal_back")}
          </button>
        </header>
      ) : null}
    </div>
  );
}
