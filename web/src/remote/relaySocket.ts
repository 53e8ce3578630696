/** The relay connection's address, timings and limits, what it needs of a WebSocket, and the checks of what comes over it. */

export const MAC_NAME = "Zeb Korvane";
export const FIRST_DELAY_MS = 1_000;
export const MAX_DELAY_MS = 60_000;
export const HEARTBEAT_MS = 25_000;
export const ECHO_TIMEOUT_MS = 10_000;
export const MAX_ENVELOPE = 500_000;
export const LOG_REPEAT_MS = 60_000;
export const TAB_PUSH_DELAY_MS = 500;
export const SNAPSHOT_POLL_MS = 10_000;
export const SNAPSHOT_STALE_MS = 8_000;
export const HIDDEN_ACCOUNTS_MS = 600_000;

/** What the client needs of a WebSocket (the browser's one fits). */
export interface SocketLike {
  readonly readyState: number;
  readonly bufferedAmount: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code?: number; reason?: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(text: string): void;
  close(): void;
}

export const OPEN = 1;

export type CommandResult = { ok: true; result: unknown } | { ok: false; error: string };

const MAX_ID = 64;

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function errText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

export const cut = (text: string, n: number) => Array.from(text).slice(0, n).join("");
export const validId = (v: unknown): v is string => typeof v === "string" && v.length > 0 && v.length <= MAX_ID;

export function relayUrl(origin: string): string {
  const base = origin.replace(/\/+$/, "");
  return `${base.replace(/^http(s?):\/\//i, (_m, s: string) => `ws${s}://`)}/ws/remote`;
}

/** A timer running `every` each `ms` from a call with true until a call with false. */
export function intervalWhile(every: () => void, ms: number): (on: boolean) => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  return (on) => {
    if (on && timer === null) timer = setInterval(every, ms);
    else if (!on && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}
