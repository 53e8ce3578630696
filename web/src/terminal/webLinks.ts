import type { LinkTerminal, TerminalLink } from "./filePaths";

/*
 * Web links in terminal output, including a URL that a program broke over
 * several indented lines.
 */

const URL_START = /https?:\/\//gi;
const URL_STOP = /[\s"'!*(){}|\\^<>`「」『』〈〉《》]/;
const TRAILING = /["':,.!?{}|\\^~[\]()<>`「」『』〈〉《》]+$/;
const URL_CHARS = "A-Za-z0-9\\-._~:/?#\\[\\]@!$&'()*+,;=%";
const CONTINUATION = new RegExp(`^( +)([${URL_CHARS}]+[」』〉》]*)(.*)$`);

/** The URL parser's verdict, and whether the match starts with its own scheme, "//", user and host. */
function acceptable(candidate: string): boolean {
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  const userinfo = url.username ? `${url.username}${url.password ? `:${url.password}` : ""}@` : "";
  const head = `${url.protocol}//${userinfo}${url.hostname}`.toLowerCase();
  return candidate.toLowerCase().startsWith(head);
}

export interface FoundUrl {
  url: string;
  start: number;
  end: number;
}

export function findUrls(text: string): FoundUrl[] {
  const out: FoundUrl[] = [];
  for (const m of text.matchAll(URL_START)) {
    const start = m.index ?? 0;
    if (out.length > 0 && start < out[out.length - 1].end) continue;
    let end = start + m[0].length;
    while (end < text.length && !URL_STOP.test(text[end])) end += 1;
    const raw = text.slice(start, end).replace(TRAILING, "");
    if (raw.length <= m[0].length || !acceptable(raw)) continue;
    out.push({ url: raw, start, end: start + raw.length });
  }
  return out;
}

/** Whether a line continues a URL broken on the line before it; gives the run to append. */
export function continuationRun(line: string): { skip: number; run: string } | null {
  const m = CONTINUATION.exec(line);
  if (!m) return null;
  const run = m[2];
  if (/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(run)) return null;
  if (m[3].startsWith(" ") && m[3].trim() !== "" && !(/[/._\-?=&#%]/.test(run) && /[A-Za-z0-9]/.test(run))) return null;
  if (m[3] !== "" && !m[3].startsWith(" ")) return null;
  return { skip: m[1].length, run };
}

interface Row {
  y: number;
  text: string;
  cells: number[];
}

function logicalRows(term: LinkTerminal, y0: number): { first: number; last: number; rows: Row[] } {
  const buffer = term.buffer.active;
  let first = y0;
  while (first > 0 && buffer.getLine(first)?.isWrapped) first -= 1;
  let last = y0;
  while (last + 1 < buffer.length && buffer.getLine(last + 1)?.isWrapped) last += 1;
  const rows: Row[] = [];
  for (let y = first; y <= last; y += 1) {
    const line = buffer.getLine(y);
    if (!line) continue;
    const row: Row = { y, text: "", cells: [] };
    for (let x = 0; x < line.length; x += 1) {
      const cell = line.getCell(x);
      if (!cell || cell.getWidth() === 0) continue;
      const chars = cell.getChars() || " ";
      for (const ch of chars) {
        row.text += ch;
        for (let k = 0; k < ch.length; k += 1) row.cells.push(x);
      }
    }
    rows.push(row);
  }
  return { first, last, rows };
}

/** True when the logical line ending on row `last` reaches the last 4 columns of the view. */
function endsNearEdge(rows: Row[], cols: number): boolean {
  const tail = rows[rows.length - 1];
  if (!tail) return false;
  const trimmed = tail.text.replace(/\s+$/, "");
  if (trimmed === "") return false;
  const lastX = tail.cells[trimmed.length - 1] ?? 0;
  return lastX >= cols - 4;
}

interface Piece {
  text: string;
  positions: Array<{ x: number; y: number }>;
}

function pieceOf(rows: Row[], skip = 0, take?: number): Piece {
  const piece: Piece = { text: "", positions: [] };
  let skipped = 0;
  for (const row of rows) {
    for (let i = 0; i < row.text.length; i += 1) {
      if (skipped < skip) {
        skipped += 1;
        continue;
      }
      if (take !== undefined && piece.text.length >= take) return piece;
      piece.text += row.text[i];
      piece.positions.push({ x: row.cells[i], y: row.y });
    }
  }
  return piece;
}

/** Web links on a 1-based row, joining lines that continue a broken URL. */
export function webLinks(term: LinkTerminal & { cols: number }, row: number, open: (url: string) => void): TerminalLink[] {
  const y0 = row - 1;
  const here = logicalRows(term, y0);
  const parts: Piece[] = [];
  // Lines above that this one (and those between) continue.
  const above: Piece[] = [];
  let current = here;
  for (;;) {
    const cont = continuationRun(current.rows.map((r) => r.text).join(""));
    if (!cont || current.first === 0) break;
    const prev = logicalRows(term, current.first - 1);
    if (!endsNearEdge(prev.rows, term.cols)) break;
    above.unshift(pieceOf(prev.rows));
    current = prev;
    if (above.length > 20) break;
  }
  // The row's own line, without its leading spaces when it is itself a continuation.
  const ownCont = above.length > 0 ? continuationRun(here.rows.map((r) => r.text).join("")) : null;
  const ownFull = pieceOf(here.rows);
  parts.push(...above.map((p, i) => (i === 0 ? p : trimContinuation(p))));
  parts.push(ownCont ? pieceOf(here.rows, ownCont.skip, ownCont.run.length) : ownFull);
  // Lines below that continue it.
  let tail = here;
  const below: Piece[] = [];
  const buffer = term.buffer.active;
  while (tail.last + 1 < buffer.length && below.length < 20) {
    if (!endsNearEdge(tail.rows, term.cols)) break;
    const next = logicalRows(term, tail.last + 1);
    const cont = continuationRun(next.rows.map((r) => r.text).join(""));
    if (!cont) break;
    below.push(pieceOf(next.rows, cont.skip, cont.run.length));
    tail = next;
  }
  parts.push(...below);
  const joined: Piece = { text: "", positions: [] };
  for (const p of parts) {
    joined.text += p.text;
    joined.positions.push(...p.positions);
  }
  const links: TerminalLink[] = [];
  for (const found of findUrls(joined.text)) {
    const a = joined.positions[found.start];
    const b = joined.positions[found.end - 1];
    if (!a || !b) continue;
    const covers = joined.positions.slice(found.start, found.end).some((p) => p.y === y0);
    if (!covers) continue;
    links.push({
      text: found.url,
      range: { start: { x: a.x + 1, y: a.y + 1 }, end: { x: b.x + 1, y: b.y + 1 } },
      activate: () => open(found.url),
    });
  }
  return links;
}

function trimContinuation(piece: Piece): Piece {
  const cont = continuationRun(piece.text);
  if (!cont) return piece;
  return {
    text: piece.text.slice(cont.skip, cont.skip + cont.run.length),
    positions: piece.positions.slice(cont.skip, cont.skip + cont.run.length),
  };
}
