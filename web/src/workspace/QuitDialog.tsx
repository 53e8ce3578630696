"use client";

import { useEffect, useRef } from "react";
import { useI18n } from "@/i18n/useI18n";
import { useDialogKeys } from "@/ui/useDialogKeys";
import type { QuitImpactEntry } from "./controllers";

interface Props {
  entries: QuitImpactEntry[];
  onQuit: () => void;
  onKeepWorking: () => void;
  /** Changes when a further quit request arrives; focuses the first action again. */
  focusRequest: number;
}

/** Asks before a quit interrupts working tabs. */
export function QuitDialog({ entries, onQuit, onKeepWorking, focusRequest }: Props) {
  const { t, tf } = useI18n();
  const dialog = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  useDialogKeys(dialog, onKeepWorking);
  useEffect(() => {
    first.current?.focus();
  }, [focusRequest]);

  const n = entries.length;
  const busy = entries.filter((e) => e.state === "busy").length;
  return (
    <div className="zk-backdrop">
      <div ref={dialog} className="zk-dialog" role="alertdialog" aria-modal="true" data-dialog-id="quit-confirm" data-testid="quit-dialog">
        <h2>{tf("quit_title", { n })}</h2>
        <p>{t("quit_description")}</p>
        <ul data-testid="quit-tabs">
          {entries.slice(0, 5).map((e) => (
            <li key={e.panelId}>
              {e.title || t("quit_untitled")} · {t(e.state === "busy" ? "quit_state_busy" : "quit_state_waiting")}
            </li>
          ))}
        </ul>
        {n > 5 ? <p>{tf("quit_more", { n: n - 5 })}</p> : null}
        <p data-testid="quit-summary">{tf("quit_summary", { busy, waiting: n - busy })}</p>
        <div className="zk-dialog-actions">
          <button ref={first} type="button" onClick={onQuit} data-testid="quit-confirm">
            {tf("quit_confirm", { n })}
          </button>
          <button type="button" onClick={onKeepWorking} data-testid="quit-keep-working">
            {t("quit_keep_working")}
          </button>
        </div>
      </div>
    </div>
  );
}
