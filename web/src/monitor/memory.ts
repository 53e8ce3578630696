// This machine's memory report, as the status bar's chip reads it.

export type MemLevel = "ok" | "warn" | "critical" | "unknown";

export interface AppUsage {
  name: string;
  mb: number;
  count: number;
}

export interface MemoryReport {
  freePercent: number | null;
  pressureLevel: number | null;
  swapUsedMb: number | null;
  swapTotalMb: number | null;
  totalMb: number;
  top: AppUsage[];
  bootedSimulators: number;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The reply of `sys_memory`; null when it is not a report. */
export function normaliseReport(value: unknown): MemoryReport | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const r = value as Record<string, unknown>;
  const top = Array.isArray(r.top) ? r.top : [];
  return {
    freePercent: num(r.freePercent),
    pressureLevel: num(r.pressureLevel),
    swapUsedMb: num(r.swapUsedMb),
    swapTotalMb: num(r.swapTotalMb),
    totalMb: num(r.totalMb) ?? 0,
    top: top
      .filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null)
      .map((e) => ({ name: typeof e.name === "string" ? e.name : "?", mb: num(e.mb) ?? 0, count: num(e.count) ?? 0 })),
    bootedSimulators: num(r.bootedSimulators) ?? 0,
  };
}

/** The kernel's pressure level decides when it is one it names; otherwise free memory does. */
export function memoryLevel(report: MemoryReport | null): MemLevel {
  if (!report) return "unknown";
  if (report.pressureLevel === 4) return "critical";
  if (report.pressureLevel === 2) return "warn";
  if (report.pressureLevel === 1) return "ok";
  const free = report.freePercent;
  if (free === null) return "unknown";
  if (free < 10) return "critical";
  if (free < 20) return "warn";
  return "ok";
}

export function swapPercent(report: MemoryReport | null): number | null {
  if (!report || report.swapUsedMb === null || report.swapTotalMb === null || !(report.swapTotalMb > 0)) return null;
  return Math.min(100, Math.round((report.swapUsedMb / report.swapTotalMb) * 100));
}

/** Megabytes as "512M", "1.5G" or, from 10 GB up, "10G". */
export function formatMb(mb: number): string {
  if (mb < 1024) return `${Math.round(mb)}M`;
  const gb = mb / 1024;
  return mb >= 10_240 ? `${Math.round(gb)}G` : `${(Math.round(gb * 10) / 10).toString()}G`;
}

export const NOTIFY_GAP_MS = 1_800_000;

/** Whether a read deserves a notification: critical, or warn with swap at 80 % or more. */
export function alarming(report: MemoryReport): boolean {
  const level = memoryLevel(report);
  const swap = swapPercent(report);
  return level === "critical" || (level === "warn" && swap !== null && swap >= 80);
}

export interface MemoryNotice {
  title: string;
  body: string;
}

type Tf = (key: string, values: Record<string, string | number>) => string;
type T = (key: string) => string;

/**
 * Decides after each good read whether to raise a notification, at most once
 * per gap; `now` is the caller's clock so that tests can move it.
 */
export function createMemoryNotifier(now: () => number = Date.now) {
  let last: number | null = null;
  return (report: MemoryReport, t: T, tf: Tf): MemoryNotice | null => {
    if (!alarming(report)) return null;
    const at = now();
    if (last !== null && at - last < NOTIFY_GAP_MS) return null;
    last = at;
    const swap = swapPercent(report);
    const top = report.top[0];
    return {
      title: "ZEB KORVANE",
      body: tf("mem_notify_body", {
        level: t(`mem_level_${memoryLevel(report)}`),
        swap: swap === null ? "-" : `${swap}%`,
        top: top ? `${top.name} ${formatMb(top.mb)}` : "-",
      }),
    };
  };
}
