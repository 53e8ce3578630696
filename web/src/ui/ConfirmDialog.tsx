"use client";

import { useEffect, useRef, useState } from "react";
import { errorText } from "@/errors/classify";
import { LoadingButton } from "./LoadingButton";
import { useDialogKeys } from "./useDialogKeys";

export { showToast, dismissToast, type ToastInput } from "./toasts";

export interface ConfirmDialogProps {
  title: string;
  description: string;
  confirmLabel: string;
  keepLabel: string;
  /** What the action touches, listed under the description. */
  targets?: readonly string[];
  /** Runs when confirmed; the dialog stays busy until it settles. */
  onConfirm: () => unknown | Promise<unknown>;
  /** Escape, the keep button or the backdrop while nothing runs. */
  onDismiss: () => void;
  /** After the action succeeded; the owner unmounts the dialog here. */
  onDone: () => void;
  testId?: string;
}

/**
 * Asks before an action that is hard to take back. A failing action leaves
 * the dialog open with its error; nothing dismisses it while the action runs.
 */
export function ConfirmDialog({ title, description, confirmLabel, keepLabel, targets = [], onConfirm, onDismiss, onDone, testId = "confirm-dialog" }: ConfirmDialogProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    first.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);
  const dismiss = () => {
    if (!busy) onDismiss();
  };
  useDialogKeys(dialog, dismiss, !busy);

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await onConfirm();
      if (!alive.current) return;
      setBusy(false);
      onDone();
    } catch (e) {
      if (!alive.current) return;
      setBusy(false);
      setError(errorText(e));
    }
  };

  return (
    <div
      className="zk-backdrop"
      data-testid={`${testId}-backdrop`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) dismiss();
      }}
    >
      <div ref={dialog} className="zk-dialog zk-confirm-dialog" role="alertdialog" aria-modal="true" aria-label={title} aria-busy={busy || undefined} data-testid={testId}>
        <h2>{title}</h2>
        <p>{description}</p>
        {targets.length > 0 ? (
          <ul className="zk-confirm-targets">
            {targets.map((target, i) => (
              <li key={`${i}:${target}`}>{target}</li>
            ))}
          </ul>
        ) : null}
        {error !== null ? (
          <p className="zk-error-text" role="alert" data-testid={`${testId}-error`}>
            {error}
          </p>
        ) : null}
        <div className="zk-dialog-actions">
          <LoadingButton className="zk-danger" loading={busy} onClick={() => void confirm()} data-testid={`${testId}-confirm`}>
            {confirmLabel}
          </LoadingButton>
          <button ref={first} type="button" disabled={busy} onClick={dismiss} data-testid={`${testId}-keep`}>
            {keepLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
