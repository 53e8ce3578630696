"use client";

import { apiFetch } from "@/auth/apiFetch";
import { createOrderedChannel } from "@/bridge/channel";
import { invokeDesktop, invokeDesktopStrict } from "@/bridge/invoke";
import { SERVICE_ORIGIN } from "@/bridge/service";
import { tabStore } from "@/tabs/store";
import { pendingRestoreCount } from "@/terminal/restoreHandoff";
import { restoreInProgress } from "@/tabs/signals";
import { tabAgents, probeTabAgents } from "@/tabs/tabSource";
import type { DesktopUpdateDeps, ProgressEvent, UpdateHandle } from "./desktopUpdate";
import { hostedWorkQuiet, manifestLocations, type HotDeps } from "./hotClient";

// The maker's update hosts: the same three as the updater endpoints of the
// application's configuration, so bundle addresses pass the host check.
const MEDIA_ORIGIN = "https://media.zebkorvane.com";
const STORAGE_ORIGIN = "https://zbkvprojstore.supabase.co";

export function hotLocations(shell: string): string[] {
  return manifestLocations({ web: SERVICE_ORIGIN, media: MEDIA_ORIGIN, storage: STORAGE_ORIGIN, shellVersion: shell });
}

let testLocations: Promise<string[] | null> | null = null;

/**
 * Manifest addresses a test build of the host names in place of the update
 * hosts (a loopback fixture server); null in the product, whose host does not
 * know the command. Asked once per page.
 */
export function testHotLocations(): Promise<string[] | null> {
  testLocations ??= invokeDesktopStrict("zk_test_hot_manifests").then(
    (v) => (Array.isArray(v) && v.length > 0 && v.every((u) => typeof u === "string") ? (v as string[]) : null),
    () => null,
  );
  return testLocations;
}

async function fetchManifest(url: string, timeoutMs: number): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(url, { cache: "no-store", signal: controller.signal });
    if (!response.ok) throw new Error(`manifest ${response.status}`);
    return await response.json();
  } finally {
    clearTimeout(timer);
  }
}

function sessionStore(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

export function hotDeps(): HotDeps {
  return {
    invoke: invokeDesktopStrict,
    fetchManifest,
    now: () => Date.now(),
    lastUserInputAt: tabStore.lastUserInputAt,
    restoring: () => restoreInProgress(),
    // Restore hand-offs of the last five minutes and tabs whose opening runs.
    openingBusy: () => pendingRestoreCount() > 0,
    hostedWorkQuiet: () => hostedWorkQuiet((path, signal) => apiFetch(path, { signal })),
    reload: () => window.location.reload(),
    later: (fn, ms) => void setTimeout(fn, ms),
    session: sessionStore(),
  };
}

interface PluginUpdate {
  version?: unknown;
  body?: unknown;
  rid?: unknown;
}

async function streamed(
  command: "plugin:updater|download" | "plugin:updater|download_and_install",
  update: UpdateHandle, onEvent: (e: ProgressEvent) => void): Promise<void> {
  const channel = createOrderedChannel<ProgressEvent>(onEvent);
  try {
    await invokeDesktopStrict(command, { ...update, onEvent: channel?.arg });
  } finally {
    channel?.close();
  }
}

export function desktopDeps(): DesktopUpdateDeps {
  return {
    async check() {
      const found = ((await invokeDesktopStrict("plugin:updater|check")) as PluginUpdate | null);
      if (!found || typeof found.version !== "string") return null;
      return { ...found, version: found.version, body: typeof found.body === "string" ? found.body : null };
    },
    download: (update, onEvent) => streamed("plugin:updater|download", update, onEvent),
    install: async (update) => void (await invokeDesktopStrict("plugin:updater|install", { ...update })),
    downloadAndInstall: (update, onEvent) => streamed("plugin:updater|download_and_install", update, onEvent),
    restartApp: async () => void (await invokeDesktopStrict("restart_app")),
    currentAgents: () => tabAgents(),
    probeAgents: () => probeTabAgents(),
    windowVisible: () => document.visibilityState === "visible",
    now: () => Date.now(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

/** Soft variant for the browser's offer: the hosted service's newest desktop version. */
export async function browserLatest(): Promise<{ version: string; url: string | null; notes: string | null } | null> {
  const answer = (await apiFetch("/desktop/version")) as { version?: unknown; url?: unknown; notes?: unknown } | null;
  if (!answer || typeof answer.version !== "string") return null;
  return {
    version: answer.version,
    url: typeof answer.url === "string" ? answer.url : null,
    notes: typeof answer.notes === "string" ? answer.notes : null,
  };
}

export { invokeDesktop };
