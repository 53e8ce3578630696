import { findFilePaths } from "./filePaths";
import type { ForegroundAgent, TabActivity } from "@/tabs/types";

export type TabCardState = "error" | "ask" | "queue" | "work" | "done" | "rest";

export interface TabEntry {
  panelId: string;
  agent?: ForegroundAgent | null;
  exited?: boolean;
  failed?: boolean;
  delegated?: { kind: string; state: string };
}

type Activity = Pick<TabActivity, "state" | "detail" | "done"> | null | undefined;

export function isBackgroundBusy(tab: TabEntry, activity: Activity): boolean {
  if (activity?.state === "background") return true;
  const a = tab.agent;
  return a?.status === "busy" && (a.busyCause === "shell" || a.busyCause === "background");
}

export function tabCardState(tab: TabEntry, activity: Activity, forceError = false): TabCardState {
  const status = tab.agent?.status;
  const job = tab.delegated?.state;
  if (forceError || tab.exited || tab.failed || status === "error" || status === "exited" || job === "failed" || job === "error" || job === "cancelled") {
    return "error";
  }
  if (status === "waiting" || activity?.state === "waiting") return "ask";
  if (activity?.state === "queued" || tab.agent?.busyCause === "heavy" || status === "queued" || job === "queued") return "queue";
  if (job === "running" || (!isBackgroundBusy(tab, activity) && (status === "busy" || activity?.state === "busy"))) return "work";
  if (activity?.done || job === "done") return "done";
  return "rest";
}

const MCP_TOOL = /^mcp__[^_]+(?:_[^_]+)*?__(.+)$/;

export function shortToolName(name: string): string {
  const trimmed = name.trim();
  const m = MCP_TOOL.exec(trimmed);
  return m ? m[1] : trimmed;
}

export function shortenPaths(text: string, paths: readonly string[]): string {
  let out = text;
  for (const path of paths) {
    if (!path) continue;
    const last = path.slice(path.lastIndexOf("/") + 1);
    out = out.split(path).join(last);
  }
  return out;
}

const MEDIA = /\.(?:png|jpe?g|gif|webp|heic|svg|mp4|mov|m4v|webm)$/i;

export function recentMediaPaths(entries: ReadonlyArray<{ text?: string | null }>): string[] {
  const out: string[] = [];
  for (let i = entries.length - 1; i >= 0 && out.length < 6; i -= 1) {
    const text = (entries[i].text ?? "").replace(/`(\/[^`\r\n]*)`/g, '"$1"');
    for (const found of findFilePaths(text)) {
      const p = found.path;
      if (!p.startsWith("/") || p.startsWith("//") || !MEDIA.test(p) || out.includes(p)) continue;
      out.push(p);
      if (out.length >= 6) break;
    }
  }
  return out;
}
