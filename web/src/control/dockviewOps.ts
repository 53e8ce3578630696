/**
 * The docking layout's operations for the control methods, and the one
 * place where the workspace hands them over while it is shown.
 */
import type { DockviewApi } from "dockview-react";
import { placePanel, type PanelKind } from "@/tabs/dock";
import type { OpenTerminalRequest, SplitDirection, WorkspaceOps, WorkspacePanel } from "./performer";

export interface DockviewHost {
  openTerminal(options: { params?: Record<string, unknown>; title?: string; command?: string }): string | null;
  save(): void;
  openApiCostSettings(tab: "cost" | "keys"): void;
  showRouter(): void;
}

let source: (() => WorkspaceOps | null) | null = null;

/** The shown workspace offers its operations; the returned function withdraws them. */
export function provideWorkspaceOps(get: () => WorkspaceOps | null): () => void {
  source = get;
  return () => {
    if (source === get) source = null;
  };
}

/** The operations of the shown workspace; null while its layout is not ready. */
export function workspaceOps(): WorkspaceOps | null {
  return source ? source() : null;
}

const SIDES: Record<SplitDirection, "left" | "right" | "top" | "bottom"> = { left: "left", right: "right", top: "top", bottom: "bottom" };

export function dockviewOps(api: DockviewApi, host: DockviewHost): WorkspaceOps {
  const panel = (id: string) => api.getPanel(id);
  return {
    panels(): WorkspacePanel[] {
      return api.panels.map((p) => ({
        id: p.id,
        title: p.title ?? "",
        component: p.api.component,
        params: (p.params ?? {}) as Record<string, unknown>,
      }));
    },
    addPanel({ id, component, title }) {
      placePanel(api, { id, component: component as PanelKind, title });
    },
    activate(id) {
      panel(id)?.api.setActive();
    },
    setTitle(id, title) {
      panel(id)?.api.setTitle(title);
    },
    updateParams(id, patch) {
      const p = panel(id);
      if (!p) return;
      const next: Record<string, unknown> = { ...((p.params ?? {}) as Record<string, unknown>) };
      for (const [key, value] of Object.entries(patch)) {
        if (value === undefined) delete next[key];
        else next[key] = value;
      }
      p.api.updateParameters(next);
    },
    move(id, referenceId, direction) {
      const p = panel(id);
      const ref = panel(referenceId);
      if (!p || !ref) return;
      if (p === ref) {
        // A panel split against itself leaves its group for a new one at that side.
        if (p.group.panels.length > 1) p.api.moveTo({ group: ref.group, position: SIDES[direction] });
        return;
      }
      p.api.moveTo({ group: ref.group, position: SIDES[direction] });
    },
    close(id) {
      const p = panel(id);
      if (p) api.removePanel(p);
    },
    save: () => host.save(),
    openTerminal(request: OpenTerminalRequest) {
      const params: Record<string, unknown> = { ...(request.params ?? {}) };
      if (request.cwd) params.startCwd = request.cwd;
      if (request.title) params.customTitle = request.title;
      return host.openTerminal({ params, title: request.title, command: request.command });
    },
    openApiCostSettings: (tab) => host.openApiCostSettings(tab),
    showRouter: () => host.showRouter(),
  };
}
