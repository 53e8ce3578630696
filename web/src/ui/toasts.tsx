"use client";

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";

export interface ToastInput {
  message: string;
  /** Label of the action; without one the toast only informs. */
  actionLabel?: string;
  /** Runs the action; answering false keeps the toast open. */
  undo?: () => unknown | Promise<unknown>;
  lifetimeMs?: number;
  dedupeKey?: string;
}

export interface Toast extends ToastInput {
  id: number;
  count: number;
  lifetimeMs: number;
  error: string | null;
}

const DEFAULT_LIFETIME_MS = 8_000;

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<() => void>();

function changed(next: Toast[]): void {
  toasts = next;
  for (const listener of [...listeners]) listener();
}

export function clampLifetime(ms: number | undefined): number {
  const value = typeof ms === "number" && Number.isFinite(ms) ? ms : DEFAULT_LIFETIME_MS;
  return Math.min(10_000, Math.max(5_000, value));
}

/** Shows a toast; one with the key of a shown toast replaces it and counts up. */
export function showToast(input: ToastInput): number {
  const lifetimeMs = clampLifetime(input.lifetimeMs);
  const existing = input.dedupeKey ? toasts.find((t) => t.dedupeKey === input.dedupeKey) : undefined;
  const id = nextId++;
  if (existing) {
    changed(toasts.map((t) => (t === existing ? { ...input, id, count: t.count + 1, lifetimeMs, error: null } : t)));
  } else {
    changed([...toasts, { ...input, id, count: 1, lifetimeMs, error: null }]);
  }
  return id;
}

export function dismissToast(id: number): void {
  changed(toasts.filter((t) => t.id !== id));
}

export function listToasts(): Toast[] {
  return toasts;
}

export function resetToastsForTests(): void {
  toasts = [];
  listeners.clear();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const noToasts: Toast[] = [];

function ToastItem({ toast }: { toast: Toast }) {
  const { t } = useI18n();
  const remaining = useRef(toast.lifetimeMs);
  const startedAt = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [paused, setPaused] = useState(false);

  useEffect(() => {
    remaining.current = toast.lifetimeMs;
  }, [toast.id, toast.lifetimeMs]);

  useEffect(() => {
    if (paused) return;
    startedAt.current = Date.now();
    timer.current = setTimeout(() => dismissToast(toast.id), remaining.current);
    return () => {
      if (timer.current) clearTimeout(timer.current);
      remaining.current = Math.max(0, remaining.current - (Date.now() - startedAt.current));
    };
  }, [paused, toast.id]);

  const runAction = async () => {
    try {
      const result = await toast.undo?.();
      if (result !== false) dismissToast(toast.id);
    } catch (error) {
      changed(toasts.map((x) => (x.id === toast.id ? { ...x, error: errorText(error) } : x)));
    }
  };

  return (
    <div
      className="zk-toast"
      role="status"
      data-testid="undo-toast"
      onPointerEnter={() => setPaused(true)}
      onPointerLeave={() => setPaused(false)}
      onFocus={() => setPaused(true)}
      onBlur={() => setPaused(false)}
    >
      <span>{toast.message}</span>
      {toast.count > 1 ? <span className="zk-toast-count">×{toast.count}</span> : null}
      {toast.error !== null ? (
        <span className="zk-toast-error">
          {t("toast_undo_failed")} {toast.error}
        </span>
      ) : null}
      {toast.actionLabel && toast.undo ? (
        <button type="button" onClick={() => void runAction()}>
          {toast.actionLabel}
        </button>
      ) : null}
      <button type="button" aria-label={t("toast_dismiss")} title={t("toast_dismiss")} onClick={() => dismissToast(toast.id)}>
        ×
      </button>
    </div>
  );
}

/** The stack of toasts at the bottom of the page. */
export function UndoToastStack() {
  const list = useSyncExternalStore(subscribe, listToasts, () => noToasts);
  if (list.length === 0) return null;
  return (
    <div className="zk-toast-stack" aria-live="polite">
      {list.map((toast) => (
        <ToastItem key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
