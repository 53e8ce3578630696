"use client";

import { Children, type ReactNode } from "react";
import { PanelErrorBoundary } from "./PanelErrorBoundary";

/** Class of the strip's place for the daemon's status. */
export const STATUS_BAR_DAEMON_SLOT = "zk-statusbar-daemon";

// The strip's place for the daemon's status while a strip is mounted; the
// daemon's status (mounted by the gate, outside the workspace) follows it.
let daemonSlot: Element | null = null;
const daemonSlotListeners = new Set<() => void>();
function setDaemonSlot(el: Element | null) {
  if (daemonSlot === el) return;
  daemonSlot = el;
  for (const listener of daemonSlotListeners) listener();
}
export function subscribeDaemonSlot(listener: () => void): () => void {
  daemonSlotListeners.add(listener);
  return () => {
    daemonSlotListeners.delete(listener);
  };
}
export function daemonSlotNow(): Element | null {
  return daemonSlot;
}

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
      {/* The daemon's status sits here, at the strip's right end, while the
          strip is on the page: floating over the workspace it covered the
          controls in the panels' bottom-right corner. */}
      <span ref={setDaemonSlot} className={STATUS_BAR_DAEMON_SLOT} data-testid="status-bar-daemon-slot" />
    </footer>
  );
}
