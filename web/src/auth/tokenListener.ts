import { DEV_EMBEDDER_ORIGINS, WORKS_ORIGIN, emitAuthUpdate, isDevelopmentBuild } from "./config";
import { setToken } from "./token";

// Tokens handed over from outside the sign-in flow: by the page that embeds
// this front end in a frame, and (in development builds) through the address.

let installed = false;
let pendingRefresh: Promise<string | null> | null = null;
let answerRefresh: ((token: string | null) => void) | null = null;

function trustedOrigins(): string[] {
  return isDevelopmentBuild() ? [WORKS_ORIGIN, ...DEV_EMBEDDER_ORIGINS] : [WORKS_ORIGIN];
}

function takeTokenFromAddress(): void {
  const url = new URL(window.location.href);
  if (!url.searchParams.has("token")) return;
  const token = url.searchParams.get("token");
  url.searchParams.delete("token");
  // Dropped from the address in every build so it does not linger in history;
  // only a development build signs in with it.
  if (token && isDevelopmentBuild()) setToken(token);
  const query = url.searchParams.toString();
  window.history.replaceState(window.history.state, "", `${url.pathname}${query ? `?${query}` : ""}${url.hash}`);
}

function onMessage(event: MessageEvent): void {
  if (!trustedOrigins().includes(event.origin)) return;
  const data: unknown = event.data;
  if (typeof data !== "object" || data === null) return;
  const { type, token } = data as { type?: unknown; token?: unknown };
  if (type !== "ZEB_AUTH" || typeof token !== "string" || token === "") return;
  setToken(token);
  answerRefresh?.(token);
  emitAuthUpdate();
}

/** Starts accepting handed-over tokens. Later calls do nothing. */
export function initTokenListener(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  try {
    takeTokenFromAddress();
  } catch {
    // A malformed address must not stop the message listener.
  }
  window.addEventListener("message", onMessage);
}

/**
 * Asks the embedding page for a fresh token. Resolves to null at once when
 * the page is not in a frame, or when no token arrives within the limit.
 * Concurrent callers share one request.
 */
export function requestTokenRefresh(timeLimitMs = 5000): Promise<string | null> {
  if (typeof window === "undefined" || window.parent === window) return Promise.resolve(null);
  if (pendingRefresh) return pendingRefresh;
  initTokenListener();
  let settle: (token: string | null) => void = () => {};
  const promise = new Promise<string | null>((resolve) => {
    settle = resolve;
  });
  const finish = (token: string | null) => {
    clearTimeout(timer);
    if (pendingRefresh === promise) {
      pendingRefresh = null;
      answerRefresh = null;
    }
    settle(token);
  };
  pendingRefresh = promise;
  answerRefresh = finish;
  const timer = setTimeout(() => finish(null), timeLimitMs);
  try {
    window.parent.postMessage({ type: "ZEB_AUTH_REFRESH" }, WORKS_ORIGIN);
  } catch {
    finish(null);
  }
  return promise;
}

/** Test hook: behave as a freshly loaded page. */
export function resetTokenListenerForTests(): void {
  if (installed) window.removeEventListener("message", onMessage);
  installed = false;
  pendingRefresh = null;
  answerRefresh = null;
}
