"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { listenDesktop } from "@/bridge/events";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { useI18n } from "@/i18n/useI18n";
import { usePopover } from "@/ui/popover";
import { createSharedTick } from "@/ui/sharedTick";
import { useAnswerState } from "@/ui/sameAnswer";
import { Switch } from "@/ui/Switch";
import { useDelayedFlag } from "@/ui/useDelayedFlag";
import { AVAILABLE_KEY, formatJobMemory, GAME_CHOICES, isCurrentChoice, jobsFresh, manner, normaliseGameStatus, stateSentence, type GameChoice, type GameStatus } from "./gameMode";

export const GAME_POLL_MS = 15_000;
export const GAME_POLL_OPEN_MS = 2_000;
const POPOVER_WIDTH = 340;

export interface GameModeSource {
  status(): Promise<unknown>;
  set(on: boolean): Promise<unknown>;
  level(level: string, pct: number): Promise<unknown>;
  /** Calls back on every change the back end announces; answers the unsubscribe. */
  listen(handler: () => void): () => void;
}

export const gameModeSource: GameModeSource = {
  status: () => invokeDesktopStrict("game_mode_status"),
  set: (on) => invokeDesktopStrict("game_mode_set", { on }),
  level: (level, pct) => invokeDesktopStrict("game_mode_level", { level, pct }),
  listen(handler) {
    let stop: (() => void) | null = null;
    let done = false;
    void listenDesktop("game-mode-changed", () => handler()).then((unsubscribe) => {
      if (done) unsubscribe();
      else stop = unsubscribe;
    });
    return () => {
      done = true;
      stop?.();
    };
  },
};

function storedAvailable(): boolean {
  try {
    return window.localStorage.getItem(AVAILABLE_KEY) === "1";
  } catch {
    return false;
  }
}

const JOB_STATE_KEY = { paused: "game_job_paused", limited: "game_job_limited", running: "game_job_running" } as const;

type Action = { kind: "set"; on: boolean } | { kind: "level"; choice: GameChoice };

/** The header's game-mode button and its popover of ways and heavy jobs. */
export function GameModeButton({ source = gameModeSource, now = Date.now }: { source?: GameModeSource; now?: () => number }) {
  const { t, tf } = useI18n();
  const [status, setStatus] = useAnswerState<GameStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [reading, setReading] = useAnswerState(false);
  const [acting, setActing] = useState(false);
  const [failed, setFailed] = useState<Action | null>(null);
  const [hinted] = useState(storedAvailable);
  const button = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  const placeholder = useDelayedFlag(status === null && hinted, 300);
  const openRef = useRef(open);
  openRef.current = open;

  const read = useCallback(async () => {
    // Only the open popover shows a read in progress; a closed one is not
    // rendered again for it.
    if (openRef.current) setReading(true);
    try {
      const next = normaliseGameStatus(await source.status());
      if (!alive.current) return;
      if (next) setStatus(next);
      try {
        const hint = next?.available ? "1" : "0";
        if (window.localStorage.getItem(AVAILABLE_KEY) !== hint) window.localStorage.setItem(AVAILABLE_KEY, hint);
      } catch {
        // Only a hint for the next start.
      }
    } catch {
      // The button keeps what it showed.
    } finally {
      if (alive.current) setReading(false);
    }
  }, [source, setStatus, setReading]);

  useEffect(() => {
    alive.current = true;
    void read();
    const stop = source.listen(() => void read());
    return () => {
      alive.current = false;
      stop();
    };
  }, [read, source]);

  // Nobody sees the button of a hidden window: its reads (and their timer)
  // wait until it is shown again, and then one comes at once.
  useEffect(() => createSharedTick(open ? GAME_POLL_OPEN_MS : GAME_POLL_MS).join(() => void read()), [open, read]);

  const closePopover = useCallback(() => setOpen(false), []);
  const place = usePopover(open, closePopover, button, pop, { width: POPOVER_WIDTH, deps: [status, failed, reading] });

  const run = async (action: Action) => {
    if (acting) return;
    setActing(true);
    setFailed(null);
    try {
      const reply = action.kind === "set" ? await source.set(action.on) : await source.level(action.choice.level, action.choice.pct);
      const next = normaliseGameStatus(reply);
      if (alive.current && next) setStatus(next);
    } catch {
      if (!alive.current) return;
      setFailed(action);
      void read();
    } finally {
      if (alive.current) setActing(false);
    }
  };

  if (!status) {
    if (!placeholder) return null;
    return (
      <button type="button" className="zk-mon-gamebtn" data-testid="game-mode-button" disabled>
        <span className="zk-spinner zk-spinner-inline" aria-hidden="true" />
        {t("game_title")}
      </button>
    );
  }
  if (!status.available) return null;

  const sentence = stateSentence(status, t, tf);
  const fresh = jobsFresh(status, now());
  const totalCpu = Math.round(status.jobs.reduce((sum, j) => sum + j.cpu, 0));
  return (
    <span className="zk-mon-gamewrap">
      <button ref={button} type="button" className="zk-mon-gamebtn" data-testid="game-mode-button" aria-pressed={status.on} title={sentence} onClick={() => setOpen((o) => !o)}>
        {t("game_title")}
        {status.on ? ` · ${manner(status, t, tf)}` : ""}
      </button>
      {/* On the page's top layer and placed by the window's edges: the header's button may sit anywhere along it. */}
      {open ? createPortal(
        <div ref={pop} className="zk-mon-popover zk-mon-gamepop" role="dialog" aria-label={t("game_title")} data-testid="game-mode-popover" style={place}>
          <header className="zk-mon-line">
            <strong>{t("game_title")}</strong>
            {/* Its place is kept between reads (every 2 s while open), so the switch beside it stays where the pointer is. */}
            <span className={reading ? "zk-spinner zk-spinner-inline" : "zk-spinner zk-spinner-inline zk-spinner-idle"} aria-hidden="true" data-testid="game-mode-reading" />
            <Switch checked={status.on} disabled={acting} label={t("game_title")} onChange={(on) => void run({ kind: "set", on })} testId="game-mode-switch" />
          </header>
          <p className="zk-muted" data-testid="game-mode-state">
            {sentence}
          </p>
          {failed ? (
            <div className="zk-error-notice" role="alert" data-testid="game-mode-error">
              <span>{t("game_failed")}</span>
              <button type="button" disabled={acting} onClick={() => void run(failed)}>
                {t("game_retry")}
              </button>
            </div>
          ) : null}
          <h4>{t("game_when_on")}</h4>
          <div className="zk-mon-line">
            {GAME_CHOICES.map((choice) => (
              <button
                key={choice.label}
                type="button"
                aria-pressed={isCurrentChoice(status, choice)}
                disabled={acting}
                data-testid={`game-mode-choice-${choice.level}-${choice.pct}`}
                onClick={() => void run({ kind: "level", choice })}
              >
                {choice.level === "pause" ? t(choice.label) : choice.label}
              </button>
            ))}
          </div>
          <p className="zk-muted">{status.level === "pause" ? t("game_hint_pause") : tf("game_hint_limit", { n: status.budgetPct })}</p>
          <h4>{t("game_jobs")}</h4>
          <div data-testid="game-mode-jobs">
            {!fresh ? (
              <p className="zk-muted">{t("game_jobs_stale")}</p>
            ) : status.jobs.length === 0 ? (
              <p className="zk-muted">{t("game_jobs_none")}</p>
            ) : (
              <>
                <p>{tf("game_jobs_total", { cpu: totalCpu })}</p>
                <ul className="zk-mon-list">
                  {status.jobs.map((job, i) => (
                    <li key={`${i}:${job.name}`} className="zk-mon-row">
                      <strong>{job.name}</strong>
                      <span className="zk-mon-chip">{t(JOB_STATE_KEY[job.state])}</span>
                      <span title={t("game_cpu_tip")}>{tf("game_cpu", { n: Math.round(job.cpu) })}</span>
                      <span>{formatJobMemory(job.memMb)}</span>
                    </li>
                  ))}
                </ul>
              </>
            )}
            {fresh && status.queue > 0 ? <p className="zk-muted">{tf("game_queue", { n: status.queue })}</p> : null}
          </div>
        </div>,
        document.body,
      ) : null}
    </span>
  );
}
