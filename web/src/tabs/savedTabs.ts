export interface SavedItem {
  cwd?: string | null;
}

export interface Slot {
  id: string;
  cwd?: string | null;
}

const trimSlash = (p: string | null | undefined) => (p ? p.replace(/\/+$/, "") : "");

/** Pairs saved sessions with panels: same folder first, then panels without a folder. */
export function matchSavedTabs<T extends SavedItem>(
  items: readonly T[],
  slots: readonly Slot[],
): { assigned: Array<{ item: T; slot: Slot }>; unassigned: T[] } {
  const free = new Set(slots.map((_, i) => i));
  const slotOf = new Map<number, number>();
  items.forEach((item, i) => {
    const want = trimSlash(item.cwd);
    const match = slots.findIndex((s, j) => free.has(j) && trimSlash(s.cwd) !== "" && trimSlash(s.cwd) === want);
    if (match >= 0) {
      free.delete(match);
      slotOf.set(i, match);
    }
  });
  items.forEach((_, i) => {
    if (slotOf.has(i)) return;
    const match = slots.findIndex((s, j) => free.has(j) && trimSlash(s.cwd) === "");
    if (match >= 0) {
      free.delete(match);
      slotOf.set(i, match);
    }
  });
  const assigned: Array<{ item: T; slot: Slot }> = [];
  const unassigned: T[] = [];
  items.forEach((item, i) => {
    const j = slotOf.get(i);
    if (j === undefined) unassigned.push(item);
    else assigned.push({ item, slot: slots[j] });
  });
  return { assigned, unassigned };
}
