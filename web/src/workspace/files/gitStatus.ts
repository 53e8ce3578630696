import { t, tf } from "@/i18n";

/*
 * What the changed-files card reads of the daemon's git-status reply, checked
 * member by member: a reply of another shape, or none at all, is a failure.
 */

export type GitStatusLetter = "M" | "A" | "D" | "R" | "??";

export interface GitWorkingEntry {
  status: GitStatusLetter;
  path: string;
  added: number | null;
  deleted: number | null;
}

export interface GitCommit {
  sha: string;
  subject: string;
  ts: number;
}

export interface GitStatusView {
  ok: boolean;
  branch: string | null;
  /** The repository's top folder, which the entries' paths are relative to. */
  root: string | null;
  working: GitWorkingEntry[];
  commits: GitCommit[];
}

const LETTERS: readonly string[] = ["M", "A", "D", "R", "??"];
const FAILED: GitStatusView = { ok: false, branch: null, root: null, working: [], commits: [] };

const count = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null);
const record = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export function readGitStatus(reply: unknown): GitStatusView {
  const r = record(reply);
  if (!r || r.ok !== true) return FAILED;
  const working: GitWorkingEntry[] = [];
  for (const item of Array.isArray(r.working) ? r.working : []) {
    const w = record(item);
    if (!w || typeof w.status !== "string" || !LETTERS.includes(w.status) || typeof w.path !== "string" || w.path === "") continue;
    working.push({ status: w.status as GitStatusLetter, path: w.path, added: count(w.added), deleted: count(w.deleted) });
  }
  const commits: GitCommit[] = [];
  for (const item of Array.isArray(r.commits) ? r.commits : []) {
    const c = record(item);
    if (!c || typeof c.sha !== "string" || c.sha === "" || typeof c.subject !== "string" || count(c.ts) === null) continue;
    commits.push({ sha: c.sha, subject: c.subject, ts: c.ts as number });
  }
  return {
    ok: true,
    branch: typeof r.branch === "string" && r.branch !== "" ? r.branch : null,
    root: typeof r.root === "string" && r.root.startsWith("/") ? r.root : null,
    working,
    commits,
  };
}

/** The colour class of a status letter. */
export const LETTER_CLASS: Record<GitStatusLetter, string> = {
  M: "zk-git-modified",
  A: "zk-git-added",
  D: "zk-git-deleted",
  R: "zk-git-renamed",
  "??": "zk-git-untracked",
};

/** How long ago a commit was made (`ts` in Unix seconds). */
export function commitAge(ts: number, nowMs: number = Date.now()): string {
  const minutes = Math.floor(Math.max(0, nowMs / 1000 - ts) / 60);
  if (minutes < 1) return t("agent_ago_now");
  if (minutes < 60) return tf("agent_ago_minutes", { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return tf("agent_ago_hours", { h: hours, m: minutes % 60 });
  return tf("files_ago_days", { n: Math.floor(hours / 24) });
}

/** The absolute path of an entry: its path below the repository's top folder (else the chosen folder). */
export function entryPath(view: GitStatusView, folder: string, path: string): string {
  const base = (view.root ?? folder).replace(/\/+$/, "");
  return `${base}/${path}`;
}
