import { DICTIONARY, type LangCode } from "@/i18n/dict";

/*
 * What a Dot says: one of two lines per kind of event, chosen from the panel
 * id and the event's time so one Dot alternates in steps of 3 seconds and
 * different Dots start on different lines.
 */

export type VoiceKind = "done" | "ask" | "error" | "preview";

export interface VoiceEvent {
  panelId: string;
  kind: VoiceKind;
  /** When the event arose, in milliseconds since the epoch. */
  at: number;
}

export const VOICE_LINE_KEYS: Readonly<Record<VoiceKind, readonly string[]>> = {
  done: ["pg_voice_done", "pg_voice_done_2"],
  ask: ["pg_voice_ask", "pg_voice_ask_2"],
  error: ["pg_voice_error", "pg_voice_error_2"],
  preview: ["pg_voice_preview"],
};

export const MAX_LINE_CHARS = 60;

/** 32-bit FNV-1a over the text's UTF-8 bytes. */
export function fnv1aUtf8(text: string): number {
  let h = 2166136261;
  for (const byte of new TextEncoder().encode(text)) h = Math.imul(h ^ byte, 16777619) >>> 0;
  return h >>> 0;
}

/** Control characters go (white space among them becomes a blank), runs of white space become one blank. */
export function cleanLine(text: string): string {
  const cleaned = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, (ch) => (/[\t\n\v\f\r]/.test(ch) ? " " : ""));
  return cleaned.replace(/\s+/g, " ").trim();
}

export function voiceLineFor(event: VoiceEvent, lang: LangCode): string | null {
  const keys = VOICE_LINE_KEYS[event.kind];
  if (!keys) return null;
  const index = (fnv1aUtf8(event.panelId) + Math.floor(event.at / 3000)) % keys.length;
  const text = DICTIONARY[lang]?.[keys[index]];
  if (typeof text !== "string") return null;
  const line = cleanLine(text);
  return line !== "" && [...line].length <= MAX_LINE_CHARS ? line : null;
}
