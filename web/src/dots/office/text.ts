/*
 * Measuring and wrapping the short texts of the office (bubbles and tags) in
 * "units" of the font size, by grapheme cluster, so an emoji with a skin tone
 * or a flag never breaks in two.
 */

const cpOf = (s: string) => s.codePointAt(0) ?? 0;

function extends_(cp: number): boolean {
  return (
    /\p{M}/u.test(String.fromCodePoint(cp)) ||
    cp === 0x200d ||
    (cp >= 0xfe00 && cp <= 0xfe0f) ||
    (cp >= 0xe0100 && cp <= 0xe01ef) ||
    (cp >= 0x1f3fb && cp <= 0x1f3ff) ||
    cp === 0x20e3 ||
    (cp >= 0xe0020 && cp <= 0xe007f)
  );
}

const isRegional = (cp: number) => cp >= 0x1f1e6 && cp <= 0x1f1ff;

/** The text's grapheme clusters: marks, joiners, variation selectors, skin tones, keycaps and tags stay with their base; flags pair up. */
export function graphemes(text: string): string[] {
  const out: string[] = [];
  const cps = Array.from(text);
  let i = 0;
  while (i < cps.length) {
    let cluster = cps[i];
    const base = cpOf(cps[i]);
    i += 1;
    if (isRegional(base) && i < cps.length && isRegional(cpOf(cps[i]))) {
      cluster += cps[i];
      i += 1;
    }
    while (i < cps.length) {
      const cp = cpOf(cps[i]);
      if (extends_(cp)) {
        cluster += cps[i];
        i += 1;
        // A joiner glues the next character on as well.
        if (cp === 0x200d && i < cps.length) {
          cluster += cps[i];
          i += 1;
        }
      } else break;
    }
    out.push(cluster);
  }
  return out;
}

const NARROW = new Set(Array.from(".,:;'!|ilI()[]{}"));

/** A bubble character's width in font-size units. */
function charUnits(ch: string): number {
  const cp = cpOf(ch);
  if (cp >= 0x1f000) return 1.1;
  if (cp >= 0xff61 && cp <= 0xff9f) return 0.56;
  if (cp >= 0x1100) return 1;
  if (ch === " ") return 0.3;
  if (NARROW.has(ch)) return 0.32;
  if (ch >= "0" && ch <= "9") return 0.6;
  if (ch >= "A" && ch <= "Z") return 0.66;
  return 0.56;
}

/** A text's width in bubble units (each cluster counted by its base). */
export function units(text: string): number {
  let sum = 0;
  for (const g of graphemes(text)) sum += charUnits(g);
  return sum;
}

const BREAK_AFTER = new Set(Array.from("/-_.:,;?&=#)]}"));

/** Splits a word wider than the limit: after break characters, then between clusters (forced). */
function splitWord(word: string, limit: number): { pieces: string[]; forced: number } {
  const parts: string[] = [];
  let current = "";
  for (const g of graphemes(word)) {
    current += g;
    if (BREAK_AFTER.has(g)) {
      parts.push(current);
      current = "";
    }
  }
  if (current) parts.push(current);
  // Join the natural pieces back while they fit.
  const joined: string[] = [];
  for (const part of parts) {
    const last = joined.length - 1;
    if (last >= 0 && units(joined[last] + part) <= limit) joined[last] += part;
    else joined.push(part);
  }
  const pieces: string[] = [];
  let forced = 0;
  for (const piece of joined) {
    if (units(piece) <= limit) {
      pieces.push(piece);
      continue;
    }
    let run = "";
    for (const g of graphemes(piece)) {
      if (run && units(run + g) > limit) {
        pieces.push(run);
        forced += 1;
        run = "";
      }
      run += g;
    }
    if (run) pieces.push(run);
  }
  return { pieces, forced };
}

export interface Wrapped {
  lines: string[];
  forced: number;
}

/** Wraps a text to lines of at most `limit` units (a word is joined to the line with a 0.3-unit space). */
export function wrapText(text: string, limit: number): Wrapped {
  const clean = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ");
  const words = clean.split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let forced = 0;
  let line = "";
  let width = 0;
  for (const word of words) {
    const w = units(word);
    if (line && width + 0.3 + w <= limit) {
      line += ` ${word}`;
      width += 0.3 + w;
      continue;
    }
    if (line) lines.push(line);
    if (w <= limit) {
      line = word;
      width = w;
      continue;
    }
    const split = splitWord(word, limit);
    forced += split.forced;
    lines.push(...split.pieces.slice(0, -1));
    line = split.pieces[split.pieces.length - 1] ?? "";
    width = units(line);
  }
  if (line) lines.push(line);
  return { lines, forced };
}

export interface FittedLines {
  lines: string[];
  /** The text did not fit in two lines and the second ends with "…". */
  cut: boolean;
}

/** At most two lines: a longer text is cut with "…"; two lines are balanced by narrowing the limit while nothing else changes. */
export function twoLines(text: string, limit: number): FittedLines {
  const first = wrapText(text, limit);
  if (first.lines.length > 2) {
    const rest = first.lines.slice(1).join(" ");
    let second = "";
    for (const g of graphemes(rest)) {
      if (units(second + g + "…") > limit) break;
      second += g;
    }
    return { lines: [first.lines[0], `${second.trimEnd()}…`], cut: true };
  }
  if (first.lines.length === 2) {
    let best = first;
    for (let l = limit - 0.5; l >= limit / 2; l -= 0.5) {
      const next = wrapText(text, l);
      if (next.lines.length !== 2 || next.forced > first.forced) break;
      best = next;
    }
    return { lines: best.lines, cut: false };
  }
  return { lines: first.lines, cut: false };
}

/** A name tag character's width in tag units. */
export function tagUnits(text: string): number {
  let sum = 0;
  for (const g of graphemes(text)) {
    const cp = cpOf(g);
    sum += cp >= 0x2e80 ? 1 : g === " " ? 0.3 : g >= "A" && g <= "Z" ? 0.62 : 0.55;
  }
  return sum;
}
