"use client";

import { Fragment } from "react";
import { useI18n } from "@/i18n/useI18n";
import { hasTextSelection } from "@/ui/selection";
import { useDotVoice } from "../voice/playback";
import { SpeakingMark, VoiceToggle } from "../voice/VoiceControls";
import { countStates } from "./dotState";
import { DotAvatar } from "./parts";
import { openNewTerminal } from "./workspaceActions";
import { lastSegment, type DotItem } from "./model";

export interface DotListProps {
  items: readonly DotItem[];
  selected: DotItem | null;
  /** Open questions of the selected Dot (others count one when asking). */
  pendingQuestions: number;
  statusOf: (item: DotItem, isSelected: boolean) => string;
  voice: Pick<ReturnType<typeof useDotVoice>, "enabled" | "setEnabled" | "speaking">;
  oneColumn: boolean;
  listMenu: boolean;
  counts: ReturnType<typeof countStates>;
  chief: DotItem | null | undefined;
  onOffice: () => void;
  onPick: (id: string) => void;
  onRoom: (id: string) => void;
}

/** The list view's column: every Dot with its face, folder and status, the chief and the counts. */
export function DotList({ items, selected, pendingQuestions, statusOf, voice, oneColumn, listMenu, counts, chief, onOffice, onPick, onRoom }: DotListProps) {
  const { t, tf } = useI18n();
  return (
    <nav className="dot-list" aria-label={t("pg_title")} data-menu={oneColumn && listMenu ? "open" : undefined}>
      <header className="dot-list-head">
        <strong>{t("pg_my_dots")}</strong>
        <VoiceToggle enabled={voice.enabled} onChange={voice.setEnabled} />
        <button type="button" aria-label={t("pg_office_view")} onClick={onOffice}>
          {t("pg_office")}
        </button>
        <button type="button" onClick={() => openNewTerminal()}>
          {t("pg_new_dot")}
        </button>
      </header>
      {items.length === 0 ? (
        <div className="dot-empty">
          <p>{t("pg_empty")}</p>
          <button type="button" onClick={() => openNewTerminal()}>
            {t("pg_new_dot")}
          </button>
        </div>
      ) : (
        <ul>
          {items.map((item) => {
            const isSelected = item === selected;
            const line = statusOf(item, isSelected);
            const folderName = lastSegment(item.folder);
            const questions = item.state === "ask" ? (isSelected ? Math.max(1, pendingQuestions) : 1) : 0;
            return (
              <li key={item.entry.panelId} className="dot-row" data-panel-id={item.entry.panelId} data-state={item.state}>
                <button
                  type="button"
                  className="dot-row-main"
                  aria-current={isSelected ? "true" : undefined}
                  aria-label={`${item.title} · ${item.cli} · ${line}`}
                  style={{ ["--c" as string]: item.identity.color }}
                  onClick={() => {
                    if (hasTextSelection()) return;
                    onPick(item.entry.panelId);
                  }}
                >
                  <span className="dot-row-face">
                    <DotAvatar identity={item.identity} state={item.state} />
                    <SpeakingMark active={voice.speaking === item.entry.panelId} />
                  </span>
                  <span className="dot-row-text">
                    <strong className="dot-name">{item.title}</strong>
                    <small className="dot-sub">{[folderName && folderName !== item.title ? folderName : null, item.cli].filter(Boolean).join(" · ")}</small>
                    <small className="dot-status">{line}</small>
                  </span>
                  {item.state === "ask" ? (
                    <span className="dot-badge dot-badge-ask" aria-label={t("pg_ask")}>
                      {questions}
                    </span>
                  ) : item.state === "work" ? (
                    <span className="dot-badge dot-badge-busy" aria-hidden="true" />
                  ) : null}
                </button>
                <button
                  type="button"
                  className="dot-row-room"
                  aria-label={tf("pg_room_title", { name: item.title })}
                  title={t("pg_room_visit")}
                  onClick={() => onRoom(item.entry.panelId)}
                >
                  ⌂
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <footer className="dot-list-foot">
        {chief ? (
          <p className="dot-chief">
            <strong>{t("pg_chief")}</strong> {tf("pg_chief_note", { name: chief.title })}
          </p>
        ) : null}
        <p className="dot-counts" aria-live="polite">
          {[tf("pg_work_count", { n: counts.work }), tf("pg_ask_count", { n: counts.ask }), tf("pg_queue_count", { n: counts.queue })].map((count, i) => (
            <Fragment key={i}>
              {i > 0 ? " · " : null}
              <span>{count}</span>
            </Fragment>
          ))}
        </p>
      </footer>
    </nav>
  );
}
