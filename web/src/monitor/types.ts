// The monitor's records as the back end sends them, and the panel's own copy
// of the configuration.

export type Level = "normal" | "warn" | "danger" | "unknown";

export interface Fact {
  key: string;
  value: number | null;
  text: string | null;
  unit: string;
  level: Level;
  series: Array<number | null>;
}

export interface Item {
  id: string;
  label: string;
  level: Level;
  state: string;
  code: string | null;
  facts: Fact[];
}

export interface WidgetOut {
  id: string;
  level: Level;
  state: string;
  code: string | null;
  collectedAt: number;
  items: Item[];
}

export interface Snapshot {
  generatedAt: number;
  configured: boolean;
  enabled: boolean;
  widgets: WidgetOut[];
}

export const WIDGET_IDS = ["lightsail", "servers", "containers", "health", "supabase", "tls", "cost", "audit", "memory"] as const;
export type WidgetId = (typeof WIDGET_IDS)[number];

export interface WidgetSlot {
  id: WidgetId;
  size: 1 | 2;
  hidden: boolean;
}

export interface ServerTarget {
  label: string;
  host: string;
  key: string | null;
}

export interface Targets {
  lightsail: Array<{ name: string }>;
  servers: ServerTarget[];
  urls: Array<{ label: string; url: string }>;
  supabase: Array<{ label: string; ref: string }>;
  tls: Array<{ host: string }>;
}

export type TargetGroup = keyof Targets;
export const TARGET_GROUPS: readonly TargetGroup[] = ["lightsail", "servers", "urls", "supabase", "tls"];

export const THRESHOLD_KEYS = [
  "memAvailMb",
  "diskPct",
  "swapPct",
  "responseMs",
  "cpuPct",
  "burstPctMin",
  "tlsDays",
  "restartIncrease",
  "backupHours",
  "memSwapGb",
  "memPressure",
  "memMcpGb",
] as const;
export type ThresholdKey = (typeof THRESHOLD_KEYS)[number];
export type Thresholds = Record<ThresholdKey, number>;

export interface PanelConfig {
  version: 1;
  enabled: boolean;
  widgets: WidgetSlot[];
  targets: Targets;
  thresholds: Thresholds;
  alerts: { enabled: boolean; items: Record<WidgetId, boolean> };
  orphanCleanup: boolean;
}
