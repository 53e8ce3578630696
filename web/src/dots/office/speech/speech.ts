import { officeClock } from "../../daylight";
import type { WeatherKind } from "../../daylight";
import { hash32, type ToolKind } from "../building/hash";
import type { DotState } from "../../officeMember";
import { officePhrases, type PhraseBank } from "./phrases";
import type { DotProfile, Personality } from "../../profile";

/*
 * The line a member of the office shows in its bubble: chosen from the phrase
 * bank by state, tool, time of day, weekday, weather and personality, with
 * names and files that never carry a credential, and a steady rotation of one
 * line every 20 to 40 seconds per member.
 */

export type SpeechLang = "ko" | "en" | "ja";

/** Display width: a character from U+1100 up counts 1, a space 0.3, anything else 0.56. */
export function textUnits(text: string): number {
  let units = 0;
  for (const ch of text) units += ch === " " ? 0.3 : ch.codePointAt(0)! >= 0x1100 ? 1 : 0.56;
  return units;
}

const CREDENTIALS: readonly RegExp[] = [
  /sk-(?:[a-z0-9]+-)*[a-z0-9]{8,}/i,
  /eyJ[a-z0-9_\-.]{10,}/i,
  /(?:gh[pousr]_|github_pat_)[a-z0-9_]/i,
  /xox[abprs]-/i,
  /AKIA[A-Z0-9]{8,}/i,
  /\b(?:key|token|secret|password|passwd)\s*[=:]/i,
];

/**
 * A name or file made safe to show: white space folded, credentials refused,
 * paths cut to their last segment, and refused when wider than `limit`.
 */
export function sanitizeSpeech(value: unknown, limit: number): string | null {
  if (typeof value !== "string") return null;
  let text = value.replace(/\s+/g, " ").trim();
  if (text === "") return null;
  if (CREDENTIALS.some((pattern) => pattern.test(text))) return null;
  text = text.replace(/(?:[A-Za-z]:)?(?:\/[^\s/]+){2,}\/?/g, (path) => path.split("/").filter(Boolean).pop() ?? path);
  return textUnits(text) > limit ? null : text;
}

export interface SpeechFacts {
  id: string;
  title: string;
  cwd: string;
  /** The running tool's label and text, when known. */
  doing?: string | null;
  kind?: ToolKind;
  background?: boolean;
  queuePos?: number | null;
  waitingFor?: string | null;
  statusSince?: number | null;
  /** Time spent in the state, when the caller knows it better than the status start. */
  stayMs?: number | null;
  contextTokens?: number | null;
  profile?: DotProfile;
  /** The weather, only when it is known. */
  weather?: WeatherKind;
  lang: SpeechLang;
  now: number;
}

const PARTICLES: Record<string, [withFinal: string, without: string]> = {
  은: ["은", "는"],
  이: ["이", "가"],
  을: ["을", "를"],
  과: ["과", "와"],
  으로: ["으로", "로"],
};

function finalOf(before: string): "consonant" | "rieul" | "none" {
  const letters = before.replace(/[^A-Za-z0-9\uac00-\ud7a3]+$/u, "");
  const last = letters[letters.length - 1];
  if (last === undefined) return "none";
  const code = last.charCodeAt(0);
  if (code >= 0xac00 && code <= 0xd7a3) {
    const jong = (code - 0xac00) % 28;
    return jong === 0 ? "none" : jong === 8 ? "rieul" : "consonant";
  }
  return /[013678lmn]/i.test(last) ? "consonant" : "none";
}

/** Picks each particle mark's form by the word before it. */
export function resolveParticles(text: string): string {
  return text.replace(/\{(은|이|을|과|으로)\}/g, (_mark, mark: string, offset: number) => {
    const final = finalOf(text.slice(0, offset).replace(/\{(은|이|을|과|으로)\}/g, ""));
    if (mark === "으로") return final === "consonant" ? "으로" : "로";
    return PARTICLES[mark][final === "none" ? 1 : 0];
  });
}

const FILE_WORD = /(?:^|[ /])([^\s/]+\.[A-Za-z0-9]{1,8})(?= |$)/;

function placeholders(facts: SpeechFacts): Record<string, string> {
  const names = [facts.title, facts.cwd.split(/[\\/]/).filter(Boolean).pop() ?? ""]
    .map((candidate) => sanitizeSpeech(candidate, 6))
    .filter((candidate): candidate is string => candidate !== null);
  const name = names.reduce<string | null>((best, next) => (best === null || textUnits(next) < textUnits(best) ? next : best), null) ?? "";
  const fileWord = FILE_WORD.exec(facts.doing ?? "")?.[1];
  const file = fileWord ? sanitizeSpeech(fileWord, 8) ?? "" : "";
  const pos = facts.queuePos ?? 0;
  return { name, file, n: pos > 0 ? String(pos) : "", ahead: pos > 0 ? String(pos - 1) : "" };
}

type DayPart = "night" | "morning" | "day" | "evening";

function dayPart(hour: number): DayPart {
  return hour < 7 ? "night" : hour < 12 ? "morning" : hour < 18 ? "day" : hour < 22 ? "evening" : "night";
}

function shellHint(doing: string): keyof PhraseBank["shellHint"] | undefined {
  const text = doing.toLowerCase();
  if (/\b(test|jest|vitest|pytest|spec)\b|cargo test/.test(text)) return "test";
  if (/\b(build|tsc|compile|webpack|vite)\b|next build|cargo build|docker build/.test(text)) return "build";
  if (/\bnpm (i|install|ci)\b|\bpnpm (i|install)\b|\byarn( install)?\b|pip install|brew install|pod install/.test(text)) return "install";
  if (/\bgit\b/.test(text)) return "git";
  return undefined;
}

const PERMISSION = /permission|approv|allow|권한|승인/i;

function candidates(state: DotState, facts: SpeechFacts, bank: PhraseBank): string[] {
  const clock = officeClock(facts.now);
  const part = dayPart(Math.floor(clock.minutes / 60));
  const stay = facts.stayMs ?? (facts.statusSince != null ? facts.now - facts.statusSince : 0);
  const lines: string[] = [];
  if (state === "work" && facts.kind) {
    lines.push(...bank.tool[facts.kind]);
    if (facts.kind === "shell") {
      const hint = shellHint(facts.doing ?? "");
      if (hint) lines.push(...bank.shellHint[hint]);
    }
    if ((facts.kind === "type" || facts.kind === "read") && placeholders(facts).file !== "") lines.push(...bank.toolFile[facts.kind]);
  } else if (state === "work") {
    lines.push(...bank.work);
    if (clock.weekday === 0 || clock.weekday === 6) lines.push(...bank.workMood.weekend);
    if (part !== "day") lines.push(...bank.workMood[part]);
    if (stay > 20 * 60_000) lines.push(...bank.workMood.long);
    if ((facts.contextTokens ?? 0) / 500_000 >= 0.7) lines.push(...bank.workMood.heavy);
  } else if (state === "ask") {
    if (PERMISSION.test(facts.waitingFor ?? "")) lines.push(...bank.permission);
    else {
      lines.push(...bank.ask);
      if (stay > 5 * 60_000) lines.push(...bank.askLong);
    }
  } else if (state === "queue") {
    lines.push(...bank.queue);
    const pos = facts.queuePos ?? 0;
    if (pos === 1) lines.push(...bank.queueFirst);
    else if (pos > 1) lines.push(...bank.queueBehind);
  } else if (state === "done") {
    lines.push(...bank.done);
    if (clock.weekday === 5) lines.push(...bank.doneMood.friday);
  } else if (state === "error") {
    lines.push(...bank.error);
  } else if (facts.background) {
    lines.push(...bank.background);
  } else {
    lines.push(...bank.rest);
    if (part === "morning" || part === "evening" || part === "night") lines.push(...bank.restMood[part]);
    if (clock.weekday === 5) lines.push(...bank.restMood.friday);
    if (stay > 30 * 60_000) lines.push(...bank.restMood.long);
    if (facts.weather) lines.push(...bank.restMood[facts.weather]);
  }
  return lines;
}

function filled(lines: readonly string[], values: Record<string, string>, lang: SpeechLang): string[] {
  const out: string[] = [];
  const limit = lang === "ko" ? 26 : 30;
  for (const line of lines) {
    const names = [...line.matchAll(/\{([^}]+)\}/g)].map((m) => m[1]);
    if (names.some((name) => !(name in PARTICLES) && !values[name])) continue;
    const text = resolveParticles(line.replace(/\{(name|file|n|ahead)\}/g, (_m, name: string) => values[name]));
    if (textUnits(text) > limit || out.includes(text)) continue;
    out.push(text);
  }
  return out;
}

const TRAILING = /([?!~…？！]*)$/u;

function politeKorean(line: string): string {
  const tail = TRAILING.exec(line)![1];
  const body = line.slice(0, line.length - tail.length);
  const rules: [RegExp, (word: string) => string][] = [
    [/중$/, (w) => `${w}이에요`],
    [/이야$/, (w) => `${w.slice(0, -2)}이에요`],
    [/야$/, (w) => `${w.slice(0, -1)}예요`],
    [/[어아해워줘봐와여]$/, (w) => `${w}요`],
    [/네$/, (w) => `${w}요`],
    [/지$/, (w) => `${w}요`],
    [/게$/, (w) => `${w}요`],
    [/[래까]$/, (w) => `${w}요`],
  ];
  for (const [pattern, make] of rules) if (pattern.test(body)) return make(body) + tail;
  return line;
}

/** The line in the voice of the member's personality (the first rule that applies). */
export function personalityVoice(line: string, personality: readonly Personality[], lang: SpeechLang): string {
  const has = (...traits: Personality[]) => traits.some((trait) => personality.includes(trait));
  if (has("careful")) {
    if (lang === "ko") return politeKorean(line);
    if (lang === "en") return line.replace(/\bI'm\b/g, "I am").replace(/\bI've\b/g, "I have").replace(/\bI'll\b/g, "I will").replace(/\bcan't\b/g, "cannot");
    return line.replace(/てる([！？…]*)$/u, "ています$1").replace(/だよ([！？…]*)$/u, "です$1");
  }
  if (has("bold", "morning")) return /[?!？！]$/u.test(line) ? line : line + (lang === "ja" ? "！" : "!");
  if (has("chatty")) {
    if (/[?？]$/u.test(line) || (lang === "ko" && /!$/.test(line))) return line;
    if (lang === "ja") return `${line}ね`;
    if (lang === "en") return `Hey, ${/^[A-Z][a-z]/.test(line) ? line[0].toLowerCase() + line.slice(1) : line}`;
    return `${line}~`;
  }
  if (has("night", "persistent")) return /[?？…]$/u.test(line) ? line : `${line}…`;
  return line;
}

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

/** The line a member shows for its state, walking through its lines one every 20 to 40 s. */
export function speechLine(state: DotState, facts: SpeechFacts): string {
  const bank = officePhrases[facts.lang];
  const values = placeholders(facts);
  let lines = filled(candidates(state, facts, bank), values, facts.lang);
  if (lines.length === 0) lines = filled(bank.rest, values, facts.lang);
  if (lines.length === 0) lines = [...bank.rest];
  const n = lines.length;
  const since = facts.statusSince ?? 0;
  const personality = facts.profile?.personality ?? [];
  const period = 20_000 + (hash32(facts.id) % 20_001);
  const step = Math.max(0, Math.floor((facts.now - since) / period));
  const offset = hash32(`${facts.id}|${state}|${since}|${personality.join(",")}`) % n;
  let stride = 1 + (hash32(`${facts.id}|stride`) % n);
  while (gcd(stride, n) !== 1) stride = stride >= n ? 1 : stride + 1;
  return personalityVoice(lines[(offset + (step % n) * stride) % n], personality, facts.lang);
}
