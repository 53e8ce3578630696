/*
 * From a panel's statistics (counted by the back end) to what the Dots show:
 * level, titles, personality, favourite office spots and idle thoughts, and
 * the coins the panel's agent earned with the tokens it used.
 */

export const TOOL_CATEGORIES = ["shell", "read", "edit", "web", "delegate", "data", "other"] as const;
export type ToolCategory = (typeof TOOL_CATEGORIES)[number];

export type Personality = "night" | "morning" | "careful" | "bold" | "persistent" | "chatty";

export interface DotTokens {
  input?: unknown;
  output?: unknown;
  cacheWrite?: unknown;
  cacheRead?: unknown;
}

/** One panel's statistics as the back end answers them; every field is read defensively. */
export interface DotStats {
  tools?: Partial<Record<string, unknown>>;
  endTurn?: unknown;
  prompts?: unknown;
  errors?: unknown;
  hours?: unknown;
  firstAt?: number | null;
  lastAt?: number | null;
  pending?: boolean;
  tokens?: DotTokens;
}

export interface DotProfile {
  level: number;
  title?: ToolCategory;
  secondaryTitle?: ToolCategory;
  personality: Personality[];
  done: number;
  progress: number;
  topTools: { category: ToolCategory; count: number }[];
  spots: Record<string, number>;
  lines: string[];
}

/** A count as the models read it: a finite number of at least 0, rounded down; anything else 0. */
export function countOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

function toolCount(stats: DotStats, category: ToolCategory): number {
  const tools = stats.tools;
  if (typeof tools !== "object" || tools === null || !Object.prototype.hasOwnProperty.call(tools, category)) return 0;
  return countOf(tools[category]);
}

function hourSum(stats: DotStats, hours: readonly number[]): number {
  const list = Array.isArray(stats.hours) ? (stats.hours as unknown[]) : [];
  return hours.reduce((sum, hour) => sum + countOf(list[hour]), 0);
}

const TITLE_SPOTS: Partial<Record<ToolCategory, string>> = { shell: "rack", read: "shelf", web: "window", delegate: "meet" };
const SPOT_WEIGHT = 1.8;

export function levelOf(done: number): number {
  return 1 + Math.floor(Math.sqrt(done / 4));
}

export function profileFromStats(stats: DotStats): DotProfile {
  const done = countOf(stats.endTurn);
  const level = levelOf(done);
  const from = 4 * (level - 1) ** 2;
  const progress = (done - from) / (4 * level ** 2 - from);

  const sorted = TOOL_CATEGORIES.map((category, order) => ({ category, count: toolCount(stats, category), order })).sort(
    (a, b) => b.count - a.count || a.order - b.order,
  );
  const total = sorted.reduce((sum, entry) => sum + entry.count, 0);
  const [first, second] = sorted;
  const title = total >= 50 && first.count / total >= 0.35 && first.category !== "other" ? first.category : undefined;
  const secondaryTitle = title && second.count / total >= 0.2 && second.category !== "other" ? second.category : undefined;

  const read = toolCount(stats, "read");
  const edit = toolCount(stats, "edit");
  const errors = countOf(stats.errors);
  const prompts = countOf(stats.prompts);
  const traits: [Personality, boolean][] = [
    ["night", done >= 20 && hourSum(stats, [22, 23, 0, 1, 2, 3, 4]) >= 0.3 * done],
    ["morning", done >= 20 && hourSum(stats, [6, 7, 8, 9, 10]) >= 0.3 * done],
    ["careful", edit >= 20 && read / edit >= 2.5],
    ["bold", edit >= 20 && read / edit <= 0.8],
    ["persistent", done >= 30 && total > 0 && errors / total >= 0.06],
    ["chatty", done > 0 && prompts / done >= 0.9],
  ];
  const personality = traits.filter(([, holds]) => holds).map(([trait]) => trait).slice(0, 2);

  const spots: Record<string, number> = {};
  const titleSpot = title ? TITLE_SPOTS[title] : undefined;
  if (titleSpot) spots[titleSpot] = SPOT_WEIGHT;
  if (personality.includes("careful")) spots.board = SPOT_WEIGHT;
  if (personality.includes("chatty")) spots.coffee = SPOT_WEIGHT;

  const lines = [...(title ? [title] : []), ...personality].flatMap((trait) => [1, 2, 3].map((n) => `pg_trait_${trait}_${n}`));

  const profile: DotProfile = {
    level,
    personality,
    done,
    progress,
    topTools: sorted.filter((entry) => entry.count > 0).slice(0, 3).map(({ category, count }) => ({ category, count })),
    spots,
    lines,
  };
  if (title) profile.title = title;
  if (secondaryTitle) profile.secondaryTitle = secondaryTitle;
  return profile;
}

/**
 * Coins for the tokens a panel's agent used, in the proportions of the
 * providers' prices: one coin per 1,000 output, 5,000 input, 4,000 cache-write
 * or 50,000 cache-read tokens.
 */
export function coinsOfStats(stats: DotStats): number {
  const tokens = typeof stats.tokens === "object" && stats.tokens !== null ? stats.tokens : {};
  const weighted = 100 * countOf(tokens.output) + 20 * countOf(tokens.input) + 25 * countOf(tokens.cacheWrite) + 2 * countOf(tokens.cacheRead);
  return Math.floor(weighted / 100000);
}

function clean(text: string): string {
  let out = "";
  for (const ch of text.normalize("NFC")) {
    const code = ch.charCodeAt(0);
    if (code > 0x1f && code !== 0x7f) out += ch;
  }
  return out.replace(/\s+/g, " ").trim();
}

/** The key a project's wallet and room are stored under: folder + "::" + lower-cased title. */
export function progressKeyOf(folder: string, title: string): string {
  return `${clean(folder).replace(/\/+$/, "")}::${clean(title).toLowerCase()}`;
}

/** A count with a comma between every three digits from the right. */
export function formatCoins(value: number): string {
  return countOf(value).toLocaleString("en-US", { maximumFractionDigits: 0, useGrouping: true });
}
