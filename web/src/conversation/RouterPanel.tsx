import { useEffect, useSyncExternalStore } from "react";
import { TerminalPanel } from "@/terminal/TerminalPanel";
import { isRouterShown, routerHost, routerVersion, subscribeRouter } from "@/router/routerTab";
import { startRouterRuntime } from "./routerRuntime";

/**
 * The router tab, outside the docking layout: mounted while a router tab is
 * remembered (so its agent keeps running while hidden), shown on demand.
 */
export function RouterPanel() {
  useSyncExternalStore(subscribeRouter, routerVersion, routerVersion);
  const host = routerHost();
  const shown = isRouterShown();
  const panelId = host?.panelId ?? null;
  useEffect(() => (panelId ? startRouterRuntime(panelId) : undefined), [panelId]);
  if (!panelId) return null;
  return (
    <div className="zk-router-panel" data-testid="router-panel" data-panel-id={panelId} style={{ display: shown ? "flex" : "none", height: "40vh", minHeight: 0 }}>
      <TerminalPanel panelId={panelId} params={host?.configDir ? { claudeConfigDir: host.configDir } : {}} visible={shown} active={shown} />
    </div>
  );
}
