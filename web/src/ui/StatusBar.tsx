"use client";

import { Children, type ReactNode } from "react";
import { PanelErrorBoundary } from "./PanelErrorBoundary";

/**
 * The strip at the foot of the workspace. Each child is a small status
 * control (the memory chip, for one); a control that fails to render is
 * hidden rather than taking the strip down.
 */
export function StatusBar({ children }: { children?: ReactNode }) {
  const items = Children.toArray(children);
  return (
    <footer className="zk-statusbar" data-testid="status-bar">
      {items.map((child, i) => (
        <PanelErrorBoundary key={i} panelId={`status-bar:${i}`} scope="status-bar" silent>
          {child}
        </PanelErrorBoundary>
      ))}
    </footer>
  );
}
