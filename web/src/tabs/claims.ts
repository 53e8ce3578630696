import type { ForegroundAgent } from "./types";

/*
 * The claims by which restored tabs find their saved session: the back end
 * hands them out once after a restart, a panel takes its own, and a copy
 * stays in local storage so a reload resumes too. A panel that asked before
 * its claim came gets it back as late. Part of the tab store; like its other
 * members these are plain functions that need no `this`.
 */

const CLAIMS_KEY = "zeb_term_claims";

function localStore(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function createClaimStore() {
  const claims = new Map<string, ForegroundAgent>();
  const askedWithoutClaim = new Set<string>();
  let gate: Promise<void> = Promise.resolve();
  let releaseGate: (() => void) | null = null;

  function readStoredClaims(): Record<string, ForegroundAgent> {
    try {
      const text = localStore()?.getItem(CLAIMS_KEY);
      if (!text) return {};
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
      return parsed as Record<string, ForegroundAgent>;
    } catch {
      return {};
    }
  }

  function writeStoredClaims(all: Record<string, ForegroundAgent>): void {
    try {
      const ls = localStore();
      if (!ls) return;
      if (Object.keys(all).length === 0) ls.removeItem(CLAIMS_KEY);
      else ls.setItem(CLAIMS_KEY, JSON.stringify(all));
    } catch {
      // Claims are a convenience; a failed write only loses the resume.
    }
  }

  const methods = {
    openClaimGate(ms = 2000): void {
      releaseGate?.();
      gate = new Promise<void>((resolve) => {
        const timer = setTimeout(() => finish(), ms);
        const finish = () => {
          clearTimeout(timer);
          if (releaseGate === finish) releaseGate = null;
          resolve();
        };
        releaseGate = finish;
      });
    },
    claimGate: (): Promise<void> => gate,
    readStoredClaims,

    deleteStoredClaim(panelId: string): void {
      const all = readStoredClaims();
      if (!(panelId in all)) return;
      delete all[panelId];
      writeStoredClaims(all);
    },

    pruneStoredClaims(keep: ReadonlySet<string>): void {
      const all = readStoredClaims();
      let removed = false;
      for (const id of Object.keys(all)) {
        if (!keep.has(id)) {
          delete all[id];
          removed = true;
        }
      }
      if (removed) writeStoredClaims(all);
    },

    /** Hands out the restored sessions; those whose panel already gave up come back as late. */
    putClaims(entries: Record<string, ForegroundAgent>): Record<string, ForegroundAgent> {
      const late: Record<string, ForegroundAgent> = {};
      const stored = readStoredClaims();
      for (const [panelId, record] of Object.entries(entries)) {
        if (askedWithoutClaim.has(panelId)) {
          askedWithoutClaim.delete(panelId);
          late[panelId] = record;
          continue;
        }
        claims.set(panelId, record);
        stored[panelId] = record;
      }
      writeStoredClaims(stored);
      releaseGate?.();
      return late;
    },

    putClaim(panelId: string, record: ForegroundAgent): void {
      claims.set(panelId, record);
      const stored = readStoredClaims();
      stored[panelId] = record;
      writeStoredClaims(stored);
    },

    takeClaim(panelId: string): ForegroundAgent | null {
      const record = claims.get(panelId);
      if (record === undefined) {
        askedWithoutClaim.add(panelId);
        return null;
      }
      claims.delete(panelId);
      return record;
    },
  };

  function reset(): void {
    claims.clear();
    askedWithoutClaim.clear();
    gate = Promise.resolve();
    releaseGate = null;
  }

  return { methods, reset };
}
