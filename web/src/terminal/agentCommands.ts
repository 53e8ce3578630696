import { cdAndRun, shellQuote } from "./shellQuote";
import type { ForegroundAgent } from "@/tabs/types";

/*
 * The command lines typed into a tab to start, resume or attach an agent —
 * the only place that builds them. Always POSIX shell syntax: agents run
 * under the user's login shell.
 */

export const DEFAULT_CLAUDE_EFFORT = "high";

/** 8 to 64 hexadecimal digits and dashes. */
export const SESSION_ID_RULE = /^[0-9a-fA-F-]{8,64}$/;

const KEPT_SWITCHES = new Set(["--dangerously-skip-permissions", "--allow-dangerously-skip-permissions"]);
const KEPT_PAIRS = new Set(["--permission-mode", "--model", "--effort", "--mode"]);
const FLAG_VALUE = /^[A-Za-z0-9._[\]-]{1,64}$/;

/** The flags of an agent's command line that carry over into a resumed one. */
export function filterFlags(flags: readonly string[] | null | undefined): string[] {
  const out: string[] = [];
  const list = flags ?? [];
  for (let i = 0; i < list.length; i += 1) {
    const flag = list[i];
    if (KEPT_SWITCHES.has(flag)) {
      if (!out.includes(flag)) out.push(flag);
    } else if (KEPT_PAIRS.has(flag) && i + 1 < list.length && FLAG_VALUE.test(list[i + 1])) {
      out.push(flag, list[i + 1]);
      i += 1;
    }
  }
  return out;
}

/** Kept flags with their own effort replaced by the default one, last. */
export function claudeFlags(flags: readonly string[] | null | undefined): string[] {
  const kept = filterFlags(flags);
  const at = kept.indexOf("--effort");
  if (at >= 0) kept.splice(at, 2);
  return [...kept, "--effort", DEFAULT_CLAUDE_EFFORT];
}

/** A conversation's model settings for one agent kind. */
export interface ModelProfile {
  model?: string | null;
  effort?: string | null;
}

export const BAD_MODEL_TEXT = "허용되지 않은 모델입니다";
export const BAD_EFFORT_TEXT = "허용되지 않은 추론 강도입니다";
export const CLAUDE_EFFORT_TEXT = "Claude에서 지원하지 않는 추론 강도입니다";

const MODEL_RULE = /^[a-z0-9][a-z0-9.-]{1,63}$/;
const EFFORTS = new Set(["none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"]);
export const CLAUDE_REFUSED_EFFORTS = new Set(["none", "minimal", "ultra"]);

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

/** The profile as command-line arguments for an agent kind, or why it cannot be used. */
export function modelProfileArgs(kind: string, profile: ModelProfile | null | undefined): Checked<string[]> {
  const args: string[] = [];
  if (!profile) return { ok: true, value: args };
  if (profile.model) {
    if (!MODEL_RULE.test(profile.model)) return { ok: false, error: BAD_MODEL_TEXT };
    args.push("--model", profile.model);
  }
  if (profile.effort) {
    if (!EFFORTS.has(profile.effort)) return { ok: false, error: BAD_EFFORT_TEXT };
    if (kind === "claude") {
      if (CLAUDE_REFUSED_EFFORTS.has(profile.effort)) return { ok: false, error: CLAUDE_EFFORT_TEXT };
      args.push("--effort", profile.effort);
    } else {
      args.push("-c", `model_reasoning_effort="${profile.effort}"`);
    }
  }
  return { ok: true, value: args };
}

/** Claude's kept flags with the profile's pairs replacing their own. */
export function claudeFlagsWithProfile(flags: readonly string[] | null | undefined, profile: Checked<string[]>): string[] {
  let out = claudeFlags(flags);
  if (!profile.ok) return out;
  const pairs = profile.value;
  for (let i = 0; i + 1 < pairs.length; i += 2) {
    const at = out.indexOf(pairs[i]);
    if (at >= 0) out = [...out.slice(0, at), ...out.slice(at + 2)];
    out.push(pairs[i], pairs[i + 1]);
  }
  return out;
}

export function sanitiseAgentName(name: string | null | undefined): string {
  const clean = (name ?? "").replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, 60);
  return clean === "" ? "Claude" : clean;
}

export function isCompanyWorkerFolder(path: string | null | undefined): boolean {
  return typeof path === "string" && /[/\\]\.claude-company-worker[/\\]?$/.test(path);
}

const ABSOLUTE_CLEAN = /^\/[^\0\r\n]*$/;

/** The folder prefix, applied only to a plain absolute folder. */
export function inFolder(folder: string | null | undefined, command: string): string {
  return typeof folder === "string" && ABSOLUTE_CLEAN.test(folder) ? cdAndRun(folder, command, "posix") : command;
}

/** Flag values that are not plainly safe words are quoted: a model such as opus[1m] is otherwise a glob (zsh refuses the line). */
function quoteFlagValues(flags: readonly string[]): string[] {
  return flags.map((f) => (f.startsWith("--") || /^[A-Za-z0-9._-]+$/.test(f) ? f : shellQuote(f, "posix")));
}

export function claudeStartCommand(
  name: string | null | undefined,
  flags: readonly string[] | null | undefined,
  account: string | null | undefined,
  prompt?: string | null,
): string {
  const quoted = shellQuote(sanitiseAgentName(name), "posix");
  const kept = quoteFlagValues(claudeFlags(flags))
    .map((f) => `${f} `)
    .join("");
  const remote = isCompanyWorkerFolder(account) ? "" : ` --remote-control ${quoted}`;
  const first = prompt ? ` ${shellQuote(prompt, "posix")}` : "";
  return `claude ${kept}--name ${quoted}${remote}${first}\r`;
}

/** A new agent of `kind` that starts working on `prompt` at once (the prompt is its last word). */
export function startWithPromptCommand(kind: "claude" | "codex" | "agy", prompt: string, name?: string | null): string {
  switch (kind) {
    case "claude":
      return claudeStartCommand(name, null, null, prompt);
    case "codex":
      return `codex --no-daemon --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust ${shellQuote(prompt, "posix")}\r`;
    case "agy":
      return `agy -i ${shellQuote(prompt, "posix")}\r`;
  }
}

/** The command that resumes an agent's session, or null when it cannot be resumed. */
export function resumeCommand(
  agent: ForegroundAgent | null | undefined,
  remoteName?: string | null,
  profile?: ModelProfile | null,
): string | null {
  if (!agent || typeof agent.sessionId !== "string" || !SESSION_ID_RULE.test(agent.sessionId)) return null;
  const id = agent.sessionId;
  const args = modelProfileArgs(agent.kind, profile);
  let command: string;
  switch (agent.kind) {
    case "claude": {
      const flags = quoteFlagValues(claudeFlagsWithProfile(agent.flags, args))
        .map((f) => `${f} `)
        .join("");
      const remote = remoteName ? ` --remote-control ${shellQuote(sanitiseAgentName(remoteName), "posix")}` : "";
      command = `claude ${flags}--resume ${id}${remote}`;
      break;
    }
    case "codex": {
      const extra = args.ok ? args.value.map((a) => ` ${shellQuote(a, "posix")}`).join("") : "";
      command = `codex resume --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust ${id}${extra}`;
      break;
    }
    case "gemini":
      command = `gemini --resume ${id}`;
      break;
    case "agy":
      command = ["agy", "--conversation", id, ...quoteFlagValues(filterFlags(agent.flags))].join(" ");
      break;
    default:
      return null;
  }
  return `${inFolder(agent.cwd, command)}\r`;
}

const ATTACH_ID = /^[A-Za-z0-9][A-Za-z0-9-]{3,63}$/;

export function attachCommand(id: string | null | undefined): string | null {
  return typeof id === "string" && ATTACH_ID.test(id) ? `claude attach ${id}\n` : null;
}

export function renameText(text: string | null | undefined): string | null {
  const clean = (text ?? "")
    .replace(/[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u2028\u2029\ufeff]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 80)
    .trim();
  return clean === "" ? null : clean;
}

export function tokenCountText(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "";
  if (value >= 1000000) return `${(value / 1000000).toFixed(1)}M`;
  if (value >= 1000) return `${Math.round(value / 1000)}k`;
  return String(value);
}

export function isPermissionText(text: string | null | undefined): boolean {
  return /permission|approv|allow|권한|승인/i.test(text ?? "");
}
