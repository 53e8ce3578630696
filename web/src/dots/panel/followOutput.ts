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
 * Keeps the box under `ref` at its end whenever `content` changes, unless
 * the person scrolled away from the end; a change of `subject` (another
 * source shown in the same box) follows again. `onScroll` goes on the box.
 */
export function useFollowOutput<T extends HTMLElement>(content: unknown, subject: unknown) {
  const box = useRef<T | null>(null);
  const last = useRef<T | null>(null);
  const following = useRef(true);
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
    if (el) following.current = isAtEnd(el);
  }, []);
  // Before paint, so the box never shows the old place with the new text.
  useLayoutEffect(() => {
    const el = box.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [content, subject]);
  return { ref, onScroll };
}
