"use client";

import { useCallback, useEffect, useState } from "react";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { Spinner } from "@/ui/Spinner";
import { browserFailures, failedSteps, readPlan, readStatus, scriptError, type HubPlan, type HubStatus, type StepFailure } from "./hubReport";
import { Row } from "./Row";

/*
 * The shared MCP hub: what runs, what each Claude account uses, a preview of
 * what applying would change, apply and roll back (each confirmed first and
 * shown while it runs), and the project folders that get the browser tool.
 */

type Work = "status" | "plan" | "apply" | "rollback" | "browser";
// `fromStatus` marks a failure of the status check itself: the next check that answers clears it.
type Result = { kind: "ok" | "error"; text: string; failures: StepFailure[]; fromStatus?: boolean } | null;

export function McpHubSettings() {
  const { t, tf } = useI18n();
  const [status, setStatus] = useState<HubStatus | null>(null);
  const [plan, setPlan] = useState<HubPlan | null>(null);
  const [work, setWork] = useState<Work | null>(null);
  const [asking, setAsking] = useState<"apply" | "rollback" | null>(null);
  const [result, setResult] = useState<Result>(null);

  const fail = (error: unknown) => setResult({ kind: "error", text: `${t("hub_failed")} ${errorText(error)}`, failures: [] });

  const refresh = useCallback(async () => {
    setWork("status");
    try {
      const answer = await invokeDesktopStrict("mcp_hub_status");
      const own = scriptError(answer);
      if (own) setResult({ kind: "error", text: `${t("hub_failed")} ${own}`, failures: [], fromStatus: true });
      else setResult((shown) => (shown?.fromStatus ? null : shown));
      setStatus(readStatus(answer));
    } catch (error) {
      setResult({ kind: "error", text: `${t("hub_failed")} ${errorText(error)}`, failures: [], fromStatus: true });
    } finally {
      setWork(null);
    }
  }, [t]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const preview = async () => {
    setWork("plan");
    setResult(null);
    try {
      const answer = await invokeDesktopStrict("mcp_hub_plan");
      const own = scriptError(answer);
      if (own) throw new Error(own);
      setPlan(readPlan(answer));
    } catch (error) {
      fail(error);
    } finally {
      setWork(null);
    }
  };

  const change = async (which: "apply" | "rollback") => {
    setAsking(null);
    setWork(which);
    setResult(null);
    try {
      const answer = which === "apply" ? await invokeDesktopStrict("mcp_hub_apply") : await invokeDesktopStrict("mcp_hub_rollback");
      const own = scriptError(answer);
      const failures = failedSteps(answer);
      if (own || failures.length > 0) {
        setResult({ kind: "error", text: own ? `${t("hub_failed")} ${own}` : t("hub_partial"), failures });
      } else if (which === "apply") {
        const running = (answer as { hubRunning?: unknown } | null)?.hubRunning === true;
        // The accounts moved even when the hub could not be started; its reason comes beside the answer.
        const why = (answer as { hubError?: unknown } | null)?.hubError;
        const text = running ? t("hub_applied") : `${t("hub_applied_no_hub")}${typeof why === "string" && why.trim() ? ` ${why.trim()}` : ""}`;
        setResult({ kind: running ? "ok" : "error", text, failures: [] });
      } else {
        setResult({ kind: "ok", text: t("hub_rolled_back"), failures: [] });
      }
      setPlan(null);
    } catch (error) {
      fail(error);
    } finally {
      setWork(null);
    }
    await refresh();
  };

  const browser = async (path: string, on: boolean) => {
    setWork("browser");
    setResult(null);
    try {
      const answer = await invokeDesktopStrict("mcp_hub_browser", { path, on });
      const own = scriptError(answer);
      const failures = browserFailures(answer);
      if (own || failures.length > 0) {
        setResult({ kind: "error", text: own ? `${t("hub_failed")} ${own}` : t("hub_partial"), failures });
      } else {
        const shown = typeof (answer as { path?: unknown } | null)?.path === "string" ? (answer as { path: string }).path : path;
        setResult({ kind: "ok", text: tf(on ? "hub_browser_on_done" : "hub_browser_off_done", { path: shown }), failures: [] });
      }
    } catch (error) {
      fail(error);
    } finally {
      setWork(null);
    }
    await refresh();
  };

  const pickAndAttach = async () => {
    const path = await invokeDesktopStrict("pick_directory").catch(() => null);
    if (typeof path === "string" && path !== "") await browser(path, true);
  };

  const yes = (v: boolean) => (v ? t("hub_yes") : t("hub_no"));
  const names = (l: string[]) => (l.length > 0 ? l.join(", ") : t("hub_none"));
  const idle = work === null;
  const progress: Partial<Record<Work, string>> = {
    plan: t("hub_planning"),
    apply: t("hub_applying"),
    rollback: t("hub_rolling_back"),
    status: t("hub_checking"),
    browser: t("hub_checking"),
  };

  return (
    <div data-testid="settings-view-mcpHub" aria-busy={work !== null}>
      <Row
        label={t("hub_state")}
        hint={
          status === null
            ? t("hub_checking")
            : `${status.running ? t("hub_running") : t("hub_stopped")} · ${status.loaded ? t("hub_loaded") : t("hub_not_loaded")}`
        }
        testId="hub-state"
      >
        <button type="button" disabled={!idle} onClick={() => void refresh()}>
          {t("hub_refresh")}
        </button>
      </Row>
      {status && status.servers.length > 0 ? (
        <Row label={t("hub_servers")}>
          <ul className="zk-list" data-testid="hub-servers">
            {status.servers.map((s) => (
              <li key={s.name}>{tf("hub_server_line", { name: s.name, procs: s.procs, max: s.max, busy: s.busy })}</li>
            ))}
          </ul>
        </Row>
      ) : null}
      {status && status.accounts.length > 0 ? (
        <Row label={t("hub_accounts")}>
          <ul className="zk-list" data-testid="hub-accounts">
            {status.accounts.map((a) => (
              <li key={a.label}>
                <strong>{a.label}</strong> {tf("hub_account_line", { hub: names(a.hub), stdio: names(a.stdio) })}
              </li>
            ))}
          </ul>
        </Row>
      ) : null}
      {status ? (
        <p className="zk-muted" data-testid="hub-facts">
          {status.backup ? t("hub_backup_yes") : t("hub_backup_no")}
          {status.tavilyKeychain ? ` ${t("hub_keychain_yes")}` : ""}
          {status.pdf ? ` ${tf("hub_pdf", { detected: yes(status.pdf.detected), installed: yes(status.pdf.installed), applied: yes(status.pdf.applied) })}` : ""}
        </p>
      ) : null}
      <div className="zk-actions">
        <button type="button" data-testid="hub-plan" disabled={!idle} onClick={() => void preview()}>
          {t("hub_plan")}
        </button>
        <button type="button" data-testid="hub-apply" disabled={!idle} onClick={() => setAsking("apply")}>
          {t("hub_apply")}
        </button>
        <button type="button" data-testid="hub-rollback" disabled={!idle || !status?.backup} onClick={() => setAsking("rollback")}>
          {t("hub_rollback")}
        </button>
      </div>
      {asking ? (
        <div role="alertdialog" aria-label={t(asking === "apply" ? "hub_apply" : "hub_rollback")} data-testid="hub-confirm" className="zk-confirm">
          <p>{t(asking === "apply" ? "hub_apply_ask" : "hub_rollback_ask")}</p>
          <button type="button" data-testid="hub-confirm-yes" onClick={() => void change(asking)}>
            {t(asking === "apply" ? "hub_apply" : "hub_rollback")}
          </button>
          <button type="button" onClick={() => setAsking(null)}>
            {t("hub_cancel")}
          </button>
        </div>
      ) : null}
      {work && work !== "status" ? <Spinner label={progress[work]} /> : null}
      {result ? (
        <div role={result.kind === "error" ? "alert" : "status"} data-testid="hub-result" className={result.kind === "error" ? "zk-error" : "zk-muted"}>
          <p>{result.text}</p>
          {result.failures.length > 0 ? (
            <ul>
              {result.failures.map((f, i) => (
                <li key={i}>{tf("hub_failed_steps", { label: f.label, name: f.name, error: f.error })}</li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
      {plan ? (
        <section data-testid="hub-plan-view">
          <h4>{t("hub_plan_title")}</h4>
          {!plan.pending ? (
            <p>{t("hub_plan_nothing")}</p>
          ) : (
            <ul className="zk-list">
              {plan.accounts.map((a) => (
                <li key={a.label}>
                  {tf("hub_plan_account", { label: a.label, hub: names(a.hub), remote: names(a.remote) })}
                  {a.asideGlobal ? ` ${t("hub_plan_aside")}` : ""}
                </li>
              ))}
            </ul>
          )}
          <p className="zk-muted">{tf("hub_plan_processes", { servers: plan.hubServers.length, n: plan.hubProcesses })}</p>
          {plan.tavilyPlaintext ? <p className="zk-muted">{t("hub_plan_plaintext")}</p> : null}
        </section>
      ) : null}
      <Row label={t("hub_browser")} hint={t("hub_browser_hint")}>
        <button type="button" data-testid="hub-browser-add" disabled={!idle} onClick={() => void pickAndAttach()}>
          {t("hub_browser_add")}
        </button>
      </Row>
      {status && status.asideProjects.length > 0 ? (
        <ul className="zk-list" data-testid="hub-aside-projects">
          {status.asideProjects.map((p) => (
            <li key={p.path}>
              <code>{p.path}</code> <span className="zk-muted">{p.accounts.join(", ")}</span>{" "}
              <button type="button" disabled={!idle} onClick={() => void browser(p.path, false)}>
                {t("hub_browser_off")}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
