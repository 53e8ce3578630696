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

// Whether a paired phone is online now; the keep-awake logic follows it.
let online = false;
const onlineListeners = new Set<() => void>();

export function setPhoneOnline(on: boolean): void {
  if (online === on) return;
  online = on;
  for (const listener of [...onlineListeners]) listener();
}

export function phoneOnline(): boolean {
  return online;
}

export function watchPhoneOnline(listener: () => void): () => void {
  onlineListeners.add(listener);
  return () => onlineListeners.delete(listener);
}
