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

export function hasUnsaved(scope?: string): boolean {
  if (scope === undefined) return guards.size > 0;
  return [...guards.values()].some((g) => g.scope === scope);
}

// One question at a time per scope: a second request while the guards are
// still asking gets the answer of the first instead of a second dialog.
const asking = new Map<string, Promise<boolean>>();

/**
 * Runs `action` once every active guard of `scope` agreed; answers whether
 * it ran. A guard that fails counts as a refusal.
 */
export function runGuarded(action: () => unknown, scope: string): Promise<boolean> {
  const pending = asking.get(scope);
  if (pending) return pending;
  const answer = (async () => {
    // Yield once so the answer is in the map before any guard runs.
    await Promise.resolve();
    let ok: boolean;
    try {
      ok = await confirmUnsaved(scope);
    } catch {
      ok = false;
    } finally {
      asking.delete(scope);
    }
    if (ok) action();
    return ok;
  })();
  asking.set(scope, answer);
  return answer;
}

export function resetUnsavedGuardsForTests(): void {
  guards.clear();
  asking.clear();
}
