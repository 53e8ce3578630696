import { apiFetch } from "@/auth/apiFetch";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { movedServiceOrigin } from "@/bridge/service";
import { normaliseConfig } from "./config";
import { normaliseSnapshot } from "./records";
import type { PanelConfig, Snapshot } from "./types";

export type ApplyResult = { ok: true } | { ok: false; path: string };

/** Where the panel reads and stores its configuration and snapshots; tests hand in a fake. */
export interface MonitorSource {
  fetchConfig(): Promise<{ saved: boolean; config: PanelConfig }>;
  saveConfig(config: PanelConfig): Promise<PanelConfig>;
  apply(config: PanelConfig): Promise<ApplyResult>;
  snapshot(force: boolean): Promise<Snapshot | null>;
  defaults(): Promise<PanelConfig | null>;
}

const CONFIG_PATH = "/monitor/config";

/** Sent on the window after this page put a configuration in force, so that views showing the monitor read it again. */
export const MONITOR_APPLIED_EVENT = "zeb-monitor-applied";

function field(value: unknown, name: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}

/** The hosted copy's requests, sent where a test build moved the service when it did. */
async function serviceCall(options: { method?: string; body?: unknown } = {}): Promise<unknown> {
  const origin = await movedServiceOrigin();
  return apiFetch(CONFIG_PATH, origin ? { ...options, origin } : options);
}

export const monitorApi: MonitorSource = {
  async fetchConfig() {
    const reply = await serviceCall();
    return { saved: field(reply, "saved") === true, config: normaliseConfig(field(reply, "config")) };
  },
  async saveConfig(config) {
    const reply = await serviceCall({ method: "PUT", body: config });
    return normaliseConfig(field(reply, "config"));
  },
  async apply(config) {
    try {
      await invokeDesktopStrict("monitor_config_apply", { config });
      window.dispatchEvent(new Event(MONITOR_APPLIED_EVENT));
      return { ok: true };
    } catch (error) {
      return { ok: false, path: typeof error === "string" ? error : "invalid" };
    }
  },
  async snapshot(force) {
    return normaliseSnapshot(await invokeDesktopStrict("monitor_snapshot", { force }));
  },
  async defaults() {
    try {
      const reply = await invokeDesktopStrict("monitor_defaults");
      return reply === null || reply === undefined ? null : normaliseConfig(reply);
    } catch {
      return null;
    }
  },
};
