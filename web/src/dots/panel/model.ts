import { rememberedTabFolder } from "@/tabs/folders";
import { tabStore } from "@/tabs/store";
import type { TabActivity, TabHandle } from "@/tabs/types";
import { ROUTER_TITLE, identityFor, type DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { dotsStorage, readEntry } from "../store";
import { dotStateOf } from "./dotState";

/*
 * What the Dots panel draws from: one record per terminal panel, worked out
 * on each draw from the tab registry, the screen activity and the identity
 * store, and the few marks the panel keeps in local storage.
 */

export const VIEW_KEY = "zeb-dots-view";
export const GREET_PREFIX = "zeb-dots-greet:";
export const SCREEN_LINES = 160;
export const SCREEN_MS = 750;

interface Disposable {
  dispose(): void;
}

export interface DotsContainerApi {
  getPanel(id: string): { id: string; title?: string; params?: Record<string, unknown>; api: { setActive(): void } } | undefined;
  onDidLayoutChange?(listener: () => void): Disposable;
}

export interface DotsHostApi {
  id: string;
  close(): void;
  setTitle?(title: string): void;
  isVisible?: boolean;
  onDidVisibilityChange?(listener: (event: { isVisible: boolean }) => void): Disposable;
}

export interface DotsPanelProps {
  containerApi: DotsContainerApi;
  api: DotsHostApi;
  onLeave?: () => void;
}

export interface DotItem {
  entry: TabHandle;
  panel: ReturnType<DotsContainerApi["getPanel"]>;
  title: string;
  cli: string;
  identity: DotIdentity;
  state: DotState;
  activity: TabActivity;
  folder: string;
}

export const greeted = new Set<string>();
export const wasGreeted = (panelId: string) => greeted.has(panelId) || readEntry(GREET_PREFIX + panelId) === "seen";

export function storeEntry(key: string, value: string): void {
  try {
    dotsStorage()?.setItem(key, value);
  } catch {
    // The view still follows the choice for this page.
  }
}

export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? "";
}

export function itemOf(entry: TabHandle, containerApi: DotsContainerApi, router: boolean): DotItem {
  const panel = router ? undefined : containerApi.getPanel(entry.panelId);
  const params = (panel?.params ?? {}) as { startCwd?: string };
  const agent = entry.agent ?? null;
  const folder = agent?.cwd || rememberedTabFolder(entry.panelId) || params.startCwd || "";
  const panelTitle = (panel?.title ?? "").trim();
  const title = router ? ROUTER_TITLE : panelTitle || identityFor(entry.panelId, "").name;
  const activity = tabStore.activityOf(entry.panelId);
  return {
    entry,
    panel,
    title,
    cli: agent?.kind || entry.delegated?.kind || (router ? "claude" : "shell"),
    identity: identityFor(entry.panelId, title, folder),
    state: dotStateOf(entry, activity),
    activity,
    folder,
  };
}
