import { useCallback, useLayoutEffect, useRef, useState } from "react";

/*
 * A scrolled box of output that behaves like a terminal: it stays at the end
 * while new text arrives, stops following once the person scrolls up, and
 * follows again when they scroll back to the end.
 *
 * The output is a window of its last lines, so while the person reads above
 * the end, older lines keep leaving the top. The box keeps the line they look
 * at in its place; once that line would leave the window (or the screen was
 * cleared), the box holds the text they read and lets newer output wait, so
 * nothing ever slides under the reader.
 */

/** Pixels from the end that still count as the end: rounding and zoom leave part of a pixel, a wheel notch never stops that close. */
export const FOLLOW_SLACK = 8;

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function isAtEnd(m: ScrollMetrics, slack = FOLLOW_SLACK): boolean {
  return m.scrollHeight - m.scrollTop - m.clientHeight <= slack;
}

/** Lines compared from the line being matched down: enough to tell repeated lines apart, few enough to stay clear of a redrawn status line near the end. */
const RUN = 6;

/**
 * How many lines left the top when `next` replaced `prev`, both the last
 * lines of the same output, judged at the line `prev[at]`: the fewest d for
 * which that line and up to RUN-1 lines after it (prev's last line left out:
 * it may still be being written) stand at `next[at - d]`. Null when that line
 * is gone: it left the top, or the screen was cleared or redrawn.
 */
export function linesDropped(prev: readonly string[], next: readonly string[], at: number): number | null {
  if (at < 0 || at >= prev.length) return null;
  const run = Math.max(1, Math.min(RUN, prev.length - 1 - at));
  for (let d = 0; d <= at; d += 1) {
    const j = at - d;
    const n = Math.min(run, next.length - j);
    if (n < 1) continue;
    let same = true;
    for (let t = 0; t < n && same; t += 1) same = prev[at + t] === next[j + t];
    if (same) return d;
  }
  return null;
}

/** Line elements of the box carry this attribute: a scrolled-up box keeps its place by them. */
export const LINE_ATTR = "data-line";

interface Anchor {
  index: number;
  /** How far the box's top lies below that line's top, in pixels. */
  offset: number;
}

function lineTops(el: HTMLElement): { lines: HTMLElement[]; top: (line: HTMLElement) => number } {
  const base = el.getBoundingClientRect().top - el.scrollTop;
  return { lines: [...el.querySelectorAll<HTMLElement>(`[${LINE_ATTR}]`)], top: (line) => line.getBoundingClientRect().top - base };
}

function anchorOf(el: HTMLElement): Anchor | null {
  const { lines, top } = lineTops(el);
  for (let i = 0; i < lines.length; i += 1) {
    const at = top(lines[i]);
    if (at + lines[i].getBoundingClientRect().height > el.scrollTop) return { index: i, offset: el.scrollTop - at };
  }
  return null;
}

/** What the box draws. */
interface Drawn {
  text: string;
  lines: string[];
  /** The running number of the first line: lines keep their number (and element) while older ones leave. */
  first: number;
  /** Lines that left the top since the last drawn text; null when it did not line up. */
  dropped: number | null;
  /** Newer output waits while the person reads this text. */
  held: boolean;
}

export interface FollowedOutput<T extends HTMLElement> {
  /** Goes on the scrolled box. */
  ref: (el: T | null) => void;
  /** Goes on the scrolled box. */
  onScroll: () => void;
  /** The text to draw: the output, or the text the person reads while newer output waits. */
  text: string;
  /** Line i of `text` is line `firstLine + i` of the output: a line drawn under that key keeps its element, and a selection in it. */
  firstLine: number;
  /** Newer output waits until the person is back at the end. */
  held: boolean;
  /** Back to the end, following the output again. */
  follow: () => void;
}

/**
 * Keeps the box under `ref` at its end whenever `text` changes, unless the
 * person scrolled away from the end: then the lines they look at stay where
 * they are. A change of `subject` (another source shown in the same box)
 * follows again.
 */
export function useFollowOutput<T extends HTMLElement>(text: string, subject: unknown): FollowedOutput<T> {
  const box = useRef<T | null>(null);
  const last = useRef<T | null>(null);
  const following = useRef(true);
  const anchor = useRef<Anchor | null>(null);
  const drawn = useRef<Drawn>({ text, lines: text.split("\n"), first: 0, dropped: 0, held: false });
  const shown = useRef(subject);
  const [, redraw] = useState(0);
  if (shown.current !== subject) {
    shown.current = subject;
    following.current = true;
    anchor.current = null;
  }

  const view = nextDrawn(drawn.current, text, following.current, anchor.current);

  // A box shown anew (the view closed and opened again) starts at the end.
  const ref = useCallback((el: T | null) => {
    box.current = el;
    if (el && el !== last.current) {
      last.current = el;
      following.current = true;
      anchor.current = null;
      el.scrollTop = el.scrollHeight;
    }
  }, []);
  const onScroll = useCallback(() => {
    const el = box.current;
    if (!el) return;
    following.current = isAtEnd(el);
    anchor.current = following.current ? null : anchorOf(el);
    if (following.current && drawn.current.held) redraw((n) => n + 1);
  }, []);
  const follow = useCallback(() => {
    following.current = true;
    anchor.current = null;
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
    redraw((n) => n + 1);
  }, []);

  // Before paint, so the box never shows the old place with the new text.
  useLayoutEffect(() => {
    const before = drawn.current;
    if (view === before) return;
    drawn.current = view;
    const el = box.current;
    if (!el || view.text === before.text) return;
    if (following.current) {
      el.scrollTop = el.scrollHeight;
      return;
    }
    const held = anchor.current;
    if (held && view.dropped) {
      const { lines, top } = lineTops(el);
      const line = lines[held.index - view.dropped];
      if (line) el.scrollTop = top(line) + held.offset;
    }
    anchor.current = anchorOf(el);
  });

  return { ref, onScroll, text: view.text, firstLine: view.first, held: view.held, follow };
}

/**
 * What to draw once `text` arrives, given what is drawn: the new text, lined
 * up with the old one so that lines keep their numbers; or, while the person
 * reads above the end, the old text when their line would be gone from the
 * new one. Returns `prev` itself when nothing changes.
 */
function nextDrawn(prev: Drawn, text: string, following: boolean, anchor: Anchor | null): Drawn {
  if (text === prev.text) return prev.held ? { ...prev, held: false, dropped: 0 } : prev;
  if (!following && prev.held) return prev;
  const lines = text.split("\n");
  // Following, any line will do to line the two up; the middle one is clear of
  // the top that leaves and of the end that is still being written.
  const at = following || !anchor ? Math.floor(prev.lines.length / 2) : anchor.index;
  const dropped = linesDropped(prev.lines, lines, at);
  if (!following && anchor && dropped === null) return { ...prev, dropped: 0, held: true };
  return { text, lines, first: prev.first + (dropped ?? prev.lines.length), dropped, held: false };
}
