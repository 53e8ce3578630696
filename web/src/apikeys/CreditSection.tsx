"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { isUnsupportedCommandError } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { useI18n } from "@/i18n/useI18n";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { Skeleton } from "@/ui/Skeleton";
import { Switch } from "@/ui/Switch";
import { fetchCreditWorkers, setCreditEnabled } from "./apiCostUi";
import type { CreditWorker } from "./types";

type Load = { kind: "loading" } | { kind: "hidden" } | { kind: "failed"; error: unknown } | { kind: "ready"; workers: CreditWorker[] };

/** The per-organisation switches that let agent work spend prepaid API credit. */
export function CreditSection() {
  const { t, tf } = useI18n();
  const [desktop] = useState(() => isDesktopShell());
  const [load, setLoad] = useState<Load>({ kind: "loading" });
  const [switching, setSwitching] = useState(false);
  const [switchError, setSwitchError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const fetchWorkers = useCallback(async () => {
    setLoad({ kind: "loading" });
    try {
      const workers = await fetchCreditWorkers();
      if (mounted.current) setLoad({ kind: "ready", workers: Array.isArray(workers) ? workers : [] });
    } catch (error) {
      if (!mounted.current) return;
      // An older back end without the credit commands: the section stays away.
      setLoad(isUnsupportedCommandError(error) ? { kind: "hidden" } : { kind: "failed", error });
    }
  }, []);

  useEffect(() => {
    if (desktop) void fetchWorkers();
  }, [desktop, fetchWorkers]);

  if (!desktop || load.kind === "hidden") return null;
  if (load.kind === "loading") return <Skeleton lines={2} testId="apicredit-skeleton" />;
  if (load.kind === "failed") {
    return <ErrorNotice message={t("apicredit_load_failed")} error={load.error} onRetry={() => void fetchWorkers()} testId="apicredit-error" />;
  }
  if (load.workers.length === 0) return null;

  const toggle = async (worker: CreditWorker, enabled: boolean) => {
    setSwitching(true);
    setSwitchError(null);
    try {
      const workers = await setCreditEnabled(worker.worker, enabled);
      if (mounted.current && Array.isArray(workers)) setLoad({ kind: "ready", workers });
    } catch {
      if (mounted.current) setSwitchError(tf("apicredit_error", { path: `~/.zeb-korvane/${worker.worker}/credit.json` }));
    } finally {
      if (mounted.current) setSwitching(false);
    }
  };

  return (
    <section className="zk-apicredit" data-testid="apicredit">
      <h4>{t("apicredit_title")}</h4>
      <p className="zk-muted">{t("apicredit_hint")}</p>
      {switchError ? (
        <p className="zk-warn" role="alert" data-testid="apicredit-switch-error">
          {switchError}
        </p>
      ) : null}
      <ul>
        {load.workers.map((w) => {
          const name = w.org ?? w.mcp;
          const detail = [
            typeof w.monthlyUsd === "number" ? tf("apicredit_monthly", { usd: Math.round(w.monthlyUsd) }) : null,
            typeof w.renewDay === "number" ? tf("apicredit_renew", { day: w.renewDay }) : null,
            w.received ? null : t("apicredit_not_received"),
            w.mcp,
          ].filter((part): part is string => part !== null);
          return (
            <li key={w.worker} className="zk-apicredit-row" data-testid={`apicredit-${w.worker}`}>
              <div>
                <strong>{name}</strong>
                <div className="zk-muted">{detail.join(" · ")}</div>
                {w.enabled ? null : <div className="zk-warn">{t("apicredit_off_hint")}</div>}
              </div>
              <span>{t(w.enabled ? "apicredit_on" : "apicredit_off")}</span>
              <Switch
                checked={w.enabled}
                disabled={switching}
                label={tf("apicredit_switch", { org: name })}
                onChange={(v) => void toggle(w, v)}
                testId={`apicredit-switch-${w.worker}`}
              />
            </li>
          );
        })}
      </ul>
    </section>
  );
}
