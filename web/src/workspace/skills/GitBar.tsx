"use client";

import { useRef, useState } from "react";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { t as tNow } from "@/i18n/translate";
import { useDialogKeys } from "@/settings/useDialogKeys";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { userMessage } from "./skills";

export interface GitResult {
  ok: boolean;
  summary: string;
  detail?: string | null;
}

type Running = "update" | "list" | "delete" | null;

/** The result a failed git call shows. */
export function failedGitResult(error: unknown): GitResult {
  const name = error instanceof Error ? error.name : "Error";
  return {
    ok: false,
    summary: `${tNow("git_failed")} ${userMessage(error)}`,
    detail: `${name}: ${errorText(error)}`.slice(0, 600),
  };
}

/** Update and branch clean-up of one project folder. */
export function GitBar({ path }: { path: string }) {
  if (!isDesktopShell()) return null;
  return (
    <PanelErrorBoundary panelId={`git-bar-${path}`} scope="projects" compact>
      <GitBarBody path={path} />
    </PanelErrorBoundary>
  );
}

function GitBarBody({ path }: { path: string }) {
  const { t, tf } = useI18n();
  const [running, setRunning] = useState<Running>(null);
  const [result, setResult] = useState<GitResult | null>(null);
  const [branches, setBranches] = useState<string[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const retry = useRef<(() => void) | null>(null);

  async function run<T>(which: Exclude<Running, null>, call: () => Promise<T>): Promise<T | null> {
    setRunning(which);
    try {
      return await call();
    } catch (error) {
      setResult(failedGitResult(error));
      return null;
    } finally {
      setRunning(null);
    }
  }

  const update = async () => {
    retry.current = () => void update();
    const reply = await run("update", () => invokeDesktopStrict<GitResult>("git_update", { path }));
    if (reply) setResult(reply);
  };
  const cleanup = async () => {
    retry.current = () => void cleanup();
    const reply = await run("list", () => invokeDesktopStrict<string[]>("git_remote_branches", { path }));
    if (reply) {
      setBranches(Array.isArray(reply) ? reply : []);
      setSelected(new Set());
    }
  };
  const remove = async () => {
    const reply = await run("delete", () =>
      invokeDesktopStrict<GitResult>("git_delete_remote_branches", { path, branches: [...selected] }),
    );
    if (!reply) return;
    if (reply.ok) setBranches(null);
    setResult(reply);
  };

  return (
    <div className="zk-git-bar" data-testid="git-bar">
      <button type="button" title={t("git_update_title")} disabled={running !== null} onClick={() => void update()}>
        <span className={running === "update" ? "zk-spin" : undefined} aria-hidden="true">
          ⟳
        </span>{" "}
        {t("git_update")}
      </button>
      <button type="button" title={t("git_cleanup_title")} disabled={running !== null} onClick={() => void cleanup()}>
        {t("git_cleanup")}
      </button>
      {result ? (
        <button
          type="button"
          data-testid="git-result"
          className={result.ok ? "zk-ok" : "zk-error"}
          title={result.detail || result.summary}
          style={{ maxWidth: 220 }}
          onClick={() => setResult(null)}
        >
          {result.summary}
        </button>
      ) : null}
      {result && !result.ok && branches === null && retry.current ? (
        <button type="button" onClick={() => retry.current?.()}>
          {t("ws_retry")}
        </button>
      ) : null}
      {branches !== null ? (
        <CleanupDialog
          branches={branches}
          selected={selected}
          setSelected={setSelected}
          deleting={running === "delete"}
          busy={running !== null}
          failure={result && !result.ok ? result.summary : null}
          onDelete={() => void remove()}
          onClose={() => setBranches(null)}
          deleteLabel={running === "delete" ? t("settings_cli_checking") : tf("safety_delete_branches", { n: selected.size })}
        />
      ) : null}
    </div>
  );
}

interface DialogProps {
  branches: string[];
  selected: Set<string>;
  setSelected: (s: Set<string>) => void;
  deleting: boolean;
  busy: boolean;
  failure: string | null;
  onDelete: () => void;
  onClose: () => void;
  deleteLabel: string;
}

function CleanupDialog(p: DialogProps) {
  const { t } = useI18n();
  const dialog = useRef<HTMLDivElement>(null);
  const close = () => {
    if (!p.deleting) p.onClose();
  };
  useDialogKeys(dialog, close, !p.deleting);
  const all = p.branches.length > 0 && p.selected.size === p.branches.length;
  return (
    <div className="zk-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={dialog} className="zk-dialog" role="dialog" aria-modal="true" data-testid="git-cleanup-dialog">
        <header className="zk-dialog-header">
          <h3>{t("git_cleanup_dialog")}</h3>
          <button type="button" autoFocus onClick={close}>
            {t("onboard_close_title")}
          </button>
        </header>
        <p className="zk-muted">{t("git_cleanup_note")}</p>
        {p.failure ? <p role="alert">{p.failure}</p> : null}
        {p.branches.length === 0 ? (
          <p>{t("git_cleanup_none")}</p>
        ) : (
          <>
            <label>
              <input
                type="checkbox"
                checked={all}
                onChange={() => p.setSelected(all ? new Set() : new Set(p.branches))}
              />
              {t("compact_select_all")} ({p.branches.length})
            </label>
            {p.branches.map((b) => (
              <label key={b}>
                <input
                  type="checkbox"
                  checked={p.selected.has(b)}
                  onChange={() => {
                    const next = new Set(p.selected);
                    if (next.has(b)) next.delete(b);
                    else next.add(b);
                    p.setSelected(next);
                  }}
                />
                origin/{b}
              </label>
            ))}
          </>
        )}
        <button type="button" disabled={p.selected.size === 0 || p.busy} onClick={p.onDelete} data-testid="git-delete">
          {p.deleteLabel}
        </button>
      </div>
    </div>
  );
}
