import { isTerminalPanelId } from "@/tabs/ids";
import type { DockviewApi, IDockviewPanel } from "dockview-react";

/** Component names of the docking layout. */
export const PANEL_KINDS = [
  "projects",
  "agents",
  "workflow",
  "metrics",
  "triggers",
  "paletteCard",
  "files",
  "fileViewer",
  "playground",
  "skills",
  "terminal",
  "sessions",
  "automation",
  "agentActivity",
  "apiCost",
] as const;
export type PanelKind = (typeof PANEL_KINDS)[number];

/** Parameters a terminal panel may carry; only the given ones are set. */
export interface TerminalParams {
  attachId?: string;
  startCwd?: string;
  customTitle?: string;
  linkedClaudeTab?: string;
  linkedClaudeSession?: string;
  claudeConfigDir?: string;
  [extra: string]: unknown;
}

export { newTerminalPanelId as newTerminalId, terminalTabIdOf as terminalIdOf } from "@/tabs/ids";

export function isTerminalPanel(panel: IDockviewPanel): boolean {
  return panel.api.component === "terminal" || isTerminalPanelId(panel.id);
}

/** Terminal panels in layout order (group by group, tab by tab). */
export function terminalPanels(api: DockviewApi): IDockviewPanel[] {
  const out: IDockviewPanel[] = [];
  for (const group of api.groups) for (const panel of group.panels) if (isTerminalPanel(panel)) out.push(panel);
  return out;
}

export function buildDefaultLayout(api: DockviewApi): void {
  api.addPanel({ id: "agents", component: "agents", title: "Agents" });
  api.addPanel({ id: "workflow", component: "workflow", title: "Workflow", position: { referencePanel: "agents", direction: "right" } });
  api.addPanel({ id: "metrics", component: "metrics", title: "Activity", position: { referencePanel: "workflow", direction: "below" } });
  api.addPanel({ id: "skills", component: "skills", title: "Skills", position: { referencePanel: "metrics", direction: "below" } });
  api.addPanel({ id: "triggers", component: "triggers", title: "Triggers", position: { referencePanel: "agents", direction: "below" } });
  // A further tab behind the agents card, which stays the one shown.
  api.addPanel({ id: "projects", component: "projects", title: "Projects", position: { referencePanel: "agents", direction: "within" }, inactive: true });
}

/**
 * Adds a panel where new cards go: into the active group, else the first
 * group, else wherever the library puts it; beside `besidePanel` when given.
 */
export function placePanel(
  api: DockviewApi,
  options: { id: string; component: PanelKind; title: string; params?: object; always?: boolean; besidePanel?: string },
): IDockviewPanel {
  const group = api.activeGroup ?? api.groups[0];
  const position = options.besidePanel && api.getPanel(options.besidePanel)
    ? { referencePanel: options.besidePanel, direction: "right" as const }
    : group
      ? { referenceGroup: group, direction: "within" as const }
      : undefined;
  return api.addPanel({
    id: options.id,
    component: options.component,
    title: options.title,
    params: options.params,
    renderer: options.always ? "always" : undefined,
    position,
  });
}

/** Loads a serialised layout; true when that worked and gave at least one panel. */
export function restoreLayout(api: DockviewApi, layout: unknown): boolean {
  if (!layout) return false;
  try {
    api.fromJSON(layout as Parameters<DockviewApi["fromJSON"]>[0]);
    return api.panels.length > 0;
  } catch (error) {
    console.warn("[layout] stored layout unusable", error);
    return false;
  }
}
