"use client";

import { useEffect, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useI18n } from "@/i18n/useI18n";
import { accountLabel } from "@/automation/quota";
import { showToast } from "@/ui/toasts";
import { DOT_ACCESSORIES, DOT_COLORS, DOT_SHAPES, identityFor, saveIdentity, type DotIdentity } from "../identity";
import { WalletCard } from "../room/WalletCard";
import { walletFor } from "../wallet";
import { useDotVoice } from "../voice/playback";
import { VoicePicker } from "../voice/VoiceControls";
import { DotAvatar, ResultsView } from "./parts";
import { mergeToolResults } from "./useChatState";
import type { DotItem } from "./model";

export interface SheetProps {
  sheetRef: React.RefObject<HTMLDivElement | null>;
  item: DotItem;
  done?: number;
  tab: "now" | "done" | "look";
  onTab: (tab: "now" | "done" | "look") => void;
  status: string;
  entries: ReturnType<typeof mergeToolResults>;
  feedback: string | null;
  setFeedback: (text: string | null) => void;
  onSpeak: ReturnType<typeof useDotVoice>["speak"];
  onClose: () => void;
  onRoom: () => void;
}

export function ProfileSheet({ sheetRef, item, done, tab, onTab, status, entries, feedback, setFeedback, onSpeak, onClose, onRoom }: SheetProps) {
  const { t, tf } = useI18n();
  const panelId = item.entry.panelId;
  useEffect(() => {
    sheetRef.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, [sheetRef]);

  const save = (change: Partial<DotIdentity>) => {
    const before = identityFor(panelId, item.title, item.folder);
    try {
      saveIdentity(panelId, { ...before, ...change });
      setFeedback(null);
      showToast({
        message: t("safety_dot_changed"),
        actionLabel: t("safety_undo"),
        dedupeKey: `dot:${panelId}`,
        undo: () => saveIdentity(panelId, before),
      });
    } catch {
      setFeedback(t("pg_save_failed"));
    }
  };

  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key !== "Tab") return;
    const box = sheetRef.current;
    if (!box) return;
    const focusable = [...box.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href]")];
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  const tabs: ["now" | "done" | "look", string][] = [
    ["now", t("pg_now")],
    ["done", t("pg_results")],
    ["look", t("pg_look")],
  ];
  const agent = item.entry.agent ?? null;
  return (
    <div className="dot-sheet-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dot-sheet" role="dialog" aria-modal="true" aria-label={t("pg_profile")} ref={sheetRef} onKeyDown={onKey}>
        <header>
          <DotAvatar identity={item.identity} state={item.state} size={84} />
          <div>
            <strong>{item.title}</strong>
            <small>{item.cli}</small>
          </div>
          <button type="button" aria-label={t("pg_profile_close")} onClick={onClose}>
            ×
          </button>
        </header>
        <div role="tablist" className="dot-sheet-tabs">
          {tabs.map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => onTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {feedback ? <p role="status">{feedback}</p> : null}
        {tab === "now" ? (
          <div role="tabpanel">
            <WalletCard wallet={walletFor(panelId)?.wallet ?? null} done={done} onRoom={onRoom} t={t} tf={tf} />
            <dl>
              <dt>{t("pg_now")}</dt>
              <dd>{status}</dd>
              <dt>{t("pg_folder")}</dt>
              <dd>{item.folder || t("pg_unknown")}</dd>
              <dt>{t("pg_account")}</dt>
              <dd>{agent?.configDir ? accountLabel(agent.configDir, []) : t("pg_unknown")}</dd>
              <dt>{t("pg_cli")}</dt>
              <dd>{item.cli}</dd>
              <dt>{t("pg_voice_label")}</dt>
              <dd>
                <VoicePicker panelId={panelId} onSpeak={onSpeak} labelled={false} />
              </dd>
            </dl>
          </div>
        ) : tab === "done" ? (
          <div role="tabpanel">
            <ResultsView entries={entries} />
          </div>
        ) : (
          <div role="tabpanel" className="dot-look">
            <p>{t("pg_color")}</p>
            <div className="dot-swatches">
              {DOT_COLORS.map((color) => (
                <button
                  key={color}
                  type="button"
                  aria-label={`${t("pg_color")} ${color}`}
                  aria-pressed={item.identity.color === color}
                  style={{ background: color, width: 22, height: 22 }}
                  onClick={() => save({ color })}
                />
              ))}
            </div>
            <p>{t("pg_shape")}</p>
            <div className="dot-shapes">
              {DOT_SHAPES.map((shape) => (
                <button key={shape} type="button" aria-label={t(`pg_shape_${shape}`)} aria-pressed={item.identity.shape === shape} onClick={() => save({ shape })}>
                  <DotAvatar identity={{ ...item.identity, shape }} state="rest" size={40} />
                </button>
              ))}
            </div>
            <p>{t("pg_acc")}</p>
            <div className="dot-accessories">
              {DOT_ACCESSORIES.map((acc) => (
                <button key={acc} type="button" aria-label={t(`pg_acc_${acc}`)} aria-pressed={item.identity.acc === acc} onClick={() => save({ acc })}>
                  <DotAvatar identity={{ ...item.identity, acc }} state="work" size={40} />
                </button>
              ))}
            </div>
          </div>
        )}
        <span hidden>{tf("pg_room_title", { name: item.title })}</span>
      </div>
    </div>
  );
}
