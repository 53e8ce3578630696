"use client";

import { useEffect, useState } from "react";

/**
 * True only once `flag` has stayed true for `delayMs`; false at once when it
 * turns false. Keeps spinners from flashing for work that ends quickly.
 */
export function useDelayedFlag(flag: boolean, delayMs = 300): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!flag) {
      setShown(false);
      return;
    }
    const timer = setTimeout(() => setShown(true), delayMs);
    return () => clearTimeout(timer);
  }, [flag, delayMs]);
  return flag && shown;
}
