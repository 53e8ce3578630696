"use client";

import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { LoginScreen } from "@/auth/LoginScreen";
import { useI18n } from "@/i18n/useI18n";
import { useCliAuthStatus } from "@/setup/useCliAuthStatus";
import type { DaemonHealth } from "@/setup/useDaemonStatus";
import { useBannerSlot } from "@/ui/bannerSlot";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { AuthenticatingScreen, CheckingScreen } from "./CheckingScreen";
import { daemonSignedIn } from "./agents";
import { DaemonStatusBar } from "./DaemonStatusBar";
import { useServiceAuth } from "./useServiceAuth";

const TerminalSlot = lazy(() => import("@/workspace/TerminalSlot").then((m) => ({ default: m.TerminalSlot })));
const DesktopOnboarding = lazy(() => import("./DesktopOnboarding").then((m) => ({ default: m.DesktopOnboarding })));

/** Time an embedding page gets to hand over a token before the sign-in screen shows. */
export const FRAME_GRACE_MS = 1_800;
export const CHECKED_FLASH_MS = 1_100;

function inFrame(): boolean {
  try {
    return window.self !== window.top;
  } catch {
    return true;
  }
}

/** Decides between sign-in, the credentials check, onboarding, the standalone terminal and the workspace. */
export function AuthGate({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const auth = useServiceAuth();
  const cli = useCliAuthStatus();
  const [graceOver, setGraceOver] = useState(() => !inFrame());
  const [setupOpened, setSetupOpened] = useState(false);
  const [checkedFlash, setCheckedFlash] = useState(false);
  const [standaloneTerminal, setStandaloneTerminal] = useState(false);
  const lastPhase = useRef(cli.phase);
  const bannerSlot = useBannerSlot();
  // The pre-rendered page knows neither the token nor the desktop host; the
  // first client render matches it and the real decision follows on mount.
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);

  useEffect(() => {
    if (graceOver) return;
    const timer = setTimeout(() => setGraceOver(true), FRAME_GRACE_MS);
    return () => clearTimeout(timer);
  }, [graceOver]);

  useEffect(() => {
    const from = lastPhase.current;
    lastPhase.current = cli.phase;
    if (from !== "checking" || cli.phase !== "ready") return;
    setCheckedFlash(true);
    const timer = setTimeout(() => setCheckedFlash(false), CHECKED_FLASH_MS);
    return () => clearTimeout(timer);
  }, [cli.phase]);

  const status = cli.status as (typeof cli.status & { token_present?: boolean; token_expired?: boolean }) | null;
  const cliSetupNeeded =
    cli.phase === "needs-onboarding" && status?.token_present === true && cli.readyAgents.length === 0 && cli.daemonError === null;
  const softOnboarding = cli.phase === "needs-onboarding" && (cliSetupNeeded || cli.returning);
  const signedIn = auth.isAuthenticated || daemonSignedIn(cli);

  // A daemon that comes up is a daemon the back end's gate let start, which
  // it does only for a signed-in CLI: the set-up banner must not wait for
  // the next slow check to learn that. When the daemon itself failed, only
  // a status asked after the failure counts as its return (a restart by
  // hand sends no recovery event); a late poll that still finds the last
  // restart up after the give-up must not hide the failure.
  const lastHealth = useRef<DaemonHealth>("unknown");
  const needsSetup = cli.phase === "needs-onboarding" && cli.daemonError === null;
  const { reread, daemonHealthy } = cli;
  const onDaemonHealth = useCallback(
    (health: DaemonHealth, askedAt: number) => {
      const before = lastHealth.current;
      lastHealth.current = health;
      if (health !== "healthy") return;
      daemonHealthy(askedAt);
      if (before !== "healthy" && needsSetup) void reread();
    },
    [needsSetup, reread, daemonHealthy],
  );
  const workspaceAllowed = cli.phase !== "browser" && signedIn && !auth.loading;

  let overlay: ReactNode = null;
  if (cli.phase === "checking") {
    overlay = <CheckingScreen label={t("auth_checking")} />;
  } else if (cli.phase === "ready" && checkedFlash) {
    overlay = <CheckingScreen label={t("auth_checked")} status={cli.status} done />;
  } else if (standaloneTerminal) {
    overlay = (
      <div data-testid="standalone-terminal" style={{ position: "fixed", inset: 0, padding: 8 }}>
        <Suspense fallback={null}>
          <TerminalSlot panelId="standalone" onClose={() => setStandaloneTerminal(false)} />
        </Suspense>
      </div>
    );
  } else if (cli.phase === "needs-onboarding" && (!softOnboarding || setupOpened)) {
    overlay = (
      <PanelErrorBoundary panelId="desktop-onboarding" scope="auth">
        <Suspense fallback={null}>
          <DesktopOnboarding
            status={status}
            readyAgents={cli.readyAgents}
            daemonError={cli.daemonError}
            onRecheck={() => void cli.refresh()}
            onOpenTerminal={() => setStandaloneTerminal(true)}
            onDismiss={softOnboarding ? () => setSetupOpened(false) : undefined}
          />
        </Suspense>
      </PanelErrorBoundary>
    );
  }

  if (!mounted) return <AuthenticatingScreen />;
  if (overlay && !workspaceAllowed) return <>{overlay}</>;
  if (!overlay && (auth.loading || (!signedIn && !graceOver))) return <AuthenticatingScreen />;
  if (!overlay && !signedIn) {
    return (
      <PanelErrorBoundary panelId="login" scope="auth">
        <LoginScreen />
      </PanelErrorBoundary>
    );
  }

  // The top banners go into the workspace's row under its header: one that
  // appears later then never moves the header's buttons, and none lies over
  // them. Before the workspace is up they take a row of their own above it.
  const topBanners = softOnboarding || auth.authDegraded;
  const bannerList = topBanners ? (
    <>
      {softOnboarding ? (
        <div data-testid="cli-setup-banner" role="status" className="zk-top-banner">
          <span>{t(cliSetupNeeded ? "authgate_cli_setup_needed" : "authgate_recheck_needed")}</span>
          <button type="button" onClick={() => setSetupOpened(true)}>
            {t("authgate_cli_setup_action")}
          </button>
        </div>
      ) : null}
      {auth.authDegraded ? (
        <div data-testid="auth-degraded-banner" role="status" className="zk-top-banner">
          <span>{t("authgate_degraded")}</span>
          <button type="button" onClick={auth.logout}>
            {t("authgate_logout")}
          </button>
        </div>
      ) : null}
    </>
  ) : null;
  const ownRow = topBanners && !bannerSlot;
  const group = (
    <>
      {bannerList && bannerSlot ? createPortal(bannerList, bannerSlot) : null}
      {ownRow ? (
        <div className="zk-top-banners" data-testid="top-banners">
          {bannerList}
        </div>
      ) : null}
      {/* The same element whether or not banners show: the page below is never mounted again. */}
      <div className={ownRow ? "zk-below-banners" : undefined} style={{ display: "contents" }}>
        {children}
      </div>
      {cli.daemonRestarting ? (
        <div data-testid="daemon-restarting-banner" role="status" className="zk-bottom-banner">
          {t("authgate_daemon_restarting")}
        </div>
      ) : null}
      <PanelErrorBoundary panelId="daemon-status-bar" scope="header" silent>
        <DaemonStatusBar onHealth={onDaemonHealth} />
      </PanelErrorBoundary>
    </>
  );

  if (!workspaceAllowed) return group;
  return (
    <>
      <div
        data-testid="auth-gate-underlay"
        style={{ display: "contents" }}
        inert={overlay ? true : undefined}
        aria-hidden={overlay ? true : undefined}
      >
        {group}
      </div>
      {overlay ? (
        <div
          data-testid="auth-gate-overlay"
          style={{ position: "fixed", inset: 0, zIndex: 10000, overflow: "auto", background: "var(--zk-bg, #0b0d10)" }}
        >
          {overlay}
        </div>
      ) : null}
    </>
  );
}
