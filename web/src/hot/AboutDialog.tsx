"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "@/bridge/internals";
import { openExternal } from "@/bridge/service";
import { useI18n } from "@/i18n/useI18n";
import { useDialogKeys } from "@/ui/useDialogKeys";
import { readLastReady } from "@/setup/useCliAuthStatus";
import { runUpdateCheck } from "./checks";
import { runInstall } from "./desktopUpdate";
import { browserLatest, desktopDeps } from "./runtime";
import { getUpdateState, useUpdateState } from "./store";
import { BUILD_VERSION, compareLoose } from "./version";

const FEEDBACK_URL = "https://zebkorvane.com/docs";

type Offer = { version: string; notes: string | null; url: string | null };
type CheckState = { kind: "checking" } | { kind: "none" } | { kind: "failed" } | { kind: "offer"; offer: Offer };

export function AboutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <AboutBody onClose={onClose} />;
}

function AboutBody({ onClose }: { onClose: () => void }) {
  const { t, tf } = useI18n();
  const s = useUpdateState();
  const desktop = isDesktopShell();
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const [check, setCheck] = useState<CheckState>({ kind: "checking" });
  useDialogKeys(dialog, onClose);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    closeButton.current?.focus();
    return () => before?.focus?.();
  }, []);

  const refresh = useCallback(async () => {
    setCheck({ kind: "checking" });
    try {
      if (desktop) {
        const result = await runUpdateCheck();
        const pending = result === "offered" ? getUpdateState().pending : null;
        if (pending) setCheck({ kind: "offer", offer: { ...pending, url: null } });
        else setCheck({ kind: result === "failed" ? "failed" : "none" });
      } else {
        const latest = await browserLatest();
        setCheck(
          latest && compareLoose(latest.version, BUILD_VERSION) > 0 ? { kind: "offer", offer: latest } : { kind: "none" },
        );
      }
    } catch {
      setCheck({ kind: "failed" });
    }
  }, [desktop]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const profile = (() => {
    const status = readLastReady();
    return status?.claude?.profile ?? status?.codex?.profile ?? null;
  })();
  const installing = s.install.kind === "installing";
  let stateText: string;
  if (installing) stateText = `${t("upd_installing")}${s.install.kind === "installing" && s.install.pct !== null ? ` ${s.install.pct}%` : ""}`;
  else if (check.kind === "checking") stateText = t("upd_checking");
  else if (check.kind === "offer") stateText = tf("upd_new_version", { version: check.offer.version });
  else if (check.kind === "failed") stateText = t("upd_check_failed");
  else stateText = t("upd_up_to_date");

  return (
    <div className="zk-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialog} className="zk-dialog" role="dialog" aria-modal="true" aria-labelledby="about-title" data-testid="about-dialog">
        <header className="zk-dialog-header">
          <h2 id="about-title">
            Zeb Korvane <small>v{s.contentVersion ?? BUILD_VERSION}</small>
          </h2>
          <button ref={closeButton} type="button" onClick={onClose}>
            {t("about_close")}
          </button>
        </header>
        <p className="zk-muted">{t("about_description")}</p>
        {profile && (profile.account || profile.model) ? (
          <dl className="zk-rows">
            {profile.account ? (
              <>
                <dt>{t("about_account")}</dt>
                <dd>{profile.account}</dd>
              </>
            ) : null}
            {profile.model ? (
              <>
                <dt>{t("about_model")}</dt>
                <dd>{profile.model}</dd>
              </>
            ) : null}
          </dl>
        ) : null}
        <section>
          <p role="status" data-testid="about-update-state">
            {stateText}
          </p>
          <button type="button" disabled={check.kind === "checking" || installing} onClick={() => void refresh()}>
            {t("upd_check_now")}
          </button>
          {check.kind === "offer" ? (
            desktop ? (
              <button type="button" disabled={installing} onClick={() => void runInstall(desktopDeps())}>
                {t("upd_install_restart")}
              </button>
            ) : check.offer.url ? (
              <button type="button" onClick={() => openExternal(check.offer.url as string)}>
                {t("upd_download")}
              </button>
            ) : null
          ) : null}
          {check.kind === "offer" && check.offer.notes ? (
            <>
              <h3>{t("upd_release_notes")}</h3>
              <p style={{ whiteSpace: "pre-wrap" }}>{check.offer.notes}</p>
            </>
          ) : null}
        </section>
        <section>
          <h3>{t("about_links")}</h3>
          <button type="button" onClick={() => openExternal(FEEDBACK_URL)}>
            {t("about_feedback")}
          </button>
        </section>
      </div>
    </div>
  );
}
