import { rememberedTabFolder } from "@/tabs/folders";
import { tabStore } from "@/tabs/store";

/*
 * Which project the changed-files card shows: the folder of the terminal tab
 * the person worked in last (its agent's folder while an agent runs there,
 * else the folder its shell last reported), or, before any tab was used, of
 * the first tab in the layout that has a folder.
 */

let lastTab: string | null = null;
const listeners = new Set<() => void>();
let following: (() => void) | null = null;

/** Starts noting which terminal tab was activated last; once for the page. */
export function followActiveTab(): void {
  following ??= tabStore.onActivation((panelId) => {
    if (panelId === lastTab) return;
    lastTab = panelId;
    for (const listener of [...listeners]) listener();
  });
}

export function onActiveTabChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function tabFolder(panelId: string): string | null {
  const cwd = tabStore.get(panelId)?.agent?.cwd;
  if (typeof cwd === "string" && cwd.startsWith("/")) return cwd;
  return rememberedTabFolder(panelId);
}

/** The chosen project among the terminal panels (in layout order), or null when none has a folder. */
export function chooseProject(terminalPanelIds: readonly string[]): { panelId: string; folder: string } | null {
  const order = lastTab && terminalPanelIds.includes(lastTab) ? [lastTab, ...terminalPanelIds] : terminalPanelIds;
  for (const panelId of order) {
    const folder = tabFolder(panelId);
    if (folder) return { panelId, folder };
  }
  return null;
}

export function resetProjectChoiceForTests(): void {
  following?.();
  following = null;
  lastTab = null;
  listeners.clear();
}
