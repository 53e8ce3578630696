import { describeError } from "@/errors/classify";

export interface SkillEntry {
  name: string;
  title?: string;
  scope?: string;
  version?: string;
  description?: string;
  tags?: string[];
  path?: string;
}

export interface McpServerEntry {
  name: string;
  type?: string;
  command?: string;
}

/** A skill name as a folder name: lower case, runs of other characters as "-", no dash at either end. */
export function skillSlug(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
}

/** The local skill that a new one with this slug replaces, if any. */
export function existingSkill(slug: string, local: readonly SkillEntry[]): SkillEntry | null {
  if (!slug) return null;
  return (
    local.find((s) => (s.path ?? "").replace(/\\/g, "/").endsWith(`/${slug}/SKILL.md`) || s.name === slug) ?? null
  );
}

export function targetFile(slug: string, existing: SkillEntry | null): string {
  return existing?.path ?? `~/.aikorvane/skills/${slug}/SKILL.md`;
}

/** Hosted skills, then the local ones whose name the hosted list does not have. */
export function mergeSkills(hosted: readonly SkillEntry[], local: readonly SkillEntry[]): SkillEntry[] {
  const names = new Set(hosted.map((s) => s.name));
  return [...hosted, ...local.filter((s) => !names.has(s.name))];
}

/** The user-facing message of an error: its kind's title and hint, never the raw text. */
export function userMessage(error: unknown): string {
  const d = describeError(error);
  return `${d.title} ${d.hint}`;
}

export function listOf<T>(reply: unknown, key: string): T[] {
  const value = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>)[key] : null;
  return Array.isArray(value) ? (value as T[]) : [];
}
