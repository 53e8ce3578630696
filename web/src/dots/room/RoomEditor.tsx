"use client";

import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useI18n } from "@/i18n/useI18n";
import { showToast } from "@/ui/toasts";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { formatCoins } from "../profile";
import { furnitureDef, ownedOrStarter, type FurnitureDef, type SurfaceDef } from "./catalog";
import { addItem, defaultRoomLayout, isWallPlacement, removeItem, rotateItem, updateItem, visibleItems, type Placement, type RoomLayout } from "./layout";
import { loadRoom, saveRoom, walletSummary, type PriceKind, type WalletSummary } from "../wallet";
import { cardsOf, type DrawerTab, DRAWER_TABS } from "./drawer";
import { commitRoom, isNudgeKey, nudgePatch, placeFromDrawer, stepRoom, type EditorRoom } from "./editorModel";
import { carryOf, ghostFor, type Carry, type Ghost } from "./ghost";
import { emptyHistory, mapHistory, type RoomHistory } from "./history";
import { ItemCard, SurfaceCard } from "./cards";
import { RoomStage, type RoomStageHandle } from "./RoomStage";
import { ShopCard } from "./ShopCard";
import { buyItem, buyUndoKey, refundItem, resetUndoKey, withoutItem } from "./shop";
import { surfaceSwatchSvg } from "./swatch";
import { ItemThumb } from "./thumbs";
import { useLiveWallet, useRoomLayout } from "./useRoom";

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

/** How far a press must move before it becomes a drag. */
export const DRAG_START_PX = 4;

interface Drag {
  carry: Carry;
  x: number;
  y: number;
  dragging: boolean;
  source: "drawer" | "stage";
  pointerId: number;
}

const sameGhost = (a: Ghost | null, b: Ghost | null) => a === b || (a !== null && b !== null && a.ok === b.ok && JSON.stringify(a.p) === JSON.stringify(b.p));

const isTextField = (el: Element | null) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || (el as HTMLElement).isContentEditable);

const KIND_OF_TAB: Record<DrawerTab, PriceKind> = { floor: "item", wall: "item", wallpaper: "wall", floorpaper: "floor" };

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
  const drag = useRef<Drag | null>(null);
  const lastPointer = useRef<{ x: number; y: number } | null>(null);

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

  const endCarry = useCallback(() => {
    drag.current = null;
    setMoveMode(false);
    setCarry(null);
    setGhost(null);
  }, [setGhost]);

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

  const ghostAt = useCallback((c: Carry, x: number, y: number) => ghostFor(cur.current.layout, cur.current.owned, c, stage.current?.toView(x, y) ?? null), []);

  const drop = useCallback(
    (c: Carry, g: Ghost | null) => {
      if (!g) return;
      if (!g.ok) {
        setMessage(t("pg_room_cannot"));
        return;
      }
      const { layout: now, placeable: can } = cur.current;
      let next: RoomLayout | null;
      if (c.id === null) next = addItem(now, g.p, can);
      else {
        const { id: _id, item: _item, ...patch } = g.p;
        next = updateItem(now, c.id, patch, can);
      }
      if (!next) {
        setMessage(t("pg_room_cannot"));
        return;
      }
      commit(next, tf(c.id === null ? "pg_room_placed" : "pg_room_moved", { name: nameOf(c.item) }), g.p.id);
    },
    [commit, nameOf, t, tf],
  );

  // A press on a drawer card or a placed item starts a possible drag.
  const startDrag = useCallback(
    (e: ReactPointerEvent, c: Carry, source: Drag["source"]) => {
      if (e.pointerType === "mouse" && e.button !== 0) return;
      drag.current = { carry: c, x: e.clientX, y: e.clientY, dragging: false, source, pointerId: e.pointerId };
      lastPointer.current = { x: e.clientX, y: e.clientY };
      const move = (ev: PointerEvent) => {
        const d = drag.current;
        if (!d || ev.pointerId !== d.pointerId) return;
        lastPointer.current = { x: ev.clientX, y: ev.clientY };
        if (!d.dragging && Math.hypot(ev.clientX - d.x, ev.clientY - d.y) >= DRAG_START_PX) {
          d.dragging = true;
          setCarry(d.carry);
          if (d.source === "stage") setSelectedId(d.carry.id);
        }
        if (d.dragging) setGhost(ghostAt(d.carry, ev.clientX, ev.clientY));
      };
      const finish = (ev: PointerEvent, cancelled: boolean) => {
        const d = drag.current;
        if (d && ev.pointerId !== d.pointerId) return;
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        window.removeEventListener("pointercancel", cancel);
        if (d && !cancelled) {
          if (!d.dragging) {
            if (d.source === "drawer") placeNew(d.carry.item);
            else setSelectedId(d.carry.id);
          } else drop(d.carry, ghostAt(d.carry, ev.clientX, ev.clientY));
        }
        endCarry();
      };
      const up = (ev: PointerEvent) => finish(ev, false);
      const cancel = (ev: PointerEvent) => finish(ev, true);
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
      window.addEventListener("pointercancel", cancel);
    },
    [drop, endCarry, ghostAt, placeNew, setGhost],
  );

  const stageProps = useMemo(
    () => ({
      onPointerDown(e: ReactPointerEvent<HTMLDivElement>) {
        const { carry: c, moveMode: moving, layout: now } = cur.current;
        if (moving && c) {
          drop(c, ghostAt(c, e.clientX, e.clientY));
          endCarry();
          return;
        }
        const id = stage.current?.pick(e.clientX, e.clientY) ?? null;
        const p = id === null ? undefined : now.items.find((entry) => entry.id === id);
        if (!p) {
          setSelectedId(null);
          return;
        }
        startDrag(e, carryOf(p), "stage");
      },
      onPointerMove(e: ReactPointerEvent<HTMLDivElement>) {
        const { carry: c, moveMode: moving } = cur.current;
        if (!moving || !c) return;
        lastPointer.current = { x: e.clientX, y: e.clientY };
        setGhost(ghostAt(c, e.clientX, e.clientY));
      },
    }),
    [drop, endCarry, ghostAt, setGhost, startDrag],
  );

  // The ghost follows the carry and the layout too, not only the pointer.
  useEffect(() => {
    const at = lastPointer.current;
    if (!carry || !at) {
      setGhost(null);
      return;
    }
    setGhost(ghostAt(carry, at.x, at.y));
  }, [carry, layout, ghostAt, setGhost]);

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

  // Keys on the whole page, before anything else sees them.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextField(document.activeElement)) return;
      const key = e.key;
      const lower = key.toLowerCase();
      const mod = e.metaKey || e.ctrlKey;
      let handled = false;
      const { carry: c, selectedId: sel } = cur.current;
      if (mod && lower === "z") {
        step(e.shiftKey);
        handled = true;
      } else if (mod && lower === "y") {
        step(true);
        handled = true;
      } else if (key === "Escape") {
        if (c || sel !== null) {
          endCarry();
          setSelectedId(null);
          handled = true;
        }
      } else if (mod || e.altKey) {
        return;
      } else if (c && lower === "r" && furnitureDef(c.item)?.kind !== "wall") {
        const turned = { ...c, rot: (c.rot + (e.shiftKey ? 3 : 1)) % 4 };
        if (drag.current) drag.current.carry = turned;
        setCarry(turned);
        handled = true;
      } else if (sel !== null && !document.activeElement?.closest('[role="tablist"]')) {
        if (lower === "r") {
          rotate(e.shiftKey ? -1 : 1);
          handled = true;
        } else if (key === "Delete" || key === "Backspace") {
          remove();
          handled = true;
        } else if (isNudgeKey(key)) {
          const p = cur.current.layout.items.find((entry) => entry.id === sel);
          if (p) {
            const next = updateItem(cur.current.layout, p.id, nudgePatch(p, key), cur.current.placeable);
            if (next) commit(next, tf("pg_room_moved", { name: nameOf(p.item) }));
            else setMessage(t("pg_room_cannot"));
          }
          handled = true;
        }
      }
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [commit, endCarry, nameOf, remove, rotate, step, t, tf]);

  const edit = useMemo(() => ({ ghost, selectedId, hiddenId: carry?.id ?? null }), [ghost, selectedId, carry]);
  const visible = visibleItems(layout, owned);
  const status = message || (liveWallet === null ? t("pg_room_assets_unknown") : "");
  const title = tf("pg_room_title", { name: identity.name });
  const balance = liveWallet ? liveWallet.balance : null;

  const shopCard = (kind: PriceKind, id: string, price: number, label: string, thumb: React.ReactNode) => (
    <ShopCard key={id} label={label} price={price} balance={balance} thumb={thumb} onBuy={() => buy(kind, id, label)} t={t} tf={tf} />
  );
  const surfaceThumb = (kind: "wall" | "floor", s: SurfaceDef) => (
    // eslint-disable-next-line @next/next/no-img-element -- an inline SVG swatch
    <img className="dot-room-swatch" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(surfaceSwatchSvg(kind, s.id))}`} alt="" width={48} height={48} draggable={false} />
  );

  const cards = cardsOf(tab).map((entry) => {
    if (entry.kind === "item") {
      const def: FurnitureDef = entry.def;
      const label = nameOf(def.id);
      if (!placeable.has(def.id)) return shopCard("item", def.id, def.price, label, <ItemThumb def={def} />);
      return <ItemCard key={def.id} def={def} label={label} onPress={(e) => startDrag(e, { item: def.id, id: null, rot: 0 }, "drawer")} onKey={() => placeNew(def.id)} />;
    }
    const s = entry.def;
    const surfaceKind = entry.kind;
    const label = t(`${surfaceKind === "wall" ? "pg_room_wall_" : "pg_room_floor_"}${s.id}`);
    if (!placeable.has(s.id)) return shopCard(KIND_OF_TAB[tab], s.id, s.price, label, surfaceThumb(surfaceKind, s));
    const active = surfaceKind === "wall" ? layout.wall === s.id : layout.floor === s.id;
    return (
      <SurfaceCard
        key={s.id}
        kind={surfaceKind}
        s={s}
        label={label}
        active={active}
        onPick={() => commit(surfaceKind === "wall" ? { ...cur.current.layout, wall: s.id } : { ...cur.current.layout, floor: s.id }, "")}
      />
    );
  });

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
      <section className="dot-room-drawer" aria-label={t("pg_room_drawer")}>
        <div role="tablist" className="dot-room-tabs">
          {DRAWER_TABS.map(({ id, label }) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
              {t(label)}
            </button>
          ))}
        </div>
        <div className="dot-room-grid" role="tabpanel">
          {cards}
        </div>
      </section>
    </div>
  );
}

export default RoomEditor;

