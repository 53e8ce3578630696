import { AUTH_DEGRADED_EVENT, emitAuthUpdate } from "./config";
import { clearToken } from "./token";
import { requestTokenRefresh } from "./tokenListener";

// One module-wide record of 401 answers, shared by every request, so that a
// burst of failing requests leads to one recovery and one sign-out at most.

/** A run of 401s restarts when the previous one lies further back than this. */
export const FAILURE_RUN_GAP_MS = 120_000;
/** A run of 401s lasting this long signs the user out. */
export const FAILURE_RUN_LIMIT_MS = 600_000;

let firstFailureAt: number | null = null;
let lastFailureAt: number | null = null;
let degraded = false;
let refreshInFlight: Promise<string | null> | null = null;

function setDegraded(value: boolean): void {
  if (degraded === value) return;
  degraded = value;
  window.dispatchEvent(new Event(AUTH_DEGRADED_EVENT));
}

export function isAuthDegraded(): boolean {
  return degraded;
}

export function clearAuthDegraded(): void {
  firstFailureAt = null;
  lastFailureAt = null;
  setDegraded(false);
}

/** Records a 401; true when the run has lasted long enough to sign the user out. */
export function noteAuthFailure(now: number = Date.now()): boolean {
  if (firstFailureAt === null || lastFailureAt === null || now - lastFailureAt > FAILURE_RUN_GAP_MS) {
    firstFailureAt = now;
  }
  lastFailureAt = now;
  if (now - firstFailureAt >= FAILURE_RUN_LIMIT_MS) return true;
  setDegraded(true);
  return false;
}

export function logoutService(): void {
  clearToken();
  firstFailureAt = null;
  lastFailureAt = null;
  setDegraded(false);
  emitAuthUpdate();
}

export type RefreshClaim =
  | { role: "leader"; settle: (token: string | null) => void }
  | { role: "waiter"; wait: Promise<string | null> }
  | { role: "none" };

/** Decides a request's part in the shared recovery from an unexplained 401. */
export function claimRefresh(): RefreshClaim {
  if (refreshInFlight) return { role: "waiter", wait: refreshInFlight };
  if (degraded) return { role: "none" };
  let resolve: (token: string | null) => void = () => {};
  const promise = new Promise<string | null>((r) => {
    resolve = r;
  });
  refreshInFlight = promise;
  return {
    role: "leader",
    settle: (token) => {
      if (refreshInFlight === promise) refreshInFlight = null;
      resolve(token);
    },
  };
}

/** A fresh token from the embedding page, or sign-out and null. */
export async function refreshOrLogout(): Promise<string | null> {
  const token = await requestTokenRefresh();
  if (token) return token;
  logoutService();
  return null;
}

export function isRevokedOrExpired(detail: string | null): boolean {
  if (!detail) return false;
  const text = detail.trim().toLowerCase();
  if (/\brevoked\b/.test(text)) return true;
  return /\bexpired\b/.test(text) && !/\binvalid\b/.test(text);
}

/** The service's explanation of an error answer, or null. Consumes the body. */
export async function readErrorDetail(response: Response): Promise<string | null> {
  try {
    const text = (await response.text()).trim();
    if (!text.startsWith("{")) return text || null;
    const detail = (JSON.parse(text) as { detail?: unknown } | null)?.detail;
    return typeof detail === "string" && detail.trim() !== "" ? detail.trim() : null;
  } catch {
    return null;
  }
}

/** Test hook: forget every failure and recovery. */
export function resetAuthTrackerForTests(): void {
  firstFailureAt = null;
  lastFailureAt = null;
  degraded = false;
  refreshInFlight = null;
}
