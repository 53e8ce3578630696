import { invokeDesktopStrict } from "@/bridge";
import { t } from "@/i18n";

export const VIEWER_COMPONENT = "fileViewer";

/** The part of a dock layout panel the viewer functions use (a dockview panel fits it). */
export interface DockPanelLike {
  id: string;
  params?: Record<string, unknown>;
  view?: { contentComponent?: string };
  group: DockGroupLike;
  api: {
    updateParameters(params: Record<string, unknown>): void;
    setTitle(title: string): void;
    setActive(): void;
    location: { type: string };
    moveTo(options: { group: DockGroupLike; position?: string }): void;
  };
}

export interface DockGroupLike {
  api: { location: { type: string } };
}

/** The part of the dock the viewer functions use (dockview's API fits it). */
export interface DockLike {
  panels: DockPanelLike[];
  width: number;
  height: number;
  getPanel(id: string): DockPanelLike | undefined;
  addPanel(options: {
    id: string;
    component: string;
    title: string;
    params: Record<string, unknown>;
    position?: { referencePanel: string; direction: "right" };
  }): unknown;
  addGroup(options: { direction: "right" }): DockGroupLike;
  addFloatingGroup(panel: DockPanelLike, options: { x: number; y: number; width: number; height: number }): void;
}

export interface ViewerTarget {
  path: string;
  line?: number;
  column?: number;
}

const isViewer = (p: DockPanelLike) => p.view?.contentComponent === VIEWER_COMPONENT;

/** Opens the file in the dock's one viewer panel, creating it beside the source panel when there is none. */
export async function openFileViewer(
  dock: DockLike,
  sourcePanelId: string,
  target: ViewerTarget,
  baseFolder: string | null = null,
  now: () => number = Date.now,
): Promise<void> {
  const stat = await invokeDesktopStrict("file_preview_stat", { path: target.path, cwd: baseFolder });
  if (!stat) throw new Error(t("viewer_desktop_only"));
  const params: Record<string, unknown> = { path: stat.path, line: target.line, column: target.column, revision: now() };
  const existing = dock.panels.find(isViewer);
  if (existing) {
    const source = typeof existing.params?.sourcePanel === "string" ? existing.params.sourcePanel : sourcePanelId;
    existing.api.updateParameters({ ...params, sourcePanel: source });
    existing.api.setTitle(stat.name);
    existing.api.setActive();
    return;
  }
  dock.addPanel({
    id: `fileViewer-${now()}`,
    component: VIEWER_COMPONENT,
    title: stat.name,
    params: { ...params, sourcePanel: sourcePanelId },
    position: { referencePanel: sourcePanelId, direction: "right" },
  });
}

/** Moves the viewer between a floating group and the grid. */
export function toggleFileViewerFloat(dock: DockLike, viewerId: string, sourcePanelId: string): void {
  const viewer = dock.getPanel(viewerId);
  if (!viewer) return;
  if (viewer.api.location.type === "floating") {
    const inGrid = (p: DockPanelLike) => p.id !== viewer.id && p.group.api.location.type === "grid";
    const source = dock.getPanel(sourcePanelId);
    const home = source && inGrid(source) ? source : dock.panels.find(inGrid);
    if (home) viewer.api.moveTo({ group: home.group, position: "right" });
    else viewer.api.moveTo({ group: dock.addGroup({ direction: "right" }), position: "center" });
    return;
  }
  const width = 0.45 * dock.width;
  const height = 0.6 * dock.height;
  dock.addFloatingGroup(viewer, { x: Math.max(0, dock.width - width - 16), y: 16, width, height });
}
