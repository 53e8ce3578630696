// What the spend and key commands answer, as the page reads it. Optional
// members arrive as null.

export interface ModelRow {
  model: string;
  usd: number | null;
  tokens: number | null;
}

export interface KeyInfo {
  id: string;
  alias: string;
  status: string | null;
  lastUsed: number | null;
}

/** One provider scope (an Anthropic workspace or an OpenAI project) as a service sees it. */
export interface Cell {
  scopeId: string;
  scopeName: string;
  monthUsd: number | null;
  trend7: (number | null)[];
  models: ModelRow[];
  keys: KeyInfo[];
}

export type ProviderState = "ok" | "failed" | "notConnected" | "delayed";

export interface ProviderView {
  id: string;
  state: ProviderState | string;
  lastSuccess: number | null;
  error: string | null;
  delayed: boolean;
}

export type SpendLevel = "ok" | "warn" | "over";

export interface ServiceView {
  slug: string;
  budgetUsd: number | null;
  notify: boolean;
  autoDisable: boolean;
  anthropic: Cell | null;
  openai: Cell | null;
  geminiScope: string | null;
  monthUsd: number | null;
  budgetPct: number | null;
  level: SpendLevel | string;
}

export interface Unassigned {
  provider: "anthropic" | "openai" | string;
  scopeId: string;
  scopeName: string;
  monthUsd: number | null;
}

export interface SpendView {
  generatedAt: number;
  fetchedAt: number | null;
  month: string;
  summary: {
    monthUsd: number | null;
    yesterdayUsd: number | null;
    todayUsd: number | null;
    lastMonthSameDayUsd: number | null;
  };
  providers: ProviderView[];
  services: ServiceView[];
  unassigned: Unassigned[];
}

export interface ServiceSettings {
  monthlyBudgetUsd: number | null;
  notify: boolean;
  autoDisable: boolean;
}

export interface Mapping {
  anthropic?: string | null;
  openai?: string | null;
  gemini?: string | null;
}

export interface SpendSettings {
  services: Record<string, ServiceSettings>;
  mapping: Record<string, Mapping>;
  alertsSent?: Record<string, number>;
}

export interface CreditWorker {
  worker: string;
  mcp: string;
  org: string | null;
  monthlyUsd: number | null;
  renewDay: number | null;
  received: boolean;
  enabled: boolean;
}

export interface Remaining {
  used: number | null;
  limit: number | null;
  leftPct: number | null;
  unit?: string;
  resetsAt: number | null;
}

export interface Balance {
  amount: number | null;
  unit?: string;
  resetsAt: number | null;
}

export type KeyState = "ok" | "warn" | "error" | "unknown";

export interface KeyRow {
  id: string;
  provider: string;
  service: string;
  account: string;
  usedBy: string[];
  owner: string | null;
  note: string | null;
  state: KeyState | string;
  detail: string;
  plan: string | null;
  remaining: Remaining | null;
  spendUsd: number | null;
  checkedAt: number | null;
  verifiedOwner: string | null;
  balance: Balance | null;
  expiresAt: number | null;
}

export interface KeysView {
  generatedAt: number;
  rows: KeyRow[];
  listing: "ok" | "failed" | string;
  mappingError: boolean;
  mappingPath?: string;
}

/** Runs a command that answers a new spend view; `rethrow` hands a failure to the caller as well. */
export type SpendChange = (run: () => Promise<SpendView | null>, rethrow: boolean) => Promise<void>;
