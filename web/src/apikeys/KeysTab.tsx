"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { Skeleton } from "@/ui/Skeleton";
import { documentHidden, fetchKeysView } from "./apiCostUi";
import { KeysView } from "./KeysView";
import type { KeysView as View } from "./types";

export const KEYS_RELOAD_MS = 600_000;

/** Loads the key inventory and keeps it fresh while the tab is shown. */
export function KeysTab() {
  const { t } = useI18n();
  const [view, setView] = useState<View | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async (force: boolean) => {
    if (!force && documentHidden()) return;
    setBusy(true);
    try {
      const next = await fetchKeysView(force);
      if (!mounted.current) return;
      if (next) setView(next);
      setError(null);
    } catch (e) {
      if (mounted.current) setError(e === undefined || e === null || e === "" ? "api keys failed" : e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
    const timer = setInterval(() => void load(false), KEYS_RELOAD_MS);
    return () => clearInterval(timer);
  }, [load]);

  return (
    <div className="zk-apikeys" data-testid="apikeys-tab">
      {error !== null ? (
        <ErrorNotice message={t("apikeys_error")} error={error} onRetry={() => void load(true)} retrying={busy} testId="apikeys-error" />
      ) : null}
      {view ? (
        <KeysView view={view} onRefresh={() => void load(true)} busy={busy} />
      ) : error === null ? (
        <Skeleton lines={4} testId="apikeys-skeleton" />
      ) : null}
    </div>
  );
}
