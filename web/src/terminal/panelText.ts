import { t } from "@/i18n";
import type { ForegroundAgent } from "@/tabs/types";

/** How the shell of a tab ended: a real exit with its code, or output that stopped with the shell maybe still running. */
export type ShellEnd = { kind: "exited"; code: number } | { kind: "stopped" };

export function shellEndFromEvent(code: unknown): ShellEnd {
  return typeof code === "number" && Number.isFinite(code) ? { kind: "exited", code } : { kind: "stopped" };
}

export function shellEndNotice(end: ShellEnd): string {
  return end.kind === "exited" ? `${t("terminal_exited")} (${end.code})` : t("terminal_output_stopped");
}

/** The tab title: custom, else (automatic titles on) the agent's session name or the cleaned OSC title, else "Terminal". */
export function tabTitle(custom: string | null | undefined, autoTitle: boolean, agent: ForegroundAgent | null, oscTitle: string): string {
  if (custom) return custom;
  if (autoTitle) {
    if (agent?.name) return agent.name;
    const cleaned = oscTitle.replace(/^[^\p{L}\p{N}~/.]+/u, "");
    if (cleaned) return cleaned.length > 40 ? `${cleaned.slice(0, 39)}…` : cleaned;
  }
  return t("terminal_title");
}

/** A working folder reported by OSC 7, or null when it is not a clean absolute path. */
export function folderFromOsc7(data: string): string | null {
  if (!data.toLowerCase().startsWith("file://")) return null;
  let path: string;
  try {
    const rest = data.slice("file://".length);
    const slash = rest.indexOf("/");
    if (slash < 0) return null;
    path = decodeURIComponent(rest.slice(slash));
  } catch {
    return null;
  }
  if (!path.startsWith("/") || /[\0\r\n]/.test(path)) return null;
  return path;
}

/** The exit code in "zeb-job-exit:N" (one to three digits), else null. */
export function jobExitCode(data: string): number | null {
  const m = /^zeb-job-exit:(\d{1,3})$/.exec(data);
  return m ? Number(m[1]) : null;
}

export const DROP_LIMIT_BYTES = 67108864;

/** The name a dropped or pasted file is saved under. */
export function dropName(file: { name: string; type: string }): string {
  if (file.name) return file.name;
  const subtype = (file.type.split("/")[1] ?? "").replace(/[^A-Za-z0-9]/g, "");
  return `pasted.${subtype || "bin"}`;
}

/** Whether a paste carries files rather than text: Finder-style pastes list the files' names as text. */
export function pasteCarriesFiles(files: ReadonlyArray<{ name: string }>, text: string): boolean {
  if (files.length === 0) return false;
  if (text === "") return true;
  const names = new Set(files.map((f) => f.name));
  const lines = text
    .split(/[\r\n]+/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  if (lines.length === 0) return true;
  return lines.every((l) => names.has(l) || names.has(l.slice(l.lastIndexOf("/") + 1)));
}

export const FONT_STEP_KEYS: Record<string, "up" | "down" | "reset"> = {
  "=": "up",
  "+": "up",
  "-": "down",
  _: "down",
  "0": "reset",
};

/** A failure as one line for a notice. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
