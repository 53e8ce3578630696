"use client";

import { useEffect, useRef, useState } from "react";
import { LoginScreen } from "@/auth/LoginScreen";
import { getToken } from "@/auth/token";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { CliActionButton } from "@/setup/CliActionButton";
import { GuidedSetup } from "@/setup/GuidedSetup";
import { issueDaemonToken } from "@/setup/daemonToken";
import type { AgentKind } from "@/tabs/agentKind";
import type { CliAuthStatus } from "@/setup/useCliAuthStatus";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { GATE_AGENTS, agentState, daemonSignedIn } from "./agents";

export const GATE_RELOAD_KEY = "zeb_korvane_gate_reload_at";
export const GATE_RELOAD_MIN_MS = 60_000;
const RECHECK_LOADING_MS = 5_000;

interface Props {
  status: (CliAuthStatus & { token_present?: boolean; token_expired?: boolean }) | null;
  readyAgents: AgentKind[];
  daemonError: string | null;
  onRecheck?: () => void;
  onOpenTerminal?: () => void;
  onDismiss?: () => void;
  /** Reloads the page; replaceable in tests. */
  reload?: () => void;
}

/** After the wizard finishes: reload, but not more than once a minute. */
export function reloadAfterWizard(reload: () => void, now = Date.now()): void {
  try {
    const last = Number(window.sessionStorage.getItem(GATE_RELOAD_KEY) ?? "0") || 0;
    if (now - last < GATE_RELOAD_MIN_MS) return;
    window.sessionStorage.setItem(GATE_RELOAD_KEY, String(now));
  } catch {
    // Without session storage there is no throttle to keep.
  }
  reload();
}

const DETECT_ERROR_KEYS: Record<string, string> = {
  "sidecar-not-bundled": "desktopauth_detect_no_sidecar",
  "detector-spawn-failed": "desktopauth_detect_spawn_failed",
  "detector-timeout": "desktopauth_detect_timeout",
};

type Action = "bootstrap" | "restart";

/** The desktop onboarding panel: what is missing locally and the ways to fix it. */
export function DesktopOnboarding({
  status,
  readyAgents,
  daemonError,
  onRecheck,
  onOpenTerminal,
  onDismiss,
  reload = () => window.location.reload(),
}: Props) {
  const { t, tf } = useI18n();
  const [busy, setBusy] = useState<Action | null>(null);
  const [failure, setFailure] = useState<{ action: Action; error: unknown } | null>(null);
  const [expiresInDays, setExpiresInDays] = useState<number | null>(null);
  const [rechecking, setRechecking] = useState(false);
  const recheckTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Signed in by the service token of this page, or by the daemon token.
  const [hasToken] = useState(() => getToken() !== null || daemonSignedIn({ phase: "needs-onboarding", status, daemonError }));

  useEffect(() => {
    setRechecking(false);
  }, [status, daemonError]);
  useEffect(() => () => void (recheckTimer.current && clearTimeout(recheckTimer.current)), []);

  const terminalButton = onOpenTerminal ? (
    <button type="button" data-testid="open-terminal-only" onClick={onOpenTerminal}>
      {t("terminal_open_standalone")}
    </button>
  ) : null;

  if (!hasToken) {
    return (
      <>
        <PanelErrorBoundary panelId="login" scope="auth">
          <LoginScreen />
        </PanelErrorBoundary>
        {terminalButton ? (
          <div style={{ position: "fixed", bottom: 48, left: "50%", transform: "translateX(-50%)" }}>{terminalButton}</div>
        ) : null}
      </>
    );
  }

  const run = async (action: Action) => {
    setFailure(null);
    setBusy(action);
    try {
      if (action === "bootstrap") {
        const issued = await issueDaemonToken();
        setExpiresInDays(issued.expiresInDays);
        await invokeDesktopStrict("write_daemon_token", { token: issued.token });
      }
      await invokeDesktopStrict("restart_daemon");
      reload();
    } catch (error) {
      setFailure({ action, error: error ?? new Error(`${action === "bootstrap" ? "bootstrap" : "restart"} failed`) });
      setBusy(null);
    }
  };

  const recheck = () => {
    if (!onRecheck) {
      reload();
      return;
    }
    setRechecking(true);
    if (recheckTimer.current) clearTimeout(recheckTimer.current);
    recheckTimer.current = setTimeout(() => setRechecking(false), RECHECK_LOADING_MS);
    onRecheck();
  };

  const detectError = status?.error;
  const stateClass = { ready: "zk-ok", "not-logged-in": "zk-warn", "not-installed": "zk-muted" } as const;
  const stateKey = {
    ready: "desktopauth_agent_ready",
    "not-logged-in": "desktopauth_agent_not_logged_in",
    "not-installed": "desktopauth_agent_not_installed",
  } as const;

  return (
    <>
      <section className="zk-onboarding" data-testid="desktop-auth-onboarding">
        <p className="zk-brand-line">{"//"} {t("auth_local_needed")}</p>
        <p className="zk-ok">● {t("desktopauth_zeb_logged_in")}</p>
        <p>{t("auth_runs_local")}</p>
        <PanelErrorBoundary panelId="guided-setup-gate" scope="onboarding">
          <GuidedSetup scope="gate" onFinished={() => reloadAfterWizard(reload)} />
        </PanelErrorBoundary>
        {detectError ? (
          <p role="alert" data-testid="detect-error" className="zk-warn">
            {DETECT_ERROR_KEYS[detectError]
              ? t(DETECT_ERROR_KEYS[detectError])
              : tf("desktopauth_detect_failed_other", { reason: detectError })}
          </p>
        ) : null}
        <details data-testid="desktopauth-manual">
          <summary>{t("gs_manual")}</summary>
          {GATE_AGENTS.map((agent) => {
            const state = agentState(status, agent.key);
            return (
              <div key={agent.key} className="zk-row">
                <span>{agent.name} CLI</span> <span className={stateClass[state]}>{t(stateKey[state])}</span>
                {state === "not-installed" ? <CliActionButton kind="install" agentKey={agent.key} /> : null}
                {state === "not-logged-in" ? <CliActionButton kind="login" agentKey={agent.key} /> : null}
              </div>
            );
          })}
          <div className="zk-row">
            <span>{t("desktopauth_daemon_token")}</span>{" "}
            <span data-testid="daemon-token-state" className={status?.token_present ? "zk-ok" : "zk-warn"}>
              {status?.token_present
                ? t("desktopauth_token_present")
                : status?.token_expired
                  ? t("desktopauth_token_expired")
                  : t("desktopauth_token_not_set")}
            </span>
          </div>
        </details>
        {readyAgents.length === 0 ? (
          <p>
            {t("desktopauth_cli_action_hint")} <code>claude</code> {t("desktopauth_or")} <code>codex login</code>.
          </p>
        ) : null}
        <button type="button" disabled={busy !== null} onClick={() => void run("bootstrap")}>
          {busy === "bootstrap"
            ? t("desktopauth_setting_up")
            : status?.token_present
              ? t("desktopauth_reissue_daemon_token")
              : t("desktopauth_setup_daemon_token")}
        </button>
        <p data-testid="daemon-token-expiry" className="zk-muted">
          {expiresInDays !== null ? tf("daemon_token_expiry_note", { days: expiresInDays }) : t("desktopauth_token_expiry_hint")}
        </p>
        {daemonError ? (
          <div data-testid="daemon-error" role="status">
            {daemonError === "daemon-auth-failed" ? (
              <>
                <strong>{t("desktopauth_daemon_auth_failed")}</strong>
                <p>{t("desktopauth_daemon_auth_failed_hint")}</p>
              </>
            ) : (
              <>
                <strong>{t("desktopauth_daemon_failed")}</strong>
                <p>{t("desktopauth_daemon_failed_hint")}</p>
                <details>
                  <summary>{t("state_details")}</summary>
                  <code>{daemonError}</code>
                </details>
              </>
            )}
          </div>
        ) : null}
        <button type="button" disabled={busy !== null} onClick={() => void run("restart")}>
          {busy === "restart" ? t("desktopauth_restarting") : t("desktopauth_restart_daemon")}
        </button>
        {failure ? (
          <div className="zk-error-view zk-error-compact" role="alert" data-testid="onboarding-action-error">
            <strong>{t(failure.action === "restart" ? "desktopauth_restart_failed" : "desktopauth_bootstrap_failed")}</strong>
            <code>{errorText(failure.error)}</code>
            {busy ? <span className="zk-spinner" aria-hidden="true" /> : null}
            <button type="button" disabled={busy !== null} onClick={() => void run(failure.action)}>
              {t("err_retry")}
            </button>
          </div>
        ) : null}
        <button type="button" data-testid="desktopauth-recheck" disabled={rechecking} aria-busy={rechecking} onClick={recheck}>
          {t("setup_refresh")}
        </button>
        {onDismiss ? (
          <button type="button" data-testid="back-to-workspace" onClick={onDismiss}>
            {t("desktopauth_back_to_workspace")}
          </button>
        ) : null}
        {terminalButton}
      </section>
      {onOpenTerminal ? <p className="zk-muted zk-center">{t("terminal_standalone_hint")}</p> : null}
    </>
  );
}
