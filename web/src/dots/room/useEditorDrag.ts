import type { TfValues } from "@/i18n";
import { useCallback, useEffect, useMemo, useRef, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import type { OwnedSet } from "./catalog";
import { addItem, updateItem, type RoomLayout } from "./layout";
import { carryOf, ghostFor, type Carry, type Ghost } from "./ghost";
import type { RoomStageHandle } from "./RoomStage";

/** How far a press must move before it becomes a drag. */
export const DRAG_START_PX = 4;

export interface Drag {
  carry: Carry;
  x: number;
  y: number;
  dragging: boolean;
  source: "drawer" | "stage";
  pointerId: number;
}

/** What the editor's window listeners need of its latest render. */
export interface EditorNow {
  layout: RoomLayout;
  selectedId: string | null;
  carry: Carry | null;
  owned: OwnedSet;
  placeable: ReadonlySet<string>;
  moveMode: boolean;
}

type Tf = (key: string, values: TfValues) => string;

/**
 * Carrying furniture in the editor: a press on a drawer card or a placed
 * item becomes a drag once it moves DRAG_START_PX, a ghost shows where the
 * carried item would land, and the drop places or moves it. In move mode the
 * carry follows the pointer without a press and a press drops it.
 */
export function useEditorDrag({ cur, stage, carry, layout, setCarry, setGhost, setMoveMode, setSelectedId, setMessage, commit, placeNew, nameOf, t, tf }: {
  cur: RefObject<EditorNow>;
  stage: RefObject<RoomStageHandle | null>;
  carry: Carry | null;
  layout: RoomLayout;
  setCarry: (carry: Carry | null) => void;
  setGhost: (ghost: Ghost | null) => void;
  setMoveMode: (on: boolean) => void;
  setSelectedId: (id: string | null) => void;
  setMessage: (text: string) => void;
  commit: (next: RoomLayout, text: string, selected?: string | null) => void;
  placeNew: (item: string) => void;
  nameOf: (item: string) => string;
  t: (key: string) => string;
  tf: Tf;
}) {
  const drag = useRef<Drag | null>(null);
  const lastPointer = useRef<{ x: number; y: number } | null>(null);

  const endCarry = useCallback(() => {
    drag.current = null;
    setMoveMode(false);
    setCarry(null);
    setGhost(null);
  }, [setCarry, setGhost, setMoveMode]);

  const ghostAt = useCallback((c: Carry, x: number, y: number) => ghostFor(cur.current.layout, cur.current.owned, c, stage.current?.toView(x, y) ?? null), [cur, stage]);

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
    [commit, cur, nameOf, setMessage, t, tf],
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
    [drop, endCarry, ghostAt, placeNew, setCarry, setGhost, setSelectedId],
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
    [cur, drop, endCarry, ghostAt, setGhost, setSelectedId, stage, startDrag],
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

  return { drag, endCarry, startDrag, stageProps };
}
