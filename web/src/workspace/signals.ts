// Small page-wide signals that the workspace and the terminal panels raise
// and the update clients read: whether restored tabs are still being handed
// their sessions, and whether tabs are still opening.

let restoreUntil = 0;
let openingCount = 0;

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

/** The terminal panels' opening queue: one begin and one end per opening tab. */
export function openingBegan(): void {
  openingCount += 1;
}

export function openingEnded(): void {
  openingCount = Math.max(0, openingCount - 1);
}

export function openingBusy(): boolean {
  return openingCount > 0;
}

export function resetSignalsForTests(): void {
  restoreUntil = 0;
  openingCount = 0;
}
