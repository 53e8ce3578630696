"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import type { DockviewApi } from "dockview-react";
import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { openFileViewer, type DockLike } from "@/files/openFileViewer";
import { useI18n } from "@/i18n/useI18n";
import { terminalPanels } from "@/tabs/dock";
import { tabStore } from "@/tabs/store";
import { LETTER_CLASS, commitAge, entryPath, readGitStatus, type GitStatusView } from "./gitStatus";
import { chooseProject, followActiveTab, onActiveTabChange } from "./projectChoice";

followActiveTab();

/** The changed-files card: the git state of the project the person works in. */
export function ChangedFilesPanel({ dock, panelId }: { dock: DockviewApi; panelId: string }) {
  const { t } = useI18n();
  const [desktop] = useState(() => isDesktopShell());
  const [folder, setFolder] = useState<string | null>(null);
  const [view, setView] = useState<GitStatusView | null>(null);
  const [loading, setLoading] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const asked = useRef(0);

  const choose = useCallback(() => {
    const chosen = chooseProject(terminalPanels(dock).map((p) => p.id));
    setFolder(chosen?.folder ?? null);
    return chosen?.folder ?? null;
  }, [dock]);

  const load = useCallback(async (path: string | null) => {
    const ask = ++asked.current;
    if (!path) {
      setView(null);
      return;
    }
    setLoading(true);
    // A null reply (the command failed) reads as a failure like any other.
    const reply = await invokeDesktop("git_status", { path });
    if (ask !== asked.current) return;
    setView(readGitStatus(reply));
    setLoading(false);
  }, []);

  // The chosen project follows the tab the person works in.
  useEffect(() => {
    if (!desktop) return;
    choose();
    const offTab = onActiveTabChange(choose);
    const offStore = tabStore.subscribe(choose);
    const offLayout = dock.onDidLayoutChange(choose);
    return () => {
      offTab();
      offStore();
      offLayout.dispose();
    };
  }, [desktop, dock, choose]);

  useEffect(() => {
    if (desktop) void load(folder);
  }, [desktop, folder, load]);

  const refresh = () => {
    const now = choose();
    // The same folder again: the effect above does not run, so ask here.
    if (now === folder) void load(now);
  };

  const openEntry = (path: string) => {
    if (!view || !folder) return;
    setOpenError(null);
    openFileViewer(dock as unknown as DockLike, panelId, { path: entryPath(view, folder, path) }, view.root ?? folder).catch((e: unknown) =>
      setOpenError(e instanceof Error ? e.message : String(e)),
    );
  };

  return (
    <div className="zk-files" data-testid="files-panel">
      <header className="zk-row">
        <strong>{t("files_title")}</strong>
        {loading ? <span className="zk-spinner" aria-hidden="true" /> : null}
        <button type="button" data-testid="files-refresh" onClick={refresh} disabled={!desktop}>
          {t("files_refresh")}
        </button>
      </header>
      {!desktop ? null : !folder ? (
        <p className="zk-muted">{t("files_no_project")}</p>
      ) : (
        <>
          <p className="zk-muted zk-files-folder" data-testid="files-project" title={folder}>
            {folder}
          </p>
          {view && view.ok ? (
            <>
              <section data-testid="git-working">
                <h4>
                  {t("files_working_tree")}
                  {view.branch ? ` · ${view.branch}` : ""}
                </h4>
                <ul>
                  {view.working.map((w) => (
                    <li key={`${w.status}:${w.path}`} data-testid="git-entry" data-status={w.status}>
                      <span className={`zk-git-letter ${LETTER_CLASS[w.status]}`}>{w.status}</span>{" "}
                      <button type="button" className="zk-link" onClick={() => openEntry(w.path)}>
                        {w.path}
                      </button>
                      {w.added !== null ? <span className="zk-git-added"> +{w.added}</span> : null}
                      {w.deleted !== null ? <span className="zk-git-deleted"> -{w.deleted}</span> : null}
                    </li>
                  ))}
                </ul>
              </section>
              <section data-testid="git-commits">
                <h4>{t("files_recent_commits")}</h4>
                <ul>
                  {view.commits.map((c) => (
                    <li key={c.sha} data-testid="git-commit">
                      <code>{c.sha.slice(0, 7)}</code> {c.subject} <span className="zk-muted">{commitAge(c.ts)}</span>
                    </li>
                  ))}
                </ul>
              </section>
            </>
          ) : view ? (
            <p className="zk-muted" data-testid="files-no-git">
              {t("files_no_git")}
            </p>
          ) : null}
          {openError ? <p role="alert">{openError}</p> : null}
        </>
      )}
    </div>
  );
}
