/** A file path found in terminal output, with its place in the text. */
export interface FoundPath {
  path: string;
  line?: number;
  column?: number;
  start: number;
  end: number;
  text: string;
}

const URL_SPAN = /\b[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s"'<>]+/gi;
const CANDIDATE = /"([^"\r\n]*)"|'([^'\r\n]*)'|[^\s"'<>()[\]{},;`]+/g;
const SCHEME_START = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const LINE_SUFFIX = /:(\d+)(?::(\d+))?$/;
const REMOTE = /^[^/@]*@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+\//;
const EXTENSION = /\.[A-Za-z0-9_-]+$/;

function positive(text: string | undefined): number | null | undefined {
  if (text === undefined) return undefined;
  const n = Number(text);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

// user@host.example/path: a remote address, not a local file.
function looksRemote(path: string): boolean {
  return REMOTE.test(path);
}

function asPath(candidate: string): { path: string; line?: number; column?: number } | null {
  if (candidate === "" || /[\0\r\n]/.test(candidate) || SCHEME_START.test(candidate)) return null;
  let path = candidate;
  let line: number | null | undefined;
  let column: number | null | undefined;
  const m = LINE_SUFFIX.exec(candidate);
  if (m) {
    path = candidate.slice(0, m.index);
    line = positive(m[1]);
    column = positive(m[2]);
  }
  if (looksRemote(path)) return null;
  const rooted = path.startsWith("/") || path.startsWith("~/") || path.startsWith("./") || path.startsWith("../");
  if (!rooted && !(path.includes("/") && EXTENSION.test(path))) return null;
  if (path.includes(":") || path === "/" || path.endsWith("/")) return null;
  if (line === null || column === null) return null;
  const found: { path: string; line?: number; column?: number } = { path };
  if (line !== undefined) found.line = line;
  if (column !== undefined) found.column = column;
  return found;
}

export function findFilePaths(text: string | null | undefined): FoundPath[] {
  if (!text) return [];
  const urls: Array<[number, number]> = [];
  for (const m of text.matchAll(URL_SPAN)) urls.push([m.index ?? 0, (m.index ?? 0) + m[0].length]);
  const out: FoundPath[] = [];
  for (const m of text.matchAll(CANDIDATE)) {
    const start = m.index ?? 0;
    const end = start + m[0].length;
    let candidate: string;
    if (m[1] !== undefined) candidate = m[1];
    else if (m[2] !== undefined) candidate = m[2];
    else candidate = m[0].replace(/[.:!?]+$/, "");
    const found = asPath(candidate);
    if (!found) continue;
    if (urls.some(([a, b]) => start < b && end > a)) continue;
    out.push({ ...found, start, end, text: m[0] });
  }
  return out;
}

/** The part of the terminal view that the link finder reads. */
export interface LinkBufferCell {
  getChars(): string;
  getWidth(): number;
}
export interface LinkBufferLine {
  isWrapped: boolean;
  length: number;
  getCell(x: number): LinkBufferCell | undefined;
}
export interface LinkTerminal {
  buffer: { active: { getLine(y: number): LinkBufferLine | undefined; length: number } };
}

export interface TerminalLink {
  text: string;
  range: { start: { x: number; y: number }; end: { x: number; y: number } };
  activate: () => void;
}

/**
 * The logical line around a row (wrapped rows joined), with each character's
 * cell: wide characters' continuation cells are skipped.
 */
export function logicalLine(term: LinkTerminal, row0: number): { text: string; cells: Array<{ x: number; y: number }> } {
  const buffer = term.buffer.active;
  let first = row0;
  while (first > 0 && buffer.getLine(first)?.isWrapped) first -= 1;
  let last = row0;
  while (last + 1 < buffer.length && buffer.getLine(last + 1)?.isWrapped) last += 1;
  let text = "";
  const cells: Array<{ x: number; y: number }> = [];
  for (let y = first; y <= last; y += 1) {
    const line = buffer.getLine(y);
    if (!line) continue;
    for (let x = 0; x < line.length; x += 1) {
      const cell = line.getCell(x);
      if (!cell || cell.getWidth() === 0) continue;
      const chars = cell.getChars() || " ";
      for (const ch of chars) {
        text += ch;
        for (let k = 0; k < ch.length; k += 1) cells.push({ x, y });
      }
    }
  }
  return { text, cells };
}

/** Links for the file paths on a 1-based row of the view. */
export function filePathLinks(term: LinkTerminal, row: number, activate: (found: FoundPath) => void): TerminalLink[] {
  const y0 = row - 1;
  const { text, cells } = logicalLine(term, y0);
  const links: TerminalLink[] = [];
  for (const found of findFilePaths(text)) {
    const a = cells[found.start];
    const b = cells[found.end - 1];
    if (!a || !b) continue;
    if (a.y > y0 || b.y < y0) continue;
    links.push({
      text: found.text,
      range: { start: { x: a.x + 1, y: a.y + 1 }, end: { x: b.x + 1, y: b.y + 1 } },
      activate: () => activate(found),
    });
  }
  return links;
}
