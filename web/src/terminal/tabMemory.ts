// What a terminal tab remembers across restarts in the page's storage: its
// folder and the title its programs last set. The saved scrollback
// holds that title only for one restart (it is written into the view, not
// into the new shell's scrollback), so the title is kept here.

import { tabFolderKey } from "@/tabs/folders";

const titleKey = (panelId: string) => `zeb_term_title:${panelId}`;

export function rememberedTitle(panelId: string): string {
  try {
    return window.localStorage.getItem(titleKey(panelId)) ?? "";
  } catch {
    return "";
  }
}

/** An empty title clears it, as the program asked. */
export function storeTitle(panelId: string, title: string): void {
  try {
    if (title) window.localStorage.setItem(titleKey(panelId), title);
    else window.localStorage.removeItem(titleKey(panelId));
  } catch {
    // Only the next start's title is lost.
  }
}

/** The folder the tab's shell last reported (OSC 7): the next open starts there. */
export { rememberedTabFolder as rememberedFolder } from "@/tabs/folders";

export function storeFolder(panelId: string, folder: string): void {
  try {
    window.localStorage.setItem(tabFolderKey(panelId), folder);
  } catch {
    // Only the next open's starting folder is lost.
  }
}
