import { t } from "@/i18n/translate";

export type ErrorKind = "offline" | "timeout" | "permission" | "notFound" | "server" | "unknown";

export interface ErrorDescription {
  kind: ErrorKind;
  title: string;
  hint: string;
  detail: string;
  status: number | null;
}

const MAX_ERROR_TEXT = 600;

const NETWORK_WORDS =
  /failed to fetch|networkerror|network request failed|load failed|err_internet_disconnected|err_network|econnrefused|econnreset|enotfound|connection refused|not connected|disconnected|연결이 끊|연결되지 않|오프라인|offline/i;
const TIMEOUT_WORDS = /timed? ?out|deadline|시간 초과|시간이 초과|응답이 없/i;
const PERMISSION_WORDS = /permission|forbidden|unauthori[sz]ed|not allowed|denied|권한|인증|로그인이 필요/i;
const NOT_FOUND_WORDS = /not found|no such|does not exist|enoent|찾을 수 없|없는 항목|존재하지 않/i;

function isErrorLike(value: unknown): value is { name?: unknown; message: string; stack?: unknown } {
  if (value instanceof Error) return true;
  return typeof value === "object" && value !== null && typeof (value as { message?: unknown }).message === "string"
    && typeof (value as { name?: unknown }).name === "string";
}

/** The raw text of any thrown value, class name included: for logs and error reports. */
export function errorLogText(error: unknown): string {
  let text: string;
  if (isErrorLike(error)) {
    const name = typeof error.name === "string" ? error.name : "";
    text = name && name !== "Error" ? `${name}: ${error.message}` : error.message;
  } else {
    text = plainText(error);
  }
  return text.slice(0, MAX_ERROR_TEXT);
}

function plainText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error === null || error === undefined) return "";
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// "Error: ", "TypeError: ", "ApiError: " and the like at the start of a text:
// a program's way of naming what it threw, which says nothing to a person.
const CLASS_PREFIX = /^(?:[A-Z][A-Za-z]*)?(?:Error|Exception):\s*/;
// What the web view says when a request never reached its server.
const BROWSER_NETWORK = /^(?:failed to fetch|load failed|networkerror when attempting to fetch resource\.?|network request failed|aborted)$/i;

/**
 * The text of any thrown value as a person reads it in an error view, a
 * notice or a toast: the message without the class name or a leading
 * "…Error: ", and the browser's own words for a request that never got an
 * answer replaced by what they mean.
 */
export function errorText(error: unknown): string {
  let text = isErrorLike(error) ? error.message : plainText(error);
  for (let i = 0; i < 3 && CLASS_PREFIX.test(text); i += 1) text = text.replace(CLASS_PREFIX, "");
  text = text.trim();
  if (BROWSER_NETWORK.test(text)) {
    const name = errorName(error);
    text = t(name === "AbortError" || name === "TimeoutError" ? "err_kind_timeout" : "err_kind_offline");
  }
  return text.slice(0, MAX_ERROR_TEXT);
}

export function errorStatus(error: unknown): number | null {
  if (typeof error !== "object" || error === null) return null;
  const own = (error as { status?: unknown }).status;
  if (typeof own === "number") return own;
  const response = (error as { response?: unknown }).response;
  if (typeof response === "object" && response !== null) {
    const status = (response as { status?: unknown }).status;
    if (typeof status === "number") return status;
  }
  return null;
}

function errorName(error: unknown): string {
  if (typeof error !== "object" || error === null) return "";
  const name = (error as { name?: unknown }).name;
  return typeof name === "string" ? name : "";
}

function browserOffline(): boolean {
  return typeof navigator !== "undefined" && navigator.onLine === false;
}

export function classifyError(error: unknown): ErrorKind {
  const status = errorStatus(error);
  if (status !== null) {
    if (status === 401 || status === 403) return "permission";
    if (status === 404 || status === 410) return "notFound";
    if (status === 408 || status === 504) return "timeout";
    if (status >= 500) return "server";
    if (status === 0) return "offline";
  }
  const name = errorName(error);
  if (name === "AbortError" || name === "TimeoutError") return "timeout";
  const text = errorLogText(error);
  if ((name === "TypeError" && NETWORK_WORDS.test(text)) || browserOffline()) return "offline";
  if (TIMEOUT_WORDS.test(text)) return "timeout";
  if (NETWORK_WORDS.test(text)) return "offline";
  if (PERMISSION_WORDS.test(text)) return "permission";
  if (NOT_FOUND_WORDS.test(text)) return "notFound";
  return "unknown";
}

export function describeError(error: unknown): ErrorDescription {
  const kind = classifyError(error);
  const suffix = kind.toLowerCase();
  return {
    kind,
    title: t(`err_kind_${suffix}`),
    hint: t(`err_hint_${suffix}`),
    detail: errorText(error),
    status: errorStatus(error),
  };
}
