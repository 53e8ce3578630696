import { useEffect, useState, type RefObject } from "react";
import { dotsStorage } from "../store";
import type { ViewMode } from "./camera";

/*
 * What the office view reads from the page: reduced motion, page visibility,
 * whether the view is on screen, and its two stored settings.
 */

export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches);
  useEffect(() => {
    const query = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    if (!query) return;
    const on = () => setReduced(query.matches);
    on();
    query.addEventListener?.("change", on);
    return () => query.removeEventListener?.("change", on);
  }, []);
  return reduced;
}

export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => typeof document === "undefined" || document.visibilityState !== "hidden");
  useEffect(() => {
    const on = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", on);
    return () => document.removeEventListener("visibilitychange", on);
  }, []);
  return visible;
}

/** Whether the element intersects the screen (true where the page cannot tell). */
export function useOnScreen(ref: RefObject<Element | null>): boolean {
  const [on, setOn] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => setOn(entries.some((e) => e.isIntersecting)));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return on;
}

export const VIEW_KEY = "zeb-office-view";
export const FLOOR_KEY = "zeb-office-v4-floor";

function read(key: string): string | null {
  try {
    return dotsStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    dotsStorage()?.setItem(key, value);
  } catch {
    // A setting that cannot be stored lasts for this view only.
  }
}

export function readViewMode(): ViewMode {
  const v = read(VIEW_KEY);
  return v === "all" || v === "busy" || v === "look" ? v : "look";
}

export const storeViewMode = (mode: ViewMode) => write(VIEW_KEY, mode);

export function readFloor(): 0 | 1 | 2 | 3 {
  const v = read(FLOOR_KEY);
  return v === "0" || v === "1" || v === "2" || v === "3" ? (Number(v) as 0 | 1 | 2 | 3) : 2;
}

export const storeFloor = (floor: number) => write(FLOOR_KEY, String(floor));

/** Whether the page has a non-empty text selection (clicks that would open menus are ignored then). */
export function hasTextSelection(): boolean {
  try {
    return (window.getSelection?.()?.toString() ?? "") !== "";
  } catch {
    return false;
  }
}
