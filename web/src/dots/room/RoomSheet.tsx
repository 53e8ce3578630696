"use client";

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useI18n } from "@/i18n/useI18n";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { officeDaylight } from "../daylight";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import type { WalletSummary } from "../wallet";
import { RoomEditor } from "./RoomEditor";
import { RoomStage } from "./RoomStage";
import { useLiveWallet, useRoomLayout } from "./useRoom";
import { WalletCard } from "./WalletCard";
import "./room.css";

/*
 * The Dot's room as a sheet over the Dots panel: the room to visit (the Dot
 * walks where it is tapped) or the decorating editor, with the wallet card.
 */

export interface RoomSheetProps {
  progress: string;
  identity: DotIdentity;
  crewState: DotState;
  wallet: WalletSummary | null;
  done?: number;
  startEditing?: boolean;
  /** Forces day (false) or night (true); otherwise the office sky decides when the sheet opens. */
  night?: boolean;
  onClose: () => void;
  /** The Dot's random draws (fixed for screenshots). */
  rnd?: () => number;
}

const REDUCED_QUERY = "(prefers-reduced-motion: reduce)";

function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(REDUCED_QUERY).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(REDUCED_QUERY);
    const changed = () => setReduced(query.matches);
    changed();
    query.addEventListener?.("change", changed);
    return () => query.removeEventListener?.("change", changed);
  }, []);
  return reduced;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function RoomSheet({ progress, identity, crewState, wallet, done, startEditing = false, night, onClose, rnd }: RoomSheetProps) {
  const { t, tf } = useI18n();
  const layout = useRoomLayout(progress);
  const liveWallet = useLiveWallet(progress, wallet);
  const owned = liveWallet ? liveWallet.owned : null;
  const reduced = useReducedMotion();
  // Worked out once: the room does not turn to night while it is open.
  const [isNight] = useState(() => night ?? officeDaylight(Date.now(), "auto", "clear").nightMix >= 0.5);
  const [editing, setEditing] = useState(startEditing);
  const dialog = useRef<HTMLDivElement | null>(null);
  const title = tf("pg_room_title", { name: identity.name });

  useEffect(() => {
    dialog.current?.querySelector<HTMLElement>("button:not([disabled])")?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== "Tab" || !dialog.current) return;
    // The trap moves the focus by script, which the browser does not count as
    // keyboard focus: the sheet marks itself so its controls still show a ring.
    dialog.current.dataset.keys = "1";
    const items = [...dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest(".dot-room-sr") || el === document.activeElement);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at >= items.length - 1 ? 0 : at + 1;
    e.preventDefault();
    items[next].focus();
  };

  return (
    <div className="dot-room-layer">
      <button type="button" className="dot-room-scrim" tabIndex={-1} aria-label={t("pg_room_close")} onClick={onClose} />
      <div ref={dialog} className="dot-room-sheet" role="dialog" aria-modal="true" aria-label={title} data-night={isNight ? "1" : "0"} onKeyDown={onKeyDown}
        onPointerDown={() => delete dialog.current?.dataset.keys}>
        <header className="dot-room-head">
          <h2>{title}</h2>
          <button type="button" className="dot-room-close" aria-label={t("pg_room_close")} title={t("pg_room_close")} onClick={onClose}>
            ×
          </button>
        </header>
        {editing ? (
          <RoomEditor progress={progress} identity={identity} crewState={crewState} wallet={wallet} night={isNight} reduced={reduced} onDone={() => setEditing(false)} rnd={rnd} />
        ) : (
          <>
            <PanelErrorBoundary panelId="room3d" scope="playground" compact>
              <RoomStage
                layout={layout}
                owned={owned}
                identity={identity}
                crewState={crewState}
                night={isNight}
                reduced={reduced}
                editing={false}
                label={title}
                fallback={t("pg_room_no3d")}
                rnd={rnd}
              />
            </PanelErrorBoundary>
            <p className="dot-room-walk-hint">{t("pg_room_walk_hint")}</p>
            <button type="button" className="dot-room-decorate" onClick={() => setEditing(true)}>
              {t("pg_room_decorate")}
            </button>
            <WalletCard wallet={liveWallet} done={done} t={t} tf={tf} />
          </>
        )}
      </div>
    </div>
  );
}

export default RoomSheet;
