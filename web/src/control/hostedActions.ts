/**
 * Follows the hosted service's workspace stream while the workspace is shown
 * and someone is signed in: reopened when the token changes, closed when the
 * token or the layout goes away.
 */
import { AUTH_UPDATE_EVENT } from "@/auth/config";
import { getToken } from "@/auth/token";
import type { AddPanelOptions, DockviewApi } from "dockview-react";
import { startWorkspaceStream, type GuiCallbacks, type GuiDock } from "./workspaceStream";

function guiDock(api: DockviewApi): GuiDock {
  return {
    getPanel: (id) => api.getPanel(id),
    // The stream's positions are dockview's own options; anything else is refused by the layout.
    addPanel: (options) => api.addPanel(options as AddPanelOptions),
  };
}

export function followHostedActions(layout: () => DockviewApi | null, callbacks: GuiCallbacks): () => void {
  const dock = () => {
    const api = layout();
    return api ? guiDock(api) : null;
  };
  let stream: { disconnect: () => void } | null = null;
  let token: string | null = null;
  const sync = () => {
    const next = getToken();
    if (next === token) return;
    stream?.disconnect();
    stream = null;
    token = next;
    if (next) stream = startWorkspaceStream(dock, next, callbacks);
  };
  sync();
  window.addEventListener(AUTH_UPDATE_EVENT, sync);
  return () => {
    window.removeEventListener(AUTH_UPDATE_EVENT, sync);
    stream?.disconnect();
    stream = null;
  };
}
