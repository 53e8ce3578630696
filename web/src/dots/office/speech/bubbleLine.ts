import type { TfValues } from "@/i18n";
import { isUnlistedTool, toolKind, type ToolKind } from "../building/hash";
import type { DotState } from "../../officeMember";
import type { DotProfile } from "../../profile";
import { speechLine, type SpeechFacts } from "./speech";

/*
 * Which line a member of the office shows: one source per member, the first
 * that applies, from a touch notice down to its own speech line.
 */

export interface Bubble {
  text: string;
  /** The small mark beside a speech line ("✓", "?", "!", a queue position or "…"); none for spoken lines. */
  chip: string | null;
  /** Whether the line is spoken to someone (drawn as a chat bubble). */
  chat: boolean;
}

export interface BubbleInput {
  id: string;
  title: string;
  state: DotState;
  background: boolean;
  kind?: ToolKind;
  profile?: DotProfile;
  lastTool?: { name: string } | null;
  queuePos?: number | null;
  touchNotice?: string | null;
  lunchIdle?: boolean;
  fireTrip?: boolean;
  /** In a social activity: whether this member is the coffee chat's current speaker. */
  social?: { speaking: boolean } | null;
  highFive?: boolean;
  greetingWith?: string | null;
  say?: "cheer" | "come" | null;
  now: number;
  speech: SpeechFacts;
}

export interface Texts {
  t(key: string): string;
  tf(key: string, values: TfValues): string;
}

/** The 31-multiplier string hash, unsigned 32-bit. */
export function stringHash31(text: string): number {
  let s = 0;
  for (let i = 0; i < text.length; i += 1) s = (Math.imul(s, 31) + text.charCodeAt(i)) >>> 0;
  return s;
}

/** A resting member's idle thought: 4.2 s in every 45 s, or null. */
export function traitLine(input: BubbleInput, texts: Texts): string | null {
  const lines = input.profile?.lines ?? [];
  if (input.state !== "rest" || input.background || lines.length === 0) return null;
  const s = stringHash31(input.id);
  const o = s % 45_000;
  if ((input.now + o) % 45_000 >= 4_200) return null;
  const key = lines[(Math.floor((input.now + o) / 45_000) + s) % lines.length];
  return texts.t(key).split("{project}").join(input.title);
}

/** What the speaker of a coffee chat says, changing every 6 s. */
export function socialLine(input: BubbleInput, texts: Texts): string {
  const items: string[] = [texts.tf("pg_social_project", { project: input.title })];
  if (input.profile) items.push(texts.tf("pg_social_done", { n: input.profile.done }));
  const tool = input.lastTool?.name;
  const kind = tool ? toolKind(tool) : undefined;
  if (tool && kind) items.push(texts.tf("pg_social_tool", { tool: isUnlistedTool(tool) ? tool : texts.t(`pg_social_tool_${kind}`) }));
  if (input.profile?.title) items.push(texts.tf("pg_social_title", { title: texts.t(`pg_title_${input.profile.title}`) }));
  const traits = input.profile?.personality ?? [];
  if (traits.length > 0) items.push(texts.tf("pg_social_personality", { personality: traits.map((trait) => texts.t(`pg_personality_${trait}`)).join(" · ") }));
  return items[Math.floor(input.now / 6_000) % items.length];
}

const spoken = (text: string): Bubble => ({ text, chip: null, chat: true });

export function bubbleFor(input: BubbleInput, texts: Texts): Bubble | null {
  if (input.touchNotice) return spoken(input.touchNotice);
  if (input.lunchIdle) return spoken(texts.t("pg_touch_yummy"));
  if (input.fireTrip) return spoken(texts.t("pg_event_extinguish"));
  if (input.social) return input.social.speaking ? spoken(socialLine(input, texts)) : null;
  if (input.highFive) return null;
  if (input.greetingWith && (input.state === "work" || input.state === "rest" || input.state === "done")) {
    const smaller = input.id < input.greetingWith;
    const evenSlot = Math.floor(input.now / 1_500) % 2 === 0;
    if (smaller !== evenSlot) return null;
    if (input.state === "work") return spoken(texts.t(input.kind ? `pg_chat_${input.kind}` : "pg_chat_work"));
    if (input.state === "done") return spoken(texts.t("pg_chat_done"));
    return spoken(texts.t(input.background ? "pg_chat_bg" : "pg_chat_rest"));
  }
  if (input.say === "cheer") return spoken(texts.t("pg_cheer_say"));
  if (input.say === "come") return spoken(texts.t("pg_come_say"));
  const thought = traitLine(input, texts);
  if (thought !== null) return spoken(thought);
  const chip =
    input.state === "done" ? "✓" : input.state === "ask" ? "?" : input.state === "error" ? "!" : input.state === "queue" && input.queuePos ? String(input.queuePos) : "…";
  return { text: speechLine(input.state, input.speech), chip, chat: false };
}
