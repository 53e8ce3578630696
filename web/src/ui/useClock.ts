"use client";

import { useEffect, useState } from "react";

/**
 * The time for texts that age ("3 min ago"): read afresh at every render,
 * and a render every `everyMs` only while `active`, that is while such a
 * text is on screen. A view with nothing that ages is not woken for it.
 */
export function useClock(active: boolean, everyMs: number, read: () => number = Date.now): number {
  const [, setTicks] = useState(0);
  useEffect(() => {
    if (!active) return;
    const id = setInterval(() => setTicks((n) => n + 1), everyMs);
    return () => clearInterval(id);
  }, [active, everyMs]);
  return read();
}
