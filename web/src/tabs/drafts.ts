import type { TabHandle } from "./types";

/** A draft counts only while its last keystroke is younger than this. */
export const DRAFT_WINDOW_MS = 600000;
/** How long a send waits for the user's draft to go away. */
export const DRAFT_WAIT_MS = 20000;

export function hasDraft(handle: TabHandle | undefined | null): boolean {
  return handle?.userDraft?.() === true;
}

const PASTE_MARKERS = /\x1b\[20[01]~/g;

/** The length of what the user has typed and not sent, after one chunk of input. */
export function countDraft(previous: number, input: string): number {
  const text = input.replace(PASTE_MARKERS, "");
  // Arrows, function keys and other control sequences leave the draft alone.
  if (text.length > 1 && text.startsWith("\x1b")) return previous;
  let length = previous;
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (ch === "\r" || code === 0x03 || code === 0x15) length = 0;
    else if (code === 0x7f || code === 0x08) length = Math.max(0, length - 1);
    else if (ch === "\n" || code >= 0x20) length += 1;
  }
  return length;
}

export type Sleep = (ms: number) => Promise<void>;

/** Waits until the tab has had no draft for the settle time; false when the limit ran out. */
export async function waitForNoDraft(
  handle: TabHandle,
  sleep: Sleep,
  settleMs = 1500,
  limitMs = Number.POSITIVE_INFINITY,
): Promise<boolean> {
  let slept = 0;
  for (;;) {
    while (hasDraft(handle)) {
      if (slept >= limitMs) return false;
      await sleep(300);
      slept += 300;
    }
    await sleep(settleMs);
    slept += settleMs;
    if (!hasDraft(handle)) return true;
    if (slept >= limitMs) return false;
  }
}
