"use client";

import { useCallback, useEffect, useState } from "react";
import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { useI18n } from "@/i18n/useI18n";

interface GitStatusReply {
  ok?: boolean;
  branch?: string | null;
  working?: Array<{ status: string; path: string; added?: number | null; deleted?: number | null }>;
  commits?: Array<{ sha: string; subject: string; ts: number }>;
}

const STATUS_CLASS: Record<string, string> = { M: "zk-git-m", A: "zk-git-a", D: "zk-git-d", R: "zk-git-r", "??": "zk-git-u" };

function since(ts: number, now = Date.now()): string {
  const s = Math.max(0, Math.floor(now / 1000 - ts));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

/** The git part of the changed-files card for the chosen project folder. */
export function GitStatusSection({
  path,
  onOpenFile,
  changedFiles = 0,
}: {
  path: string | null;
  onOpenFile?: (file: string) => void;
  changedFiles?: number;
}) {
  const { t } = useI18n();
  const [reply, setReply] = useState<GitStatusReply | null>(null);
  const [failed, setFailed] = useState(false);

  const refresh = useCallback(async () => {
    if (!path || !isDesktopShell()) return;
    const answer = await invokeDesktop<GitStatusReply>("git_status", { path });
    setReply(answer);
    setFailed(!answer || answer.ok !== true);
  }, [path]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  if (!path || !isDesktopShell()) return null;
  return (
    <section data-testid="git-status">
      <button type="button" onClick={() => void refresh()}>
        {t("files_refresh")}
      </button>
      {reply?.ok ? (
        <>
          <h4>
            {t("files_working_tree")}
            {reply.branch ? ` · ${reply.branch}` : ""}
          </h4>
          <ul>
            {(reply.working ?? []).map((w) => (
              <li key={w.path}>
                <span className={STATUS_CLASS[w.status] ?? "zk-muted"}>{w.status}</span>{" "}
                <a href="#" onClick={(e) => (e.preventDefault(), onOpenFile?.(w.path))}>
                  {w.path}
                </a>
                {w.added != null ? ` +${w.added}` : ""}
                {w.deleted != null ? ` -${w.deleted}` : ""}
              </li>
            ))}
          </ul>
          <h4>{t("files_recent_commits")}</h4>
          <ul>
            {(reply.commits ?? []).map((c) => (
              <li key={c.sha}>
                <code>{c.sha.slice(0, 7)}</code> {c.subject} <span className="zk-muted">{since(c.ts)}</span>
              </li>
            ))}
          </ul>
        </>
      ) : failed && changedFiles === 0 ? (
        <p className="zk-muted">{t("files_no_git")}</p>
      ) : null}
    </section>
  );
}
