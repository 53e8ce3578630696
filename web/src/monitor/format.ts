import type { Level } from "./types";

export type Tf = (key: string, values: Record<string, string | number>) => string;

/** Rounds to `decimals` places, halves away from zero. */
export function roundAway(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  return (Math.sign(value) * Math.round(Math.abs(value) * scale)) / scale;
}

const formatters = new Map<number, Intl.NumberFormat>();

/** A value with the en-US thousands separator and at most `decimals` places; "—" without one. */
export function formatNumber(value: number | null | undefined, decimals = 0): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "—";
  let f = formatters.get(decimals);
  if (!f) {
    f = new Intl.NumberFormat("en-US", { maximumFractionDigits: decimals });
    formatters.set(decimals, f);
  }
  const rounded = roundAway(value, decimals);
  return f.format(rounded === 0 ? 0 : rounded);
}

/** Dollars with exactly two places. */
export function formatUsd(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "—";
  return `$${new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(roundAway(value, 2))}`;
}

/** How long ago, from a number of hours. */
export function formatAge(hours: number, tf: Tf): string {
  if (hours < 1) return tf("monitor_age_recent", {});
  if (hours < 48) return tf("monitor_age_hours", { n: roundAway(hours) });
  return tf("monitor_age_days", { n: roundAway(hours / 24) });
}

const two = (n: number) => String(n).padStart(2, "0");

/** Seconds since 1970 as local HH:MM:SS. */
export function formatClock(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function levelKey(level: Level): string {
  return `monitor_level_${level}`;
}

/** The sentence key of an error code; codes this page does not know read as unknown. */
export const ERROR_CODES = [
  "no_tool",
  "no_credentials",
  "denied",
  "not_found",
  "aws_error",
  "timeout",
  "parse",
  "ssh_failed",
  "key_missing",
  "no_docker",
  "connect",
  "network",
  "no_token",
  "auth",
  "rate_limit",
  "http",
  "no_file",
  "internal",
  "mem_read",
] as const;

export function codeKey(code: string | null | undefined): string {
  return code && (ERROR_CODES as readonly string[]).includes(code) ? `monitor_code_${code}` : "monitor_code_unknown";
}

const CONTAINER_STATES = ["running", "exited", "restarting", "created", "paused", "dead"];

export function containerStateKey(state: string | null): string {
  return state && CONTAINER_STATES.includes(state) ? `monitor_cs_${state}` : "monitor_cs_other";
}
