import type { ForegroundAgent } from "@/tabs/types";

/*
 * Readers of a tab's screen text: what only the screen shows about a Claude
 * session (a dialog, a running turn, a compaction, the unsent input).
 */

export const GHOST_MARKER = "⟪자동 추천·입력 아님⟫";

const SEPARATOR = /^\s*[─━═-]{8,}(?:\s\S.{0,80}?\s[─━═-]{1,4})?\s*$/;
const INTERRUPT_HINT = /^\s*(?:esc|ctrl\+c) to interrupt\s*$/i;
const SPINNER_HINT = /^\s*[·✻✽✶✳✢*∗]\s+\S+…\s*\([^)]*(?:esc|ctrl\+c) to interrupt\b[^)]*\)\s*$/i;
const SPINNER_TIMER = /^\s*[·✻✽✶✳✢*∗]\s+\S+…\s*\(\d/;
const COMPACTING = /^\s*[·✻✽✶✳✢*∗]\s+(?:Compacting conversation|Running Pre-?Compact hooks)…/i;
const FIRST_OPTION = /^\s*[❯>]\s*1\.\s+\S/;
const SECOND_OPTION = /^\s*(?:[❯>]\s*)?2\.\s+\S/;
const DIALOG_WORDS = /do you want|esc to (?:cancel|exit)|enter to (?:confirm|select)|\(esc\)|tab to amend/i;
const PROMPT = /^\s*(?:│\s*)?[❯>](?:\s|$)/;
const SUGGESTION = /^try "/i;
const BACKGROUND_WAIT = /^\s*[·✻✽✶✳✢*∗]\s+Waiting for \d+ background \w+/i;
const BOX_TOP = /^\s*╭/;
const BOX_BOTTOM = /^\s*╰/;

/** The screen's lines without CR and trailing blank lines; the last `k` of them. */
export function lastLines(text: string | null | undefined, k = 16): string[] {
  if (!text) return [];
  const lines = text.replace(/\r/g, "").split("\n");
  while (lines.length > 0 && lines[lines.length - 1].trim() === "") lines.pop();
  return lines.slice(Math.max(0, lines.length - k));
}

function lastIndex(lines: readonly string[], test: (line: string) => boolean): number {
  for (let i = lines.length - 1; i >= 0; i -= 1) if (test(lines[i])) return i;
  return -1;
}

const isPrompt = (line: string) => PROMPT.test(line);

function isWorking(lines: readonly string[]): boolean {
  const p = lastIndex(lines, isPrompt);
  const s = lastIndex(lines, (l) => SEPARATOR.test(l) || BOX_BOTTOM.test(l));
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if ((SPINNER_TIMER.test(line) || SPINNER_HINT.test(line) || COMPACTING.test(line)) && (p === -1 || i < p)) return true;
  }
  for (let i = Math.max(0, lines.length - 3); i < lines.length; i += 1) {
    if (INTERRUPT_HINT.test(lines[i]) && i > p && (s === -1 || i > s)) return true;
  }
  return false;
}

export type ClaudeScreenState = "dialog" | "working" | "ready" | "unknown";

export function claudeScreenState(text: string | null | undefined): ClaudeScreenState {
  if (!text || text.trim() === "") return "unknown";
  const lines = lastLines(text);
  if (lines.some((l) => FIRST_OPTION.test(l)) && lines.some((l) => SECOND_OPTION.test(l)) && lines.some((l) => DIALOG_WORDS.test(l))) {
    return "dialog";
  }
  if (isWorking(lines)) return "working";
  return lines.some(isPrompt) ? "ready" : "unknown";
}

export function adjustAgentForScreen(agent: ForegroundAgent, text: string | null | undefined): ForegroundAgent {
  if (agent.kind !== "claude") return agent;
  const lines = lastLines(text);
  const p = lastIndex(lines, isPrompt);
  const compacting = lines.some((l, i) => COMPACTING.test(l) && (p === -1 || i < p));
  if (compacting) return agent.compacting ? agent : { ...agent, compacting: true };
  if (agent.status === "busy" && agent.busyCause === "turn") {
    const wide = lastLines(text, 48);
    const w = lastIndex(wide, (l) => BACKGROUND_WAIT.test(l));
    if (w >= 0) {
      const after = wide.slice(w + 1);
      if (!isWorking(after) && after.some(isPrompt)) return { ...agent, busyCause: "background" };
    }
  }
  return agent;
}

/** The text typed into the agent's input box; "" when it is empty, null when there is no box. */
export function promptInputText(text: string | null | undefined): string | null {
  if (text === null || text === undefined) return null;
  const lines = lastLines(text, Number.MAX_SAFE_INTEGER);
  const separators: number[] = [];
  lines.forEach((l, i) => {
    if (SEPARATOR.test(l)) separators.push(i);
  });
  const top = lastIndex(lines, (l) => BOX_TOP.test(l));
  const bottom = lastIndex(lines, (l) => BOX_BOTTOM.test(l));
  const o = separators.length > 0 ? separators[separators.length - 1] : -1;
  const l = Math.max(o, bottom);
  for (let i = l + 1; i < lines.length; i += 1) if (isPrompt(lines[i])) return null;
  let content: string[] | null = null;
  if (bottom > o) {
    if (top >= 0 && top < bottom) content = lines.slice(top + 1, bottom);
  } else if (separators.length >= 2) {
    content = lines.slice(separators[separators.length - 2] + 1, o);
  }
  if (!content) return null;
  const firstText = content.find((c) => c.trim() !== "");
  if (firstText === undefined || !isPrompt(firstText)) return null;
  const parts = content
    .map((c) =>
      c
        .replace(/^\s*│/, "")
        .replace(/│\s*$/, "")
        .replace(/^\s*[❯>]\s?/, "")
        .trim(),
    )
    .filter((c) => c !== "");
  const joined = parts.join(" ").replace(/\s+/g, " ");
  if (SUGGESTION.test(joined) || joined.startsWith(GHOST_MARKER)) return "";
  return joined;
}

export function isAgentResponding(agent: ForegroundAgent | null | undefined, text: string | null | undefined): boolean | null {
  if (!agent) return null;
  if (agent.kind === "claude") {
    const state = claudeScreenState(text);
    if (state === "working") return true;
    if (state === "dialog" || state === "ready") return false;
  }
  if (agent.status === "waiting" || agent.status === "idle") return false;
  if (agent.status === "busy") return !["shell", "background", "heavy"].includes(agent.busyCause ?? "");
  return null;
}

/** What the ghost-suggestion reader needs of one cell of the terminal view. */
export interface ScreenCell {
  chars: string;
  dim?: boolean;
  /** "default", "palette" (with `color` the index) or "rgb" (with `color` 0xRRGGBB). */
  fgMode: "default" | "palette" | "rgb";
  color?: number;
}

function greyedOut(cell: ScreenCell): boolean {
  if (cell.dim) return true;
  if (cell.fgMode === "palette") return cell.color === 8 || (cell.color !== undefined && cell.color >= 232 && cell.color <= 255);
  if (cell.fgMode === "rgb" && cell.color !== undefined) {
    const r = (cell.color >> 16) & 0xff;
    const g = (cell.color >> 8) & 0xff;
    const b = cell.color & 0xff;
    return Math.max(r, g, b) - Math.min(r, g, b) <= 16 && r > 40 && r < 215;
  }
  return false;
}

const GHOST_ROW = /^(\s*(?:│\s*)?[❯>]\s)(.*\S)/;

/** Marks a prompt row whose text is a greyed-out suggestion, so no reader takes it for input. */
export function markGhostSuggestion(row: string, cellAt: (column: number) => ScreenCell | undefined | null): string {
  const m = GHOST_ROW.exec(row);
  if (!m || SUGGESTION.test(m[2])) return row;
  // The marker part is made of one-cell characters, so its length is its width.
  let column = m[1].length;
  let seen = false;
  for (;;) {
    const cell = cellAt(column);
    if (!cell) break;
    column += 1;
    if (cell.chars === "│") break;
    if (cell.chars === "" || cell.chars.trim() === "") continue;
    if (!greyedOut(cell)) return row;
    seen = true;
  }
  return seen ? `${m[1]}${GHOST_MARKER} ${m[2]}` : row;
}
