/*
 * Panel ids and terminal tab ids. A terminal panel's id starts with
 * "terminal"; the back end knows its terminal by the tab id, which is the
 * panel id behind the prefix below. Nothing else spells that prefix.
 */
const TERMINAL_PANEL_PREFIX = "terminal";
const TERMINAL_TAB_PREFIX = "term:";

export function isTerminalPanelId(panelId: string): boolean {
  return panelId.startsWith(TERMINAL_PANEL_PREFIX);
}

/** The back end's id for the terminal of `panelId`. */
export function terminalTabId(panelId: string): string {
  return `${TERMINAL_TAB_PREFIX}${panelId}`;
}

/** The terminal tab id of a terminal panel, null for any other panel. */
export function terminalTabIdOf(panelId: string): string | null {
  return isTerminalPanelId(panelId) ? terminalTabId(panelId) : null;
}

/** The panel id behind a terminal tab id, null when `tabId` is none. */
export function panelIdOfTab(tabId: string): string | null {
  return tabId.startsWith(TERMINAL_TAB_PREFIX) ? tabId.slice(TERMINAL_TAB_PREFIX.length) : null;
}

export function newTerminalPanelId(now = Date.now(), random = Math.random): string {
  return `${TERMINAL_PANEL_PREFIX}-${now.toString(36)}-${Math.floor(random() * 1_000_000).toString(36)}`;
}
