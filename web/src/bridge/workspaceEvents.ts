// Browser-window events by which parts of the workspace signal each other.

export interface WorkspaceEventDetails {
  /** Start renaming the tab of this panel id. */
  "zeb-term-rename": string;
  /** Open the About and update panel. */
  "zeb-open-about": undefined;
  /** Hand the tab's work to another agent ("agy", "claude", otherwise Codex). */
  "zeb-link-codex": { tab: string; target: string; task: string; writable: boolean; model?: string };
  /** Open a tab running Claude with this account folder in the source tab's folder. */
  "zeb-company-worker": { tab: string; configDir: string };
  /** Activate this panel id. */
  "zeb-focus-tab": string;
  /** Show or hide the tab switcher. */
  "zeb-tab-switcher-toggle": undefined;
  /** Select this panel's companion in the Dots view and open its details. */
  "zeb-dots-select": string;
  /** Switch this panel between terminal and conversation view. */
  "zeb-view-toggle": string;
}

export type WorkspaceEventName = keyof WorkspaceEventDetails;

export const WORKSPACE_EVENTS = [
  "zeb-term-rename",
  "zeb-open-about",
  "zeb-link-codex",
  "zeb-company-worker",
  "zeb-focus-tab",
  "zeb-tab-switcher-toggle",
  "zeb-dots-select",
  "zeb-view-toggle",
] as const satisfies readonly WorkspaceEventName[];

export function emitWorkspaceEvent<K extends WorkspaceEventName>(
  name: K,
  ...detail: WorkspaceEventDetails[K] extends undefined ? [] : [WorkspaceEventDetails[K]]
): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

export function onWorkspaceEvent<K extends WorkspaceEventName>(
  name: K,
  handler: (detail: WorkspaceEventDetails[K]) => void,
): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<WorkspaceEventDetails[K]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
