// Whether the workspace is still handing queued sessions to restored tabs;
// the hot-update client waits for that before it reloads the page.

let restoreUntil = 0;

/** Restored tabs are being handed their sessions; counts for at most five minutes. */
export function noteRestoreHandOff(now = Date.now()): void {
  restoreUntil = now + 5 * 60_000;
}

export function restoreFinished(): void {
  restoreUntil = 0;
}

export function restoreInProgress(now = Date.now()): boolean {
  return now < restoreUntil;
}

export function resetSignalsForTests(): void {
  restoreUntil = 0;
}
