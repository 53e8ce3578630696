"use client";

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { showToast } from "@/ui/toasts";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { formatCoins } from "../profile";
import { ownedOrStarter } from "./catalog";
import { defaultRoomLayout, isWallPlacement, removeItem, rotateItem, visibleItems, type Placement, type RoomLayout } from "./layout";
import { loadRoom, saveRoom, walletSummary, type PriceKind, type WalletSummary } from "../wallet";
import type { DrawerTab } from "./drawer";
import { commitRoom, placeFromDrawer, stepRoom, type EditorRoom } from "./editorModel";
import { carryOf, type Carry, type Ghost } from "./ghost";
import { emptyHistory, mapHistory, type RoomHistory } from "./history";
import { RoomStage, type RoomStageHandle } from "./RoomStage";
import { buyItem, buyUndoKey, refundItem, resetUndoKey, withoutItem } from "./shop";
import { useLiveWallet, useRoomLayout } from "./useRoom";
import { EditorDrawer } from "./EditorDrawer";
import { useEditorDrag } from "./useEditorDrag";
import { useEditorKeys } from "./useEditorKeys";

/*
 * The decorating editor: the room in editing mode, a drawer of furniture,
 * wall decorations, wallpapers and floors, and the shop for what the Dot
 * does not own yet. Every change goes through one commit with undo.
 */

export interface RoomEditorProps {
  progress: string;
  identity: DotIdentity;
  crewState: DotState;
  wallet: WalletSummary | null;
  night: boolean;
  reduced: boolean;
  onDone: () => void;
  rnd?: () => number;
}

export { DRAG_START_PX } from "./useEditorDrag";

const sameGhost = (a: Ghost | null, b: Ghost | null) => a === b || (a !== null && b !== null && a.ok === b.ok && JSON.stringify(a.p) === JSON.stringify(b.p));

export function RoomEditor({ progress, identity, crewState, wallet, night, reduced, onDone, rnd }: RoomEditorProps) {
  const { t, tf } = useI18n();
  const layout = useRoomLayout(progress);
  const liveWallet = useLiveWallet(progress, wallet);
  const owned = liveWallet ? liveWallet.owned : null;
  const placeable = ownedOrStarter(owned);
  const [tab, setTab] = useState<DrawerTab>("floor");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [carry, setCarry] = useState<Carry | null>(null);
  const [ghost, setGhostState] = useState<Ghost | null>(null);
  const [message, setMessage] = useState("");
  const [history, setHistory] = useState<RoomHistory>(emptyHistory);
  const [moveMode, setMoveMode] = useState(false);
  const stage = useRef<RoomStageHandle | null>(null);

  const nameOf = useCallback((item: string) => t(`pg_room_item_${item}`), [t]);
  const setGhost = useCallback((next: Ghost | null) => setGhostState((prev) => (sameGhost(prev, next) ? prev : next)), []);

  // What the window listeners and the toasts need of the latest render.
  const cur = useRef({ layout, history, selectedId, carry, owned, placeable, moveMode });
  cur.current = { layout, history, selectedId, carry, owned, placeable, moveMode };
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const room = (): EditorRoom => ({ layout: cur.current.layout, history: cur.current.history, selectedId: cur.current.selectedId });

  const commit = useCallback(
    (next: RoomLayout, text: string, selected: string | null = cur.current.selectedId) => {
      if (!mounted.current) {
        saveRoom(progress, next);
        return;
      }
      const out = commitRoom(progress, room(), next, selected);
      cur.current = { ...cur.current, layout: next, history: out.history, selectedId: out.selectedId };
      setHistory(out.history);
      setSelectedId(out.selectedId);
      setMessage(out.saved ? text : t("pg_room_save_failed"));
    },
    [progress, t],
  );

  const step = useCallback(
    (redo: boolean) => {
      const out = stepRoom(progress, room(), redo);
      if (!out) return;
      cur.current = { ...cur.current, layout: out.layout, history: out.history, selectedId: out.selectedId };
      setHistory(out.history);
      setSelectedId(out.selectedId);
      setMessage(out.saved ? "" : t("pg_room_save_failed"));
    },
    [progress, t],
  );

  const placeNew = useCallback(
    (item: string) => {
      const out = placeFromDrawer(cur.current.layout, item, cur.current.placeable);
      if ("error" in out) {
        setMessage(out.error === "full" ? tf("pg_room_full", { n: out.max }) : t("pg_room_no_space"));
        return;
      }
      commit(out.layout, tf("pg_room_placed", { name: nameOf(item) }), out.placedId);
    },
    [commit, nameOf, t, tf],
  );

  const { drag, endCarry, startDrag, stageProps } = useEditorDrag({
    cur, stage, carry, layout, setCarry, setGhost, setMoveMode, setSelectedId, setMessage, commit, placeNew, nameOf, t, tf,
  });

  const selected: Placement | undefined = selectedId === null ? undefined : layout.items.find((p) => p.id === selectedId);

  const rotate = useCallback(
    (dir: 1 | -1) => {
      const id = cur.current.selectedId;
      const p = id === null ? undefined : cur.current.layout.items.find((entry) => entry.id === id);
      if (!p || isWallPlacement(p)) return;
      const next = rotateItem(cur.current.layout, p.id, cur.current.placeable, dir);
      if (next) commit(next, tf("pg_room_rotated", { name: nameOf(p.item) }));
      else setMessage(t("pg_room_cannot"));
    },
    [commit, nameOf, t, tf],
  );

  const remove = useCallback(() => {
    const id = cur.current.selectedId;
    const p = id === null ? undefined : cur.current.layout.items.find((entry) => entry.id === id);
    if (!p) return;
    commit(removeItem(cur.current.layout, p.id), tf("pg_room_removed", { name: nameOf(p.item) }), null);
  }, [commit, nameOf, tf]);

  const reset = useCallback(() => {
    const before = cur.current.layout;
    commit(defaultRoomLayout(), t("pg_room_reset_done"), null);
    showToast({
      message: t("pg_room_reset_done"),
      actionLabel: t("pg_room_undo"),
      dedupeKey: resetUndoKey(progress),
      undo: () => commit(before, "", null),
    });
  }, [commit, progress, t]);

  const refund = useCallback(
    (kind: PriceKind, id: string) => {
      if (!refundItem(progress, kind, id)) {
        // The wallet could not be written back: the item stays owned, paid for and placed.
        throw new Error("");
      }
      const stored = loadRoom(progress) ?? defaultRoomLayout();
      const cleaned = withoutItem(stored, kind, id);
      if (cleaned !== stored) saveRoom(progress, cleaned);
      if (!mounted.current) return true;
      const clean = (l: RoomLayout) => withoutItem(l, kind, id);
      const nextHistory = mapHistory(cur.current.history, clean);
      cur.current = { ...cur.current, layout: cleaned, history: nextHistory, selectedId: null };
      setHistory(nextHistory);
      setSelectedId(null);
      endCarry();
      return true;
    },
    [endCarry, progress],
  );

  const buy = useCallback(
    (kind: PriceKind, id: string, name: string) => {
      const out = buyItem(progress, kind, id);
      if ("error" in out) {
        if (out.error === "unknown-wallet") setMessage(t("pg_room_buy_unknown"));
        else if (out.error === "short") setMessage(tf("pg_room_need", { n: formatCoins(out.need) }));
        else if (out.error === "save-failed") setMessage(t("pg_room_buy_failed"));
        else setMessage("");
        return;
      }
      setMessage("");
      showToast({
        message: tf("pg_room_bought", { name, n: formatCoins(walletSummary(out.ledger).balance) }),
        actionLabel: t("pg_room_undo"),
        dedupeKey: buyUndoKey(progress, id),
        undo: () => refund(kind, id),
      });
    },
    [progress, refund, t, tf],
  );

  useEditorKeys({ cur, drag, step, endCarry, setSelectedId, setCarry, rotate, remove, commit, nameOf, setMessage, t, tf });

  const edit = useMemo(() => ({ ghost, selectedId, hiddenId: carry?.id ?? null }), [ghost, selectedId, carry]);
  const visible = visibleItems(layout, owned);
  const status = message || (liveWallet === null ? t("pg_room_assets_unknown") : "");
  const title = tf("pg_room_title", { name: identity.name });
  const balance = liveWallet ? liveWallet.balance : null;

  return (
    <div className="dot-room-editor">
      <div className="dot-room-editbar">
        <button type="button" className="dot-room-done" onClick={onDone}>
          {t("pg_room_done")}
        </button>
        <span className="dot-room-gap" />
        <button type="button" className="dot-room-icon" aria-label={t("pg_room_undo")} title={t("pg_room_undo")} disabled={history.past.length === 0} onClick={() => step(false)}>
          ↶
        </button>
        <button type="button" className="dot-room-icon" aria-label={t("pg_room_redo")} title={t("pg_room_redo")} disabled={history.future.length === 0} onClick={() => step(true)}>
          ↷
        </button>
        <button type="button" className="dot-room-reset" onClick={reset}>
          {t("pg_room_reset")}
        </button>
      </div>
      <RoomStage
        ref={stage}
        layout={layout}
        owned={owned}
        identity={identity}
        crewState={crewState}
        night={night}
        reduced={reduced}
        editing
        edit={edit}
        label={title}
        fallback={t("pg_room_no3d")}
        stageProps={stageProps}
        rnd={rnd}
      >
        <ul className="dot-room-sr dot-room-placements">
          {visible.map((p) => (
            <li key={p.id}>
              <button type="button" aria-pressed={p.id === selectedId} onFocus={() => setSelectedId(p.id)} onClick={() => setSelectedId(p.id)}>
                {nameOf(p.item)}
              </button>
            </li>
          ))}
        </ul>
      </RoomStage>
      <div className="dot-room-toolbar" role="toolbar" aria-label={t("pg_room_drawer")}>
        {selected ? (
          <>
            <span className="dot-room-selected">{nameOf(selected.item)}</span>
            <button type="button" aria-label={t("pg_room_rotate_left")} title={t("pg_room_rotate_left")} disabled={isWallPlacement(selected)} onClick={() => rotate(-1)}>
              ⟲
            </button>
            <button type="button" aria-label={t("pg_room_rotate_right")} title={t("pg_room_rotate_right")} disabled={isWallPlacement(selected)} onClick={() => rotate(1)}>
              ⟳
            </button>
            <button
              type="button"
              aria-pressed={moveMode}
              onClick={() => {
                setMoveMode(true);
                setCarry(carryOf(selected));
              }}
            >
              {t("pg_room_move")}
            </button>
            <button type="button" className="dot-room-remove danger" onClick={remove}>
              {t("pg_room_remove")}
            </button>
          </>
        ) : (
          <span className="dot-room-hint">{t("pg_room_hint")}</span>
        )}
      </div>
      <p className="dot-room-status" role="status" aria-live="polite">
        {status}
      </p>
      <EditorDrawer tab={tab} setTab={setTab} layout={layout} placeable={placeable} balance={balance} nameOf={nameOf} onBuy={buy}
        onPickSurface={(kind, id) => commit(kind === "wall" ? { ...cur.current.layout, wall: id } : { ...cur.current.layout, floor: id }, "")}
        startDrag={startDrag} placeNew={placeNew} t={t} tf={tf} />
    </div>
  );
}

export default RoomEditor;

