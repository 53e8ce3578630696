/*
 * The folder a terminal tab's shell last reported (OSC 7). The terminal panel
 * keeps it so that the tab reopens there after a restart; the workspace's
 * cards read it to know which project a tab works in.
 */

export const tabFolderKey = (panelId: string): string => `zeb_term_cwd:${panelId}`;

export function rememberedTabFolder(panelId: string): string | null {
  try {
    return window.localStorage.getItem(tabFolderKey(panelId)) || null;
  } catch {
    return null;
  }
}
