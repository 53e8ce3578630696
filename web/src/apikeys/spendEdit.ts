import type { Mapping, ServiceSettings, ServiceView, SpendSettings } from "./types";

// What the cost tab's forms send. The settings command replaces both maps
// whole, so every change is merged into the last loaded settings.

export const MAX_BUDGET_USD = 1_000_000;

const DECIMAL = /^(\d+(\.\d*)?|\.\d+)$/;

/**
 * The budget of the form's text: null for an empty field (no budget), a number
 * from 0 to 1,000,000, or undefined when the text is not such a number.
 */
export function parseBudget(text: string): number | null | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  if (!DECIMAL.test(trimmed)) return undefined;
  const n = Number(trimmed);
  return Number.isFinite(n) && n >= 0 && n <= MAX_BUDGET_USD ? n : undefined;
}

const SLUG = /^[a-z0-9][a-z0-9-]{0,39}$/;

/** The slug a bind field names (trimmed, lower-cased), or null when it names none. */
export function bindSlugOf(text: string): string | null {
  const slug = text.trim().toLowerCase();
  return SLUG.test(slug) ? slug : null;
}

export interface ServiceForm {
  budget: string;
  notify: boolean;
  autoDisable: boolean;
}

/** The form of a service: its saved settings, or what the view shows when it has none. */
export function formOf(slug: string, settings: SpendSettings | null, row: ServiceView | undefined): ServiceForm {
  const saved = settings?.services[slug];
  const budget = saved ? saved.monthlyBudgetUsd : (row?.budgetUsd ?? null);
  return {
    budget: typeof budget === "number" && Number.isFinite(budget) ? String(budget) : "",
    notify: saved ? saved.notify : (row?.notify ?? true),
    autoDisable: saved ? saved.autoDisable : (row?.autoDisable ?? false),
  };
}

export function sameForm(a: ServiceForm, b: ServiceForm): boolean {
  return a.budget === b.budget && a.notify === b.notify && a.autoDisable === b.autoDisable;
}

type Saved = Pick<SpendSettings, "services" | "mapping">;

/** The loaded settings with one service's entry replaced; null when the form's budget is not valid. */
export function withService(settings: SpendSettings, slug: string, form: ServiceForm): Saved | null {
  const budget = parseBudget(form.budget);
  if (budget === undefined) return null;
  const entry: ServiceSettings = { monthlyBudgetUsd: budget, notify: form.notify, autoDisable: form.autoDisable };
  return { services: { ...settings.services, [slug]: entry }, mapping: settings.mapping };
}

/** The loaded settings with a scope bound to a service (which gets default settings when it has none). */
export function withBinding(settings: SpendSettings, slug: string, provider: string, scopeId: string): Saved {
  const services = { ...settings.services };
  if (!Object.prototype.hasOwnProperty.call(services, slug)) {
    services[slug] = { monthlyBudgetUsd: null, notify: true, autoDisable: false };
  }
  const entry: Mapping = { ...(settings.mapping[slug] ?? {}), [provider]: scopeId };
  return { services, mapping: { ...settings.mapping, [slug]: entry } };
}
