import type { TfValues } from "@/i18n";
import { useEffect, type RefObject } from "react";
import { furnitureDef } from "./catalog";
import { isNudgeKey, nudgePatch } from "./editorModel";
import type { Carry } from "./ghost";
import { updateItem, type RoomLayout } from "./layout";
import type { Drag, EditorNow } from "./useEditorDrag";

const isTextField = (el: Element | null) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || (el as HTMLElement).isContentEditable);

/**
 * The editor's keys on the whole page, before anything else sees them:
 * undo and redo, Escape, R to turn what is carried or selected, Delete and
 * the arrow keys for the selected item. Text fields keep their keys.
 */
export function useEditorKeys({ cur, drag, step, endCarry, setSelectedId, setCarry, rotate, remove, commit, nameOf, setMessage, t, tf }: {
  cur: RefObject<EditorNow>;
  drag: RefObject<Drag | null>;
  step: (redo: boolean) => void;
  endCarry: () => void;
  setSelectedId: (id: string | null) => void;
  setCarry: (carry: Carry | null) => void;
  rotate: (dir: 1 | -1) => void;
  remove: () => void;
  commit: (next: RoomLayout, text: string, selected?: string | null) => void;
  nameOf: (item: string) => string;
  setMessage: (text: string) => void;
  t: (key: string) => string;
  tf: (key: string, values: TfValues) => string;
}): void {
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
  }, [commit, cur, drag, endCarry, nameOf, remove, rotate, setCarry, setMessage, setSelectedId, step, t, tf]);
}
