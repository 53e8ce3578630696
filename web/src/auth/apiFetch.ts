import { serviceOrigin } from "@/bridge/service";
import { t } from "@/i18n/translate";
import { getToken, isTokenExpired } from "./token";
import { requestTokenRefresh } from "./tokenListener";
import {
  claimRefresh,
  clearAuthDegraded,
  isRevokedOrExpired,
  logoutService,
  noteAuthFailure,
  readErrorDetail,
  refreshOrLogout,
} from "./tracker";

/** Delays between retries of a request that met an unexplained 401. */
export const RETRY_DELAYS_MS = [1000, 2000, 4000] as const;

export class ApiError extends Error {
  readonly status: number;
  readonly detail: string | null;

  constructor(message: string, status: number, detail: string | null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.detail = detail;
  }
}

export interface ApiFetchOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  signal?: AbortSignal;
  /** The service's origin when it is not the compiled-in one (a test build that moved it). */
  origin?: string;
}

const STATUS_KEYS = new Set([400, 401, 403, 404, 409, 410, 422, 429, 500, 502, 503, 504]);

export function statusMessage(status: number): string {
  return t(STATUS_KEYS.has(status) ? `http_err_${status}` : "http_err_unknown");
}

const STACK_TRACE = /\bTraceback\b|\bat\s+[A-Za-z_$][\w$]*(?:\.[\w$<>]+)+\s*\(|\w*Error:\s|\bException\b/;
const ANY_LETTER = /[\p{Script=Latin}\p{Script=Hangul}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u;
const MACHINE_WORD = /^[A-Za-z][A-Za-z0-9]*(?:[_-][A-Za-z0-9]+)+$/;

/** True for text that reads as a message to a person, not as data, a trace or a code. */
export function isUserFacingText(value: string): boolean {
  const text = value.trim();
  if (text === "" || text.length > 200) return false;
  if (text.startsWith("{") || text.startsWith("[") || text.startsWith("<")) return false;
  if (STACK_TRACE.test(text)) return false;
  if (!ANY_LETTER.test(text)) return false;
  return !MACHINE_WORD.test(text);
}

function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

/** Waits for `promise`, or rejects with an abort error as soon as the signal fires. */
function untilAborted<T>(promise: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return untilAborted(new Promise<void>((resolve) => setTimeout(resolve, ms)), signal);
}

function isAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

/**
 * Calls the hosted service's REST interface under "/api". Resolves to the
 * parsed JSON answer (null for 204 or a non-JSON answer); rejects with an
 * ApiError whose message is fit to show, or with the abort error.
 */
export async function apiFetch<T = unknown>(path: string, options: ApiFetchOptions = {}): Promise<T | null> {
  const { signal } = options;

  const send = async (token: string | null): Promise<Response> => {
    const headers: Record<string, string> = { "Content-Type": "application/json", ...options.headers };
    if (token) headers.Authorization = `Bearer ${token}`;
    try {
      return await fetch(`${options.origin ?? serviceOrigin()}/api${path}`, {
        method: options.method ?? "GET",
        headers,
        body: options.body === undefined ? undefined : JSON.stringify(options.body),
        signal,
      });
    } catch (error) {
      if (isAbort(error)) throw error;
      // No answer at all: status 0 classifies as offline.
      throw new ApiError(t("err_kind_offline"), 0, null);
    }
  };
  const unauthorized = (detail: string | null) => new ApiError("Unauthorized", 401, detail);

  if (isTokenExpired()) {
    const fresh = await refreshOrLogout();
    if (!fresh) throw new ApiError(statusMessage(401), 401, null);
  }

  let response = await send(getToken());

  if (response.status === 401) {
    let detail = await readErrorDetail(response);
    if (isRevokedOrExpired(detail)) {
      const fresh = await refreshOrLogout();
      if (!fresh) throw unauthorized(detail);
      response = await send(fresh);
      if (response.status === 401) {
        detail = await readErrorDetail(response);
        logoutService();
        throw unauthorized(detail);
      }
    } else {
      const claim = claimRefresh();
      if (claim.role === "leader") {
        let good: string | null = null;
        try {
          const retryToken = (await requestTokenRefresh()) ?? getToken();
          for (const delay of RETRY_DELAYS_MS) {
            if (noteAuthFailure()) break;
            await sleep(delay, signal);
            response = await send(retryToken);
            if (response.status !== 401) {
              good = retryToken;
              break;
            }
            detail = await readErrorDetail(response);
            if (isRevokedOrExpired(detail)) {
              logoutService();
              throw unauthorized(detail);
            }
          }
        } finally {
          claim.settle(good);
        }
      } else if (claim.role === "waiter") {
        const token = await untilAborted(claim.wait, signal);
        if (token) {
          response = await send(token);
          if (response.status === 401) detail = await readErrorDetail(response);
        }
      }
    }
    if (response.status === 401) {
      if (isRevokedOrExpired(detail) || noteAuthFailure()) logoutService();
      throw unauthorized(detail);
    }
  }

  if (response.ok) clearAuthDegraded();
  else throw await failure(response);

  const contentType = response.headers.get("content-type") ?? "";
  if (response.status === 204 || !contentType.includes("application/json")) return null;
  const text = await response.text();
  try {
    return JSON.parse(text) as T;
  } catch {
    // Declared JSON but unreadable: a broken answer, not a success.
    throw new ApiError(statusMessage(response.status), response.status, null);
  }
}

async function failure(response: Response): Promise<ApiError> {
  let body = "";
  try {
    body = await response.text();
  } catch {
    body = "";
  }
  let detail: string | null = null;
  if (body.trim().startsWith("{")) {
    try {
      const value = (JSON.parse(body.trim()) as { detail?: unknown } | null)?.detail;
      if (typeof value === "string" && value.trim() !== "") detail = value.trim();
    } catch {
      detail = null;
    }
  }
  let message: string;
  if (detail !== null && isUserFacingText(detail)) message = detail.slice(0, 300);
  else if (isUserFacingText(body)) message = body.trim().slice(0, 300);
  else message = statusMessage(response.status);
  return new ApiError(message, response.status, detail);
}
