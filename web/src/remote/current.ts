/**
 * The running relay client of the page, so that the pairing section and the
 * control channel's pair_phone reach the same connection.
 */
export interface RelayHandle {
  ensureConnected: () => void;
}

let current: RelayHandle | null = null;

export function setCurrentRelay(handle: RelayHandle | null): void {
  current = handle;
}

export function currentRelay(): RelayHandle | null {
  return current;
}
