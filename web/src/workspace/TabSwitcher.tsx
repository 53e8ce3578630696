"use client";

import { useRef } from "react";
import { useI18n } from "@/i18n/useI18n";
import { useDialogKeys } from "@/ui/useDialogKeys";
import type { ClosedTab } from "./closedTabs";

interface Props {
  panels: Array<{ id: string; title: string }>;
  closed: ClosedTab[];
  onFocus: (panelId: string) => void;
  onReopen: (record: ClosedTab) => void;
  onClose: () => void;
}

/** Open terminal tabs to jump to, and recently closed ones to reopen. */
export function TabSwitcher({ panels, closed, onFocus, onReopen, onClose }: Props) {
  const { t } = useI18n();
  const dialog = useRef<HTMLDivElement>(null);
  useDialogKeys(dialog, onClose);
  return (
    <div className="zk-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialog} className="zk-dialog" role="dialog" aria-modal="true" data-testid="tab-switcher">
        <ul>
          {panels.map((p) => (
            <li key={p.id}>
              <button type="button" onClick={() => onFocus(p.id)}>
                {p.title || "Terminal"}
              </button>
            </li>
          ))}
        </ul>
        {closed.length > 0 ? (
          <>
            <h3>{t("ws_recently_closed")}</h3>
            <ul>
              {closed.map((r) => (
                <li key={r.agent.sessionId ?? r.closedAt}>
                  <button type="button" onClick={() => onReopen(r)}>
                    {r.title}
                  </button>
                </li>
              ))}
            </ul>
          </>
        ) : null}
      </div>
    </div>
  );
}
