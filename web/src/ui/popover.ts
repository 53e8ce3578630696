"use client";

import { useEffect, useLayoutEffect, useState, type CSSProperties, type RefObject } from "react";

/** The edge of the anchor a popover lines up with, and the side it opens to first. */
export interface PopoverPlacement {
  /** "end": the popover's right edge under the anchor's right edge; "start": left under left. */
  align?: "start" | "end";
  /** The side tried first; the other is tried when the first is too short. */
  side?: "below" | "above";
}

const GAP = 6;
const MARGIN = 4;
const MIN_HEIGHT = 120;

/**
 * Where a popover of `width` by `height` goes beside `anchor` so that it lies
 * inside the viewport whatever the anchor's place: on the preferred side when
 * it fits, else on the other when that fits, else on the larger side with a
 * height cap; moved sideways as far as needed to stay inside.
 */
export function placeInside(
  anchor: { left?: number; top: number; bottom: number; right: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  { align = "end", side = "below" }: PopoverPlacement = {},
): CSSProperties {
  const width = Math.min(size.width, viewport.width - 2 * MARGIN);
  const wanted = align === "end" ? anchor.right - width : (anchor.left ?? anchor.right - width);
  const left = Math.max(MARGIN, Math.min(wanted, viewport.width - width - MARGIN));
  const below = viewport.height - anchor.bottom - GAP;
  const above = anchor.top - GAP;
  const atBelow = (maxHeight?: number): CSSProperties => ({ left, top: anchor.bottom + GAP, ...(maxHeight === undefined ? {} : { maxHeight }) });
  const atAbove = (maxHeight?: number): CSSProperties => ({ left, bottom: viewport.height - anchor.top + GAP, ...(maxHeight === undefined ? {} : { maxHeight }) });
  const [first, second, firstRoom, secondRoom] = side === "below" ? [atBelow, atAbove, below, above] : [atAbove, atBelow, above, below];
  if (size.height <= firstRoom) return first();
  if (size.height <= secondRoom) return second();
  return firstRoom >= secondRoom ? first(Math.max(MIN_HEIGHT, firstRoom)) : second(Math.max(MIN_HEIGHT, secondRoom));
}

/**
 * A popover anchored to `anchor` while `open`: its fixed-position style (kept
 * inside the window, placed again when the window's size changes or `deps`
 * change), and the close on Escape or on a press outside both the anchor and
 * the popover. `holdOpen` keeps it open meanwhile (a confirmation above it).
 */
export function usePopover(
  open: boolean,
  close: () => void,
  anchor: RefObject<HTMLElement | null>,
  popover: RefObject<HTMLElement | null>,
  { width, placement, holdOpen = false, deps = [] }: { width: number; placement?: PopoverPlacement; holdOpen?: boolean; deps?: readonly unknown[] },
): CSSProperties {
  const [place, setPlace] = useState<CSSProperties>({ visibility: "hidden" });

  useLayoutEffect(() => {
    if (!open) {
      setPlace({ visibility: "hidden" });
      return;
    }
    const replace = () => {
      const rect = anchor.current?.getBoundingClientRect();
      if (!rect) return;
      const height = popover.current?.scrollHeight ?? 300;
      setPlace(placeInside(rect, { width, height }, { width: window.innerWidth, height: window.innerHeight }, placement));
    };
    replace();
    window.addEventListener("resize", replace);
    return () => window.removeEventListener("resize", replace);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, width, placement?.align, placement?.side, ...deps]);

  useEffect(() => {
    if (!open) return;
    // Capture phase: a view under the pointer (a terminal, a dock panel) may stop the event on its way down.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !holdOpen) close();
    };
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (holdOpen || popover.current?.contains(target) || anchor.current?.contains(target)) return;
      close();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onDown, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onDown, true);
    };
  }, [open, close, holdOpen, anchor, popover]);

  const width_ = Math.min(width, typeof window === "undefined" ? width : window.innerWidth - 2 * MARGIN);
  return { position: "fixed", width: width_, overflow: "auto", ...place };
}
