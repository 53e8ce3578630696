/**
 * Turns Claude's remote control off and on again in one tab by typing its
 * slash command and answering its menu, so that a phone reconnects to a
 * fresh session. Each wait polls the screen and the agent every 300 ms.
 */
import { lastLines } from "@/terminal/screen";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";

export interface RefreshCounters {
  reconnected: number;
  connected: number;
  "skipped-busy": number;
  "unsupported-auth": number;
  "not-claude": number;
  failed: number;
}

export type RefreshOutcome = keyof RefreshCounters;

export interface RefreshDeps {
  refresh(handle: TabHandle): Promise<ForegroundAgent | null>;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export const POLL_MS = 300;
/** Rows of an unfilled screen below its last text, read on top of what is asked. */
const SPARE_ROWS = 200;
const DISCONNECT_TEXT = "Disconnect this session";
const ENABLE_LINE = /❯\s*1\.\s*Enable Remote Control/g;
const ESC = "\x1b";
const UP = "\x1b[A";

/** The last `lines` lines of the tab's text, blank rows below the cursor left out. */
function screen(handle: TabHandle, lines: number): string {
  let text = "";
  try {
    text = handle.screenText?.(lines + SPARE_ROWS) ?? "";
  } catch {
    text = "";
  }
  return lastLines(text, lines).join("\n");
}

function tail(text: string, lines: number): string {
  return text.split("\n").slice(-lines).join("\n");
}

function countText(text: string, needle: string): number {
  return text.split(needle).length - 1;
}

function countEnable(text: string): number {
  return (text.match(ENABLE_LINE) ?? []).length;
}

/** The session name as "/rename" takes it: one line of at most 80 characters. */
export function cleanName(name: string): string {
  const spaced = name.replace(/[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u2028\u2029\u2060\ufeff]/g, " ");
  return [...spaced.replace(/\s+/g, " ").trim()].slice(0, 80).join("");
}

async function waitFor(deps: RefreshDeps, limitMs: number, check: () => Promise<boolean>): Promise<boolean> {
  const start = deps.now();
  for (;;) {
    if (await check()) return true;
    if (deps.now() - start >= limitMs) return false;
    await deps.sleep(POLL_MS);
  }
}

function write(handle: TabHandle, text: string): void {
  handle.write?.(text);
}

async function typeCommand(handle: TabHandle, deps: RefreshDeps, command: string): Promise<void> {
  write(handle, command);
  await deps.sleep(400);
  write(handle, "\r");
}

export async function refreshRemoteControlTab(handle: TabHandle, deps: RefreshDeps): Promise<RefreshOutcome> {
  const agent = await deps.refresh(handle);
  if (agent?.kind !== "claude") return "not-claude";
  if (typeof agent.configDir === "string" && /\/\.claude-company-worker\/?$/.test(agent.configDir)) return "unsupported-auth";
  if (agent.status !== "idle" || handle.userDraft?.()) return "skipped-busy";
  const wasOn = agent.bridged === true;
  const remoteIs = async (on: boolean) => ((await deps.refresh(handle))?.bridged === true) === on;

  if (wasOn) {
    const before = countText(screen(handle, 400), DISCONNECT_TEXT);
    await typeCommand(handle, deps, "/remote-control");
    const menu = await waitFor(deps, 5000, async () => {
      const text = screen(handle, 400);
      return countText(text, DISCONNECT_TEXT) > before && tail(text, 25).includes(DISCONNECT_TEXT);
    });
    if (!menu) {
      write(handle, ESC);
      return "failed";
    }
    write(handle, UP);
    await deps.sleep(250);
    write(handle, UP);
    await deps.sleep(250);
    write(handle, "\r");
    if (!(await waitFor(deps, 10000, () => remoteIs(false)))) return "failed";
  }

  const enableBefore = countEnable(screen(handle, 400));
  await typeCommand(handle, deps, "/remote-control");
  let answered = false;
  const on = await waitFor(deps, 15000, async () => {
    if (!answered) {
      const text = screen(handle, 400);
      if (countEnable(text) > enableBefore && countEnable(tail(text, 25)) > 0) {
        answered = true;
        write(handle, "\r");
      }
    }
    return remoteIs(true);
  });
  if (!on) return "failed";

  const name = agent.name ? cleanName(agent.name) : "";
  if (name !== "") {
    const now = await deps.refresh(handle);
    if (now?.status === "idle") await typeCommand(handle, deps, `/rename ${name}`);
  }
  return wasOn ? "reconnected" : "connected";
}
