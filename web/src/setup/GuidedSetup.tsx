"use client";

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { listenDesktop } from "@/bridge/events";
import { invokeDesktop } from "@/bridge/invoke";
import { useI18n } from "@/i18n/useI18n";
import { FirstChat, offerFirstChat } from "./firstChat";
import { desktopSetupDeps, loadSetupProgress, saveSetupProgress } from "./setupDeps";
import { LOGIN_COMMANDS, SetupRunner, progressCount } from "./setupRunner";
import {
  FIRST_CHAT_STARTERS,
  KIND_NAMES,
  scopeSteps,
  type Scope,
  type SetupDeps,
  type SetupSnapshot,
  type StepId,
  type WizardKind,
} from "./setupSteps";
import type { CliAuthStatus } from "./useCliAuthStatus";
import { DAEMON_EVENTS, DAEMON_POLL_MS } from "./useDaemonStatus";

interface GuidedSetupProps {
  /** Where the wizard is shown; the sign-in gate passes "gate". */
  scope?: string;
  onFinished?: () => void;
  /** Replaces the application's commands (tests, previews). */
  deps?: SetupDeps;
  /** Saved progress to resume from; by default read from the back end. */
  saved?: string | null;
}

function scopeOf(scope: string | undefined): Scope {
  return scope === "gate" ? "gate" : "full";
}

function stepLabel(step: StepId, tf: (k: string, v: Record<string, string>) => string, t: (k: string) => string) {
  const [head, kind] = step.split(":");
  if (kind) return tf(`gs_step_${head}`, { name: KIND_NAMES[kind as WizardKind] });
  return t(`gs_step_${head}`);
}

/** The getting-started wizard: the runner's steps with their state, and the choices it waits for. */
export function GuidedSetup({ scope, onFinished, deps, saved }: GuidedSetupProps) {
  const [loaded, setLoaded] = useState<{ saved: string | null } | null>(saved !== undefined ? { saved } : null);
  useEffect(() => {
    if (loaded) return;
    let live = true;
    void loadSetupProgress().then((text) => live && setLoaded({ saved: text }));
    return () => {
      live = false;
    };
  }, [loaded]);
  if (!loaded) return <section className="zk-card" data-testid="guided-setup" data-scope={scope} aria-busy="true" />;
  return <Wizard scope={scope} onFinished={onFinished} deps={deps} saved={loaded.saved} />;
}

function Wizard({ scope, onFinished, deps, saved }: GuidedSetupProps & { saved: string | null }) {
  const { t, tf } = useI18n();
  const which = scopeOf(scope);
  const firstChat = useMemo(() => new FirstChat(), []);
  // One runner, with its dependencies, for the wizard's life.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const setupDeps = useMemo(() => offerFirstChat(deps ?? desktopSetupDeps(), firstChat), []);
  const runner = useMemo(
    () => new SetupRunner(setupDeps, { scope: which, saved, save: deps ? undefined : saveSetupProgress }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const snap: SetupSnapshot = useSyncExternalStore(
    (cb) => runner.subscribe(cb),
    () => runner.snapshot(),
    () => runner.snapshot(),
  );
  const choosing = useSyncExternalStore(
    (cb) => firstChat.subscribe(cb),
    () => firstChat.choosing(),
    () => firstChat.choosing(),
  );
  // A closed wizard leaves no first chat waiting for a pick, and no daemon
  // waiting for a connect step that will not run.
  useEffect(() => () => firstChat.close(), [firstChat]);
  useEffect(() => () => runner.leave(), [runner]);
  // The list opens on what is true now, not on what the last run saw.
  useEffect(() => void runner.observe(), [runner]);
  // And it stays true while it is shown: a daemon that goes down (or comes
  // back) turns its row within seconds, a sign-in made or lost meanwhile too.
  useEffect(() => {
    let live = true;
    const look = () => {
      if (document.visibilityState === "hidden" || !setupDeps.daemonRunning) return;
      void setupDeps
        .daemonRunning()
        .then((daemon) => live && daemon !== null && runner.follow({ daemon }))
        .catch(() => undefined);
    };
    const timer = setInterval(look, DAEMON_POLL_MS);
    const offs: Array<() => void> = [];
    const keep = (off: () => void) => (live ? offs.push(off) : off());
    for (const event of DAEMON_EVENTS) void listenDesktop(event, look).then(keep);
    void listenDesktop("cli-auth-status", (status) => {
      if (status && typeof status === "object") runner.follow({ auth: status as CliAuthStatus });
    }).then(keep);
    return () => {
      live = false;
      clearInterval(timer);
      for (const off of offs) off();
    };
  }, [runner, setupDeps]);
  const skip = (step: StepId) => {
    runner.skip(step);
    if (step === "chat") firstChat.cancel();
  };
  const { done, total } = progressCount(snap, which);
  const steps = scopeSteps(which).filter((s) => s !== "phone");

  return (
    <section className="zk-card" data-testid="guided-setup" data-scope={scope} data-state={snap.state}>
      <h2>{t("gs_title")}</h2>
      <p className="zk-muted">
        {done}/{total}
      </p>
      <ol className="zk-setup-steps">
        {steps.map((step) => {
          const rec = snap.steps[step];
          const kind = step.startsWith("login:") ? (step.slice(6) as WizardKind) : null;
          return (
            <li key={step} data-step={step} data-status={rec.status}>
              <span>{stepLabel(step, tf, t)}</span> <span className="zk-muted">{t(`gs_status_${rec.status}`)}</span>
              {rec.note ? <span className="zk-muted"> · {t(`gs_note_${rec.note}`)}</span> : null}
              {rec.error ? (
                <div role="alert" className="zk-error-view zk-error-compact">
                  <span>{t(`gs_err_${rec.error.code.toLowerCase()}`)}</span>
                  <details>
                    <summary>{t("gs_details")}</summary>
                    <pre>{rec.error.detail}</pre>
                    {kind ? <code>{LOGIN_COMMANDS[kind]}</code> : null}
                  </details>
                </div>
              ) : null}
              {step === "chat" && rec.status === "running" && choosing ? (
                <div className="zk-setup-starters" role="group" aria-label={t("gs_step_chat")}>
                  {FIRST_CHAT_STARTERS.map((starter, i) => (
                    <button key={starter.label} type="button" onClick={() => firstChat.pick(i)}>
                      {starter.label}
                    </button>
                  ))}
                </div>
              ) : null}
              {rec.status === "pending" || rec.status === "running" || rec.status === "failed" ? (
                <button type="button" onClick={() => skip(step)}>
                  {t("gs_skip")}
                </button>
              ) : null}
            </li>
          );
        })}
      </ol>
      {snap.state === "awaiting" ? (
        <div className="zk-setup-folder" data-suggested={snap.suggestedFolder ?? ""}>
          <button type="button" onClick={() => void runner.chooseFolder({ kind: "default" })}>
            {t("gs_folder_default")}
          </button>
          <button
            type="button"
            onClick={() =>
              void invokeDesktop("pick_directory").then((path) => {
                if (path) void runner.chooseFolder({ kind: "picked", path });
              })
            }
          >
            {t("gs_folder_pick")}
          </button>
          <button type="button" onClick={() => void runner.chooseFolder({ kind: "skip" })}>
            {t("gs_folder_skip")}
          </button>
        </div>
      ) : null}
      {snap.state === "idle" || snap.state === "blocked" ? (
        <button type="button" onClick={() => void runner.start()}>
          {snap.state === "idle" ? t("gs_start") : t("gs_retry")}
        </button>
      ) : null}
      {snap.state === "finished" ? (
        <button type="button" onClick={() => onFinished?.()}>
          {t("gs_finish")}
        </button>
      ) : null}
    </section>
  );
}
