import { getToken } from "@/session/token";
import { serviceOrigin } from "@/bridge/service";
import { classifyError, errorLogText } from "./classify";

const APP_VERSION = process.env.NEXT_PUBLIC_ZEB_APP_VERSION || "0.0.0";

const DEDUP_WINDOW_MS = 60_000;
const MAX_REMEMBERED_KEYS = 200;

export interface ClientErrorReport {
  screen: string;
  panel?: string;
  /** An error kind, or "render" / "unhandled" for the boundary and the global handlers. */
  kind?: string;
  error: unknown;
  extraStack?: string;
}

const lastSent = new Map<string, number>();

/**
 * Removes the query and fragment of every URL in a text: they may carry
 * tokens, codes or file names that must not leave the machine.
 */
export function stripUrlSecrets(text: string): string {
  return text.replace(/([A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s)"'?#]*)[?#][^\s)"']*/g, "$1");
}

function stackOf(error: unknown): string {
  if (typeof error !== "object" || error === null) return "";
  const stack = (error as { stack?: unknown }).stack;
  return typeof stack === "string" ? stack : "";
}

/** Sends one error report to the service at most; never throws. */
export function reportClientError({ screen, panel, kind, error, extraStack }: ClientErrorReport): void {
  try {
    const reportKind = kind ?? classifyError(error);
    const message = stripUrlSecrets(errorLogText(error)).slice(0, 300);
    const stack = stripUrlSecrets([stackOf(error), extraStack ?? ""].filter((s) => s !== "").join("\n")).slice(0, 2048);

    const body: Record<string, string> = {
      screen: screen.slice(0, 64),
      kind: reportKind,
      message,
      appVersion: APP_VERSION,
    };
    if (panel !== undefined) body.panel = panel.slice(0, 64);
    if (stack !== "") body.stack = stack;

    const key = [screen, panel ?? "", reportKind, message.slice(0, 120)].join("|");
    const now = Date.now();
    const previous = lastSent.get(key);
    if (previous !== undefined && now - previous < DEDUP_WINDOW_MS) return;
    if (lastSent.size >= MAX_REMEMBERED_KEYS) lastSent.clear();
    lastSent.set(key, now);

    const token = getToken();
    if (!token || typeof fetch !== "function") return;
    fetch(`${serviceOrigin()}/api/client-errors`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
      keepalive: true,
      credentials: "omit",
    }).catch(() => {});
  } catch {
    // Reporting must never add a failure of its own.
  }
}

let installedScreen: string | null = null;

/** Reports uncaught errors and unhandled rejections; returns the uninstaller. */
export function installGlobalErrorReporting(screen = "app"): () => void {
  if (installedScreen !== null || typeof window === "undefined") return () => {};
  installedScreen = screen;
  const onError = (event: ErrorEvent) => {
    if (!event.error && !event.message) return;
    reportClientError({ screen, kind: "unhandled", error: event.error ?? event.message });
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    reportClientError({ screen, kind: "unhandled", error: event.reason });
  };
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
    installedScreen = null;
  };
}

/** Test hook: forget which reports were sent. */
export function resetReporterForTests(): void {
  lastSent.clear();
}
