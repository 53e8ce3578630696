// Editors with unsaved input register a guard; actions that would throw the
// input away ask every active guard of their scope first.

export interface UnsavedGuard {
  scope: string;
  key: string;
  /** Asks the user; true lets the action go ahead (and discards the input). */
  confirm: () => boolean | Promise<boolean>;
}

const guards = new Map<string, UnsavedGuard>();

export function registerUnsavedGuard(guard: UnsavedGuard): () => void {
  guards.set(guard.key, guard);
  return () => {
    if (guards.get(guard.key) === guard) guards.delete(guard.key);
  };
}

/** True when every guard of the scope (or every guard, without one) agrees; the first refusal stops. */
export async function confirmUnsaved(scope?: string): Promise<boolean> {
  for (const guard of [...guards.values()]) {
    if (scope !== undefined && guard.scope !== scope) continue;
    if (!(await guard.confirm())) return false;
  }
  return true;
}

export function hasUnsaved(): boolean {
  return guards.size > 0;
}
