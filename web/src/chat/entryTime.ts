/*
 * The order of chat entries by time. Entries carry ISO 8601 stamps from
 * different sources (agent transcripts, the daemon's worker messages) with
 * different zones and precisions, so they are compared as instants, not as
 * texts. An entry without a usable stamp stays right after the entry before
 * it; the sort is stable, so equal times keep their order.
 */

export interface Stamped {
  ts?: unknown;
}

export function entryTime(entry: Stamped): number | null {
  if (typeof entry.ts !== "string" || entry.ts === "") return null;
  const t = Date.parse(entry.ts);
  return Number.isFinite(t) ? t : null;
}

export function sortByTime<T extends Stamped>(entries: readonly T[]): T[] {
  let last = Number.NEGATIVE_INFINITY;
  const keyed = entries.map((entry, index) => {
    const t = entryTime(entry);
    if (t !== null) last = t;
    return { entry, index, key: t ?? last };
  });
  keyed.sort((a, b) => a.key - b.key || a.index - b.index);
  return keyed.map((k) => k.entry);
}
