import { invokeDesktopStrict } from "@/bridge/invoke";
import type { CreditWorker, KeysView, ProviderView, SpendLevel, SpendSettings, SpendView } from "./types";

// Shared pieces of the spend page and the keys tab: provider labels, level
// colours, number formats and the command wrappers.

export const SPEND_PROVIDERS = [
  { id: "anthropic", label: "Anthropic" },
  { id: "openai", label: "OpenAI" },
  { id: "gemini", label: "Gemini" },
] as const;

export type SpendProviderId = (typeof SPEND_PROVIDERS)[number]["id"];

/**
 * The organisation account under which the spend tracker looks for its admin
 * keys first; the keychain look-up of the back end uses the same word.
 */
export const ADMIN_KEY_ACCOUNT = "zebworks";

/** Stores an admin key where the back end's keychain look-up finds it; the tool asks for the secret itself. */
export const ADMIN_KEY_COMMANDS: Record<"anthropic" | "openai", string> = {
  anthropic: `secret-tool store --label=anthropic-admin service anthropic-admin account ${ADMIN_KEY_ACCOUNT}`,
  openai: `secret-tool store --label=openai-admin service openai-admin account ${ADMIN_KEY_ACCOUNT}`,
};

export const LEVEL_COLORS: Record<SpendLevel, string> = {
  ok: "var(--tab-busy)",
  warn: "var(--warning)",
  over: "var(--error)",
};

export function spendProviderLabel(id: string): string {
  return SPEND_PROVIDERS.find((p) => p.id === id)?.label ?? id;
}

function grouped(whole: number): string {
  return String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/** "$1,234.50"; a minus only when the amount does not round to zero; non-finite counts as 0. */
export function formatUsd(x: number | null | undefined): string {
  const value = typeof x === "number" && Number.isFinite(x) ? x : 0;
  const cents = Math.round(Math.abs(value) * 100);
  const text = `$${grouped(Math.floor(cents / 100))}.${String(cents % 100).padStart(2, "0")}`;
  return value < 0 && cents !== 0 ? `-${text}` : text;
}

export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

export function levelOf(pct: number | null | undefined): SpendLevel {
  if (typeof pct !== "number" || !Number.isFinite(pct)) return "ok";
  if (pct >= 100) return "over";
  if (pct >= 80) return "warn";
  return "ok";
}

const two = (n: number) => String(n).padStart(2, "0");

/** Local HH:MM of a Unix time in seconds, "—" without one. */
export function formatClock(secs: number | null | undefined): string {
  if (typeof secs !== "number" || !Number.isFinite(secs)) return "—";
  const d = new Date(secs * 1000);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Local YYYY-MM-DD of a Unix time in seconds. */
export function formatDate(secs: number): string {
  const d = new Date(secs * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export type DisplayState = "none" | "notConnected" | "failed" | "delayed";

export function providerDisplayState(provider: ProviderView | null | undefined): DisplayState {
  if (!provider) return "none";
  if (provider.state === "notConnected") return "notConnected";
  if (provider.state === "failed") return "failed";
  if (provider.state === "delayed" || (provider.state === "ok" && provider.delayed)) return "delayed";
  return "none";
}

/** SVG polyline points of a series, scaled to the largest value, one decimal each. */
export function sparklinePoints(values: readonly (number | null)[], width: number, height: number): string {
  if (values.length === 0) return "";
  const nums = values.map((v) => (typeof v === "number" && Number.isFinite(v) ? v : 0));
  const m = Math.max(0, ...nums);
  const step = nums.length >= 2 ? width / (nums.length - 1) : 0;
  return nums
    .map((v, i) => {
      const y = m > 0 ? height - (Math.max(v, 0) / m) * (height - 2) - 1 : height - 1;
      return `${(i * step).toFixed(1)},${y.toFixed(1)}`;
    })
    .join(" ");
}

/** Whole per cent of change against the previous amount, or null when there is nothing to compare with. */
export function changePercent(current: number | null, previous: number | null): number | null {
  if (typeof previous !== "number" || !(previous > 0) || typeof current !== "number") return null;
  return Math.round(((current - previous) / previous) * 100);
}

/** Only Anthropic keys can be switched on and off; OpenAI keys can only be deleted. */
export function canSwitchKey(provider: string): boolean {
  return provider === "anthropic";
}

/** Periodic loads skip a page the user cannot see. */
export function documentHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

// ---- command wrappers ----

export async function fetchSpendView(force: boolean): Promise<SpendView | null> {
  return invokeDesktopStrict("api_cost_snapshot", { force });
}

export async function fetchSpendSettings(): Promise<SpendSettings | null> {
  return invokeDesktopStrict("api_cost_settings_get");
}

/** Sends only the two members the command takes; it replaces both maps whole. */
export async function saveSpendSettings(settings: Pick<SpendSettings, "services" | "mapping">): Promise<SpendView | null> {
  const body = { services: settings.services, mapping: settings.mapping };
  return invokeDesktopStrict("api_cost_settings_set", { settings: body });
}

/** The page asks the user before it turns a key off, so it always sends confirmed. */
export async function setKeyActive(keyId: string, active: boolean): Promise<SpendView | null> {
  return invokeDesktopStrict("api_cost_key_set_status", {
    provider: "anthropic",
    keyId,
    active,
    confirmed: true,
  });
}

export async function fetchCreditWorkers(): Promise<CreditWorker[] | null> {
  return invokeDesktopStrict("api_credit_workers");
}

export async function setCreditEnabled(worker: string, enabled: boolean): Promise<CreditWorker[] | null> {
  return invokeDesktopStrict("api_credit_set_enabled", { worker, enabled });
}

export async function fetchKeysView(force: boolean): Promise<KeysView | null> {
  return invokeDesktopStrict("api_keys_snapshot", { force });
}
