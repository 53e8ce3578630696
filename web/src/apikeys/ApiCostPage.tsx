"use client";

import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "@/bridge/internals";
import { useI18n } from "@/i18n/useI18n";
import { runGuarded } from "@/ui/unsavedGuard";
import { useDelayedFlag } from "@/ui/useDelayedFlag";
import { documentHidden, fetchSpendSettings, fetchSpendView } from "./apiCostUi";
import { KeysTab } from "./KeysTab";
import { SpendView } from "./SpendView";
import type { SpendChange, SpendSettings, SpendView as View } from "./types";

export const SPEND_RELOAD_MS = 60_000;

export type ApiCostTab = "cost" | "keys";

const TABS: readonly { id: ApiCostTab; label: string }[] = [
  { id: "cost", label: "apikeys_tab_cost" },
  { id: "keys", label: "apikeys_tab_keys" },
];


const failure = (error: unknown, fallback: string) => (error === undefined || error === null || error === "" ? fallback : error);


/**
 * The spend page of the settings dialog: the month's spend per service with
 * the credit switches above it, and the API keys tab. The dialog owns the
 * selected tab; switching goes through the settings guard.
 */
export function ApiCostPage({ tab, onTabChange }: { tab: string; onTabChange: (tab: string) => void }) {
  const { t } = useI18n();
  const [desktop] = useState(() => isDesktopShell());
  const shown: ApiCostTab = tab === "keys" ? "keys" : "cost";

  if (!desktop) return <p className="zk-muted">{t("terminal_desktop_only")}</p>;
  return (
    <div className="zk-apicost" data-testid="apicost-page" data-tab={shown}>
      <div className="zk-apicost-tabs" role="tablist">
        {TABS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={entry.id === shown}
            data-testid={`apicost-tab-${entry.id}`}
            onClick={() => {
              if (entry.id !== shown) void runGuarded(() => onTabChange(entry.id), "settings");
            }}
          >
            {t(entry.label)}
          </button>
        ))}
      </div>
      {shown === "cost" ? <CostTab /> : <KeysTab />}
    </div>
  );
}

function CostTab() {
  const { t } = useI18n();
  const [view, setView] = useState<View | null>(null);
  const [settings, setSettings] = useState<SpendSettings | null>(null);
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
      const next = await fetchSpendView(force);
      if (mounted.current && next) setView(next);
      const stored = await fetchSpendSettings();
      if (mounted.current && stored) setSettings(stored);
      if (mounted.current) setError(null);
    } catch (e) {
      if (mounted.current) setError(failure(e, "api cost failed"));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
    const timer = setInterval(() => void load(false), SPEND_RELOAD_MS);
    return () => clearInterval(timer);
  }, [load]);

  const change: SpendChange = useCallback(async (run, rethrow) => {
    try {
      const next = await run();
      if (mounted.current && next) setView(next);
      const stored = await fetchSpendSettings();
      if (mounted.current && stored) setSettings(stored);
      if (mounted.current) setError(null);
    } catch (e) {
      if (mounted.current) setError(failure(e, "api cost failed"));
      if (rethrow) throw e;
    }
  }, []);

  const spinning = useDelayedFlag(busy, 300);
  return (
    <div className="zk-apicost-cost">
      <div className="zk-apicost-toolbar">
        <button
          type="button"
          disabled={busy}
          onClick={() => void load(true)}
          aria-label={t("apicost_refresh")}
          title={t("apicost_refresh")}
          data-testid="apicost-refresh"
        >
          {spinning ? (
            <span className="zk-spinner zk-spinner-inline" role="status" aria-label={t("apicost_refreshing")} />
          ) : (
            <RefreshCw size={14} aria-hidden="true" />
          )}
        </button>
      </div>
      <SpendView
        view={view}
        settings={settings}
        error={error}
        busy={busy}
        onRetry={() => void load(true)}
        change={change}
      />
    </div>
  );
}
