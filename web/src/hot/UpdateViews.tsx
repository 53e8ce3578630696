"use client";

import { useEffect, useRef, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { cancelWait, installNow, runInstall, startWaitForQuiet, blockersOf } from "./desktopUpdate";
import { desktopDeps } from "./runtime";
import { setUpdateState, useUpdateState, type Blocker } from "./store";
import { tabAgents } from "@/tabs/tabSource";
import { useTabsVersion } from "@/tabs/useTabs";

const NOTICE_MS = 5_000;

/** The hot client's status line: a one-off notice, or the version waiting for activation. */
export function HotStatusLine() {
  const s = useUpdateState();
  useEffect(() => {
    if (!s.hotNotice) return;
    const timer = setTimeout(() => setUpdateState({ hotNotice: null }), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [s.hotNotice]);
  if (!s.hotNotice && s.hot !== "waiting") return null;
  return (
    <span className="zk-hot-status" role="status" data-testid="hot-status">
      {s.hotNotice ?? `업데이트 v${s.hotVersion ?? ""} 적용 대기`}
    </span>
  );
}

const pctText = (pct: number | null | undefined) => (typeof pct === "number" ? ` ${pct}%` : "");

/** The banner that offers a pending desktop build until the user says later. */
export function UpdateBanner() {
  const { t, tf } = useI18n();
  const s = useUpdateState();
  const [dismissed, setDismissed] = useState(false);
  if (!s.pending || dismissed) return null;
  const installing = s.install.kind === "installing";
  const text = installing
    ? `${t("upd_installing")}${pctText(s.install.kind === "installing" ? s.install.pct : null)}`
    : s.install.kind === "error"
      ? t("upd_check_failed")
      : tf("upd_new_version", { version: `v${s.pending.version}` });
  return (
    <div className="zk-update-banner" role="status" data-testid="update-banner">
      <span>{text}</span>
      <button type="button" disabled={installing} onClick={() => void runInstall(desktopDeps())}>
        {t("upd_install_restart")}
      </button>
      <button type="button" onClick={() => setDismissed(true)}>
        {t("upd_later")}
      </button>
    </div>
  );
}

export function causeKey(cause: string): string {
  const known = ["turn", "waiting", "shell", "background", "heavy"];
  return `upd_cause_${known.includes(cause) ? cause : "unknown"}`;
}

/** The header's update button and its menu, shown while a build is pending. */
export function UpdateButton() {
  const { t, tf } = useI18n();
  const s = useUpdateState();
  useTabsVersion();
  const [menuOpen, setMenuOpen] = useState(false);
  const [armed, setArmed] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [menuOpen]);
  useEffect(() => {
    if (!menuOpen) setArmed(false);
  }, [menuOpen]);

  if (!s.pending) return null;
  const version = s.pending.version;
  const blockers: Blocker[] = s.wait.kind === "waiting" ? s.wait.blockers : blockersOf(tabAgents());
  const installing = s.install.kind === "installing";
  const waiting = s.wait.kind !== "off";

  let label: string;
  if (installing) label = `${t("upd_installing")}${pctText(s.install.kind === "installing" ? s.install.pct : null)}`;
  else if (s.wait.kind === "downloading") label = tf("upd_downloading", { pct: pctText(s.wait.pct) });
  else if (s.wait.kind === "waiting") label = tf("upd_waiting_busy", { n: s.wait.working });
  else if (s.install.kind === "error") label = t("upd_retry");
  else label = tf("upd_button", { version });
  const tooltip = `${label} — ${waiting ? tf("upd_wait_tooltip", { version }) : t("upd_install_tooltip")}`;
  const badge = s.wait.kind === "waiting" ? String(s.wait.working) : s.install.kind === "error" ? "!" : null;

  const onClick = () => {
    if (installing) return;
    if (waiting || blockers.length > 0) setMenuOpen((o) => !o);
    else void runInstall(desktopDeps());
  };
  const onInstallNow = () => {
    if (blockers.length > 0 && !armed) {
      setArmed(true);
      return;
    }
    setMenuOpen(false);
    void installNow(desktopDeps());
  };

  return (
    <div className="zk-update-button" ref={box}>
      <button type="button" title={menuOpen ? undefined : tooltip} onClick={onClick} data-testid="update-button">
        {label}
        {badge ? <span className="zk-badge">{badge}</span> : null}
      </button>
      {menuOpen ? (
        <div className="zk-menu" role="menu" data-testid="update-menu">
          {blockers.length > 0 ? (
            <>
              <div className="zk-menu-heading">{t("upd_waiting_on")}</div>
              {blockers.slice(0, 8).map((b, i) => (
                <div key={i} className="zk-menu-line">
                  {b.name} · {t(causeKey(b.cause))}
                </div>
              ))}
              {blockers.length > 8 ? <div className="zk-menu-line">{tf("upd_and_more", { n: blockers.length - 8 })}</div> : null}
            </>
          ) : null}
          {waiting ? (
            <button type="button" role="menuitem" onClick={() => (cancelWait(desktopDeps()), setMenuOpen(false))}>
              {t("upd_cancel_wait")}
            </button>
          ) : (
            <button
              type="button"
              role="menuitem"
              title={t("upd_when_done_hint")}
              onClick={() => (setMenuOpen(false), void startWaitForQuiet(desktopDeps()))}
            >
              {t("upd_when_done")}
            </button>
          )}
          <button type="button" role="menuitem" onClick={onInstallNow} data-testid="update-install-now">
            {armed ? tf("upd_install_now_warn", { n: blockers.length }) : t("upd_install_now")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
