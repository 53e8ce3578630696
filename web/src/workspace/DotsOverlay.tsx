"use client";

import type { DockviewApi } from "dockview-react";
import { useEffect, useMemo } from "react";
import type { DotsContainerApi } from "@/dots/panel/DotsPanel";
import { setOpenNewTerminal } from "@/dots/panel/workspaceActions";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { LazyDotsPanel } from "./lazyViews";

/** The Dots view: the Dots panel as a full overlay above the dock, left by its close controls or by taking over a terminal. */
export function DotsOverlay({ dock, openTerminal, onLeave }: { dock: DockviewApi; openTerminal: () => void; onLeave: () => void }) {
  useEffect(() => setOpenNewTerminal(openTerminal), [openTerminal]);
  const host = useMemo(() => ({ id: "playground", close: onLeave }), [onLeave]);
  return (
    <div className="zk-dots-overlay" data-testid="dots-overlay" style={{ position: "absolute", inset: 0, zIndex: 20, overflow: "auto" }}>
      <PanelErrorBoundary panelId="playground" scope="dots">
        <LazyDotsPanel containerApi={dock as unknown as DotsContainerApi} api={host} onLeave={onLeave} />
      </PanelErrorBoundary>
    </div>
  );
}
