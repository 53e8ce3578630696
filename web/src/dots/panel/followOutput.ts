import { useCallback, useLayoutEffect, useRef } from "react";

/*
 * A scrolled box of output that behaves like a terminal: it stays at the end
 * while new text arrives, stops following once the person scrolls up, and
 * follows again when they scroll back to the end.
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

/**
 * How many lines left the top when `next` replaced `prev`, both the last
 * lines of the same output: the fewest lines whose removal makes the rest of
 * `prev` (its last line left out: it may still be being written) the start of
 * `next`. Null when they do not line up (the screen was cleared or redrawn).
 */
export function linesDropped(prev: string, next: string): number | null {
  if (prev === next) return 0;
  const a = prev.split("\n");
  const b = next.split("\n");
  const kept = a.length - 1;
  for (let k = 0; k < kept; k += 1) {
    const n = kept - k;
    if (n > b.length) continue;
    let same = true;
    for (let i = 0; i < n && same; i += 1) same = a[k + i] === b[i];
    if (same) return k;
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

/**
 * Keeps the box under `ref` at its end whenever `text` changes, unless the
 * person scrolled away from the end: then the lines they look at stay where
 * they are, also when older lines leave the top of the text. A change of
 * `subject` (another source shown in the same box) follows again. `onScroll`
 * goes on the box.
 */
export function useFollowOutput<T extends HTMLElement>(text: string, subject: unknown) {
  const box = useRef<T | null>(null);
  const last = useRef<T | null>(null);
  const following = useRef(true);
  const anchor = useRef<Anchor | null>(null);
  const drawn = useRef(text);
  const shown = useRef(subject);
  if (shown.current !== subject) {
    shown.current = subject;
    following.current = true;
  }
  // A box shown anew (the view closed and opened again) starts at the end.
  const ref = useCallback((el: T | null) => {
    box.current = el;
    if (el && el !== last.current) {
      last.current = el;
      following.current = true;
      el.scrollTop = el.scrollHeight;
    }
  }, []);
  const onScroll = useCallback(() => {
    const el = box.current;
    if (!el) return;
    following.current = isAtEnd(el);
    anchor.current = following.current ? null : anchorOf(el);
  }, []);
  // Before paint, so the box never shows the old place with the new text.
  useLayoutEffect(() => {
    const el = box.current;
    const before = drawn.current;
    drawn.current = text;
    if (!el) return;
    if (following.current) {
      el.scrollTop = el.scrollHeight;
      return;
    }
    const dropped = linesDropped(before, text);
    const held = anchor.current;
    if (held && dropped) {
      const { lines, top } = lineTops(el);
      const line = lines[held.index - dropped];
      el.scrollTop = line ? top(line) + held.offset : 0;
    }
    anchor.current = anchorOf(el);
  }, [text, subject]);
  return { ref, onScroll };
}
