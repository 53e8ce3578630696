"use client";

import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useI18n } from "@/i18n/useI18n";
import { ConfirmDialog } from "./ConfirmDialog";
import { registerUnsavedGuard } from "./unsavedGuard";

export interface UnsavedGuardHandle {
  /** Answers true when leaving may go ahead (nothing unsaved, or the user discarded it). */
  requestLeave: () => Promise<boolean>;
  /** The input was saved: no more asking until the next change. */
  markSaved: () => void;
  /** The question, when one is open; render it somewhere in the editor. */
  dialog: ReactNode;
}

/**
 * Guards an editor's unsaved input: while `dirty`, actions of `scope` run
 * through `runGuarded` ask first, and the browser asks before the page goes.
 * Discarding runs `revert`.
 */
export function useUnsavedGuard(dirty: boolean, scope: string, revert: () => void): UnsavedGuardHandle {
  const { t } = useI18n();
  const key = useId();
  // Cleared by markSaved or a discard; a new change (dirty turning false then
  // true again) brings the guard back.
  const [cleared, setCleared] = useState(false);
  const [asking, setAsking] = useState<((ok: boolean) => void) | null>(null);
  const revertRef = useRef(revert);
  revertRef.current = revert;
  const active = dirty && !cleared;

  useEffect(() => {
    if (!dirty) setCleared(false);
  }, [dirty]);

  const pending = useRef<Promise<boolean> | null>(null);
  const ask = useCallback((): Promise<boolean> => {
    if (pending.current) return pending.current;
    const answer = new Promise<boolean>((resolve) => {
      setAsking(() => (ok: boolean) => {
        pending.current = null;
        setAsking(null);
        if (ok) {
          revertRef.current();
          setCleared(true);
        }
        resolve(ok);
      });
    });
    pending.current = answer;
    return answer;
  }, []);

  useEffect(() => {
    if (!active) return;
    const unregister = registerUnsavedGuard({ scope, key, confirm: ask });
    const beforeUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", beforeUnload);
    return () => {
      unregister();
      window.removeEventListener("beforeunload", beforeUnload);
    };
  }, [active, scope, key, ask]);

  const requestLeave = useCallback(() => (active ? ask() : Promise.resolve(true)), [active, ask]);
  const markSaved = useCallback(() => setCleared(true), []);

  const dialog = asking ? (
    <ConfirmDialog
      title={t("safety_unsaved_title")}
      description={t("safety_unsaved_body")}
      confirmLabel={t("safety_discard_leave")}
      keepLabel={t("safety_keep_editing")}
      onConfirm={() => undefined}
      onDone={() => asking(true)}
      onDismiss={() => asking(false)}
      testId="unsaved-dialog"
    />
  ) : null;

  return { requestLeave, markSaved, dialog };
}
