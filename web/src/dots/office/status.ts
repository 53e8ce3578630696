import type { DotState, OfficeMember } from "../officeMember";
import { contextMeter } from "./stage";

/*
 * How long a member has been in its state, and the rows of its tooltip and
 * status card.
 */

export type Lang = "ko" | "en" | "ja";

const UNITS: Readonly<Record<Lang, { d: string; h: string; m: string }>> = {
  ko: { d: "일", h: "시간", m: "분" },
  en: { d: "d", h: "h", m: "m" },
  ja: { d: "日", h: "時間", m: "分" },
};

/** "2d", "3h 5m", "3시간 5분", "12分"; null under a minute. */
export function stayText(ms: number, lang: Lang): string | null {
  if (!Number.isFinite(ms) || ms < 60_000) return null;
  const unit = UNITS[lang] ?? UNITS.en;
  const minutes = Math.floor(ms / 60_000);
  if (minutes >= 24 * 60) return `${Math.floor(minutes / (24 * 60))}${unit.d}`;
  if (minutes >= 60) {
    const h = Math.floor(minutes / 60);
    const m = minutes % 60;
    return m === 0 ? `${h}${unit.h}` : `${h}${unit.h} ${m}${unit.m}`;
  }
  return `${minutes}${unit.m}`;
}

type StayMember = Pick<OfficeMember, "id" | "state" | "statusSince" | "activeAt">;

/** Since when each member is in its state. */
export class StayTracker {
  private readonly seen = new Map<string, { state: DotState; since: number }>();

  since(member: StayMember, now: number): number {
    const reported = member.statusSince;
    if (reported !== null && reported > 0 && reported <= now && member.state !== "queue" && member.state !== "error") {
      this.seen.set(member.id, { state: member.state, since: reported });
      return reported;
    }
    const last = this.seen.get(member.id);
    if (last && last.state === member.state) return last.since;
    const active = member.activeAt;
    const since = member.state === "rest" && active !== null && active > 0 && active <= now ? active : now;
    this.seen.set(member.id, { state: member.state, since });
    return since;
  }

  /** Forgets members no longer listed. */
  keep(ids: ReadonlySet<string>): void {
    for (const id of [...this.seen.keys()]) if (!ids.has(id)) this.seen.delete(id);
  }
}

/** A tool's own name: "mcp__server__tool" gives "tool". */
export function toolName(name: string): string {
  const trimmed = name.trim();
  if (!trimmed.startsWith("mcp__")) return trimmed;
  const end = trimmed.indexOf("__", 6);
  return end > 5 && end + 2 < trimmed.length ? trimmed.slice(end + 2) : trimmed;
}

export interface StatusRows {
  heading: string;
  rows: string[];
}

type T = (key: string) => string;
type TF = (key: string, values: Record<string, string | number>) => string;

/** The heading and rows of a member's tooltip (with coins) and status card (without). */
export function statusRows(member: OfficeMember, stay: string | null, t: T, tf: TF, withCoins: boolean): StatusRows {
  const rows: string[] = [];
  if (member.detail) rows.push(member.detail);
  if (member.tool?.name) rows.push(tf("pg_card_tool", { t: toolName(member.tool.name) }));
  if (stay) rows.push(tf("pg_stay", { t: stay }));
  const meter = contextMeter(member.contextTokens);
  if (meter) rows.push(tf("pg_ctx", { n: Math.max(1, Math.round(100 * meter.fraction)) }));
  if (withCoins && member.coins !== null && member.coins !== undefined) rows.push(tf("pg_card_coins", { n: member.coins }));
  const profile = member.profile;
  if (profile) {
    if (profile.title) {
      const second = profile.secondaryTitle ? ` / ${t(`pg_title_${profile.secondaryTitle}`)}` : "";
      rows.push(`${t(`pg_title_${profile.title}`)}${second}`);
    }
    if (profile.personality.length > 0) rows.push(profile.personality.map((p) => t(`pg_personality_${p}`)).join(" · "));
    rows.push(tf("pg_profile_done", { n: profile.done }));
    rows.push(tf("pg_profile_progress", { n: Math.round(100 * progressOf(profile)) }));
    if (profile.topTools.length > 0) {
      rows.push(tf("pg_profile_tools", { t: profile.topTools.map((tool) => `${t(`pg_category_${tool.category}`)} ${tool.count}`).join(" · ") }));
    }
  }
  if (member.cli) rows.push(member.cli);
  return { heading: member.identity.name, rows };
}

function progressOf(profile: { level: number; done: number; progress?: number }): number {
  if (typeof profile.progress === "number" && Number.isFinite(profile.progress)) return Math.min(1, Math.max(0, profile.progress));
  const l = profile.level;
  const span = 4 * l * l - 4 * (l - 1) * (l - 1);
  return span > 0 ? Math.min(1, Math.max(0, (profile.done - 4 * (l - 1) * (l - 1)) / span)) : 0;
}
