import {
  type PanelConfig,
  type Targets,
  type ThresholdKey,
  type Thresholds,
  type WidgetId,
  type WidgetSlot,
  TARGET_GROUPS,
  THRESHOLD_KEYS,
  WIDGET_IDS,
} from "./types";

const WIDE: ReadonlySet<WidgetId> = new Set(["servers", "containers", "health", "memory"]);

export const DEFAULT_THRESHOLDS: Thresholds = {
  memAvailMb: 200,
  diskPct: 85,
  swapPct: 50,
  responseMs: 3000,
  cpuPct: 85,
  burstPctMin: 20,
  tlsDays: 14,
  restartIncrease: 1,
  backupHours: 48,
  memSwapGb: 4,
  memPressure: 2,
  memMcpGb: 4,
};

/** The editor's number fields in their order: key, label key, unit key, bounds. */
export interface ThresholdRow {
  key: ThresholdKey;
  label: string;
  unit: string;
  min: number;
  max: number;
}

export const THRESHOLD_ROWS: readonly ThresholdRow[] = [
  { key: "memAvailMb", label: "monitor_th_mem", unit: "monitor_unit_mb", min: 16, max: 1_000_000 },
  { key: "diskPct", label: "monitor_th_disk", unit: "monitor_unit_pct", min: 1, max: 100 },
  { key: "swapPct", label: "monitor_th_swap", unit: "monitor_unit_pct", min: 1, max: 100 },
  { key: "cpuPct", label: "monitor_th_cpu", unit: "monitor_unit_pct", min: 1, max: 100 },
  { key: "burstPctMin", label: "monitor_th_burst", unit: "monitor_unit_pct", min: 1, max: 100 },
  { key: "responseMs", label: "monitor_th_resp", unit: "monitor_unit_ms", min: 50, max: 60_000 },
  { key: "tlsDays", label: "monitor_th_tls", unit: "monitor_unit_day", min: 1, max: 365 },
  { key: "restartIncrease", label: "monitor_th_restart", unit: "monitor_unit_count", min: 1, max: 1_000 },
  { key: "backupHours", label: "monitor_th_backup", unit: "monitor_unit_hour", min: 1, max: 2_160 },
  { key: "memSwapGb", label: "monitor_th_mem_swap", unit: "monitor_unit_gb", min: 1, max: 512 },
  { key: "memMcpGb", label: "monitor_th_mem_mcp", unit: "monitor_unit_gb", min: 1, max: 512 },
  { key: "memPressure", label: "monitor_th_mem_pressure", unit: "monitor_unit_pressure", min: 2, max: 4 },
];

export function defaultSlot(id: WidgetId): WidgetSlot {
  return { id, size: WIDE.has(id) ? 2 : 1, hidden: false };
}

function emptyTargets(): Targets {
  return { lightsail: [], servers: [], urls: [], supabase: [], tls: [] };
}

function allItems(value: boolean): Record<WidgetId, boolean> {
  return Object.fromEntries(WIDGET_IDS.map((id) => [id, value])) as Record<WidgetId, boolean>;
}

export function defaultConfig(): PanelConfig {
  return {
    version: 1,
    enabled: false,
    widgets: WIDGET_IDS.map(defaultSlot),
    targets: emptyTargets(),
    thresholds: { ...DEFAULT_THRESHOLDS },
    alerts: { enabled: false, items: allItems(true) },
    orphanCleanup: true,
  };
}

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isWidgetId(value: unknown): value is WidgetId {
  return typeof value === "string" && (WIDGET_IDS as readonly string[]).includes(value);
}

function text(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

function rows(value: unknown): Loose[] {
  if (!Array.isArray(value)) return [];
  return value.map((row) => (isObject(row) ? row : {}));
}

/** Any value read from the hosted service or the back end, made into a whole configuration. */
export function normaliseConfig(value: unknown): PanelConfig {
  const out = defaultConfig();
  if (!isObject(value)) return out;

  const seen = new Set<WidgetId>();
  const widgets: WidgetSlot[] = [];
  for (const entry of Array.isArray(value.widgets) ? value.widgets : []) {
    if (!isObject(entry) || !isWidgetId(entry.id) || seen.has(entry.id)) continue;
    seen.add(entry.id);
    widgets.push({ id: entry.id, size: entry.size === 2 ? 2 : 1, hidden: entry.hidden === true });
  }
  for (const id of WIDGET_IDS) if (!seen.has(id)) widgets.push(defaultSlot(id));
  out.widgets = widgets;

  const targets = isObject(value.targets) ? value.targets : {};
  out.targets = {
    lightsail: rows(targets.lightsail).map((r) => ({ name: text(r.name) })),
    servers: rows(targets.servers).map((r) => ({
      label: text(r.label),
      host: text(r.host),
      key: r.key === undefined || r.key === null || r.key === "" ? null : String(r.key),
    })),
    urls: rows(targets.urls).map((r) => ({ label: text(r.label), url: text(r.url) })),
    supabase: rows(targets.supabase).map((r) => ({ label: text(r.label), ref: text(r.ref) })),
    tls: rows(targets.tls).map((r) => ({ host: text(r.host) })),
  };

  const thresholds = isObject(value.thresholds) ? value.thresholds : {};
  for (const key of THRESHOLD_KEYS) {
    const n = thresholds[key];
    out.thresholds[key] = typeof n === "number" && Number.isFinite(n) ? n : DEFAULT_THRESHOLDS[key];
  }

  const alerts = isObject(value.alerts) ? value.alerts : {};
  const items = isObject(alerts.items) ? alerts.items : {};
  out.alerts = {
    enabled: alerts.enabled === true,
    items: Object.fromEntries(WIDGET_IDS.map((id) => [id, items[id] !== false])) as Record<WidgetId, boolean>,
  };
  out.enabled = value.enabled === true;
  out.orphanCleanup = value.orphanCleanup !== false;
  return out;
}

/** Defaults offered by the back end, taken into a configuration: the layout and clean-up switch stay. */
export function mergeDefaults(config: PanelConfig, defaults: PanelConfig): PanelConfig {
  return {
    version: config.version,
    enabled: defaults.enabled,
    widgets: config.widgets.map((w) => ({ ...w })),
    targets: copyConfig(defaults).targets,
    thresholds: { ...defaults.thresholds },
    alerts: { enabled: defaults.alerts.enabled, items: { ...defaults.alerts.items } },
    orphanCleanup: config.orphanCleanup,
  };
}

export function copyConfig(config: PanelConfig): PanelConfig {
  return JSON.parse(JSON.stringify(config)) as PanelConfig;
}

export function targetCount(config: PanelConfig): number {
  return TARGET_GROUPS.reduce((sum, group) => sum + config.targets[group].length, 0);
}

export function hasTargets(config: PanelConfig): boolean {
  return targetCount(config) > 0;
}

const blank = (value: string | null) => value === null || value === "";

/** The working copy as it is saved: fields trimmed, rows left wholly blank dropped, an empty key made null. */
export function cleanConfig(config: PanelConfig): PanelConfig {
  const out = copyConfig(config);
  const keep = <T extends object>(list: T[]): T[] =>
    list
      .map((row) => Object.fromEntries(Object.entries(row).map(([k, v]) => [k, typeof v === "string" ? v.trim() : v])) as T)
      .filter((row) => !Object.values(row).every((v) => blank(v as string | null)));
  out.targets = {
    lightsail: keep(out.targets.lightsail),
    servers: keep(out.targets.servers).map((s) => ({ ...s, key: blank(s.key) ? null : s.key })),
    urls: keep(out.targets.urls),
    supabase: keep(out.targets.supabase),
    tls: keep(out.targets.tls),
  };
  return out;
}

export const VIEW_KEY = "zeb.monitor.view.v1";
export type ViewMode = "service" | "widget";

export function readViewMode(): ViewMode {
  try {
    return window.localStorage.getItem(VIEW_KEY) === "widget" ? "widget" : "service";
  } catch {
    return "service";
  }
}

export function storeViewMode(mode: ViewMode): void {
  try {
    window.localStorage.setItem(VIEW_KEY, mode);
  } catch {
    // A view preference that cannot be kept is only a preference.
  }
}
