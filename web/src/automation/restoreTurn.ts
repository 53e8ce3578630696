/** Panels waiting for their restore slot; sends to them are refused until it comes. */
const waiting = new Set<string>();

export function isWaitingForRestoreTurn(panelId: string): boolean {
  return waiting.has(panelId);
}

export function setWaitingForRestoreTurn(panelId: string, flag: boolean): void {
  if (flag) waiting.add(panelId);
  else waiting.delete(panelId);
}
