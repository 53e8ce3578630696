import { useEffect, useRef, useSyncExternalStore } from "react";
import { invokeDesktopStrict, isDesktopShell } from "@/bridge";
import { profileFromStats, type DotProfile, type DotStats } from "./profile";
import { createSignal, isPlainObject } from "./store";
import { creditCoins, notifyWallets, progressKeyFor, rememberStats } from "./wallet";

/*
 * The profile cache and its polling: while a Dots panel is visible the page
 * asks the back end for the statistics of the listed panels every minute and
 * on visibility changes, turns them into profiles and credits coins. One
 * request at most is in flight for the whole page, however many Dots panels
 * are open.
 */

export const POLL_INTERVAL_MS = 60_000;

export type ProfileCache = Readonly<Record<string, DotProfile>>;

let profiles: ProfileCache = {};
const profileSignal = createSignal();
let inFlight = false;

export const subscribeProfiles = profileSignal.subscribe;
export const dotProfiles = (): ProfileCache => profiles;

function statsOfReply(reply: unknown): Record<string, DotStats> | null {
  if (!isPlainObject(reply)) return null;
  const out: Record<string, DotStats> = {};
  for (const [id, stats] of Object.entries(reply)) if (isPlainObject(stats)) out[id] = stats as DotStats;
  return out;
}

/**
 * One poll for `ids`. Nothing happens while the document is hidden or while
 * another poll is in flight; `alive` says whether the asking panel still
 * wants the answer. Gives the ids reordered with pending ones first, or null
 * when nothing came back.
 */
export async function pollDotProfiles(ids: readonly string[], alive: () => boolean = () => true): Promise<string[] | null> {
  if (inFlight || (typeof document !== "undefined" && document.visibilityState === "hidden")) return null;
  inFlight = true;
  let reply: unknown;
  try {
    reply = await invokeDesktopStrict("dot_profiles", { ids: [...ids] });
  } catch {
    return null;
  } finally {
    inFlight = false;
  }
  const stats = statsOfReply(reply);
  if (!stats || !alive()) return null;
  const next: Record<string, DotProfile> = { ...profiles };
  for (const [id, entry] of Object.entries(stats)) if (entry.pending !== true) next[id] = profileFromStats(entry);
  profiles = next;
  profileSignal.notify();
  let credited = false;
  for (const [id, entry] of Object.entries(stats)) {
    if (entry.pending === true || typeof entry.tokens !== "object" || entry.tokens === null) continue;
    rememberStats(id, entry);
    const key = progressKeyFor(id);
    if (key !== undefined && creditCoins(id, key, entry)) credited = true;
  }
  if (credited) notifyWallets();
  const pending = (id: string) => stats[id]?.pending === true;
  return [...ids.filter(pending), ...ids.filter((id) => !pending(id))];
}

/** The page's profile cache, kept fresh by polling while `visible` inside the desktop application. */
export function useDotProfiles(ids: readonly string[], visible: boolean): ProfileCache {
  const order = useRef<string[]>([]);
  const idsKey = ids.join("\u0000");

  useEffect(() => {
    if (!visible || !isDesktopShell()) return;
    let live = true;
    order.current = idsKey === "" ? [] : idsKey.split("\u0000");
    const poll = () => {
      void pollDotProfiles(order.current, () => live).then((reordered) => {
        if (live && reordered) order.current = reordered;
      });
    };
    poll();
    const timer = window.setInterval(poll, POLL_INTERVAL_MS);
    document.addEventListener("visibilitychange", poll);
    return () => {
      live = false;
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", poll);
    };
  }, [idsKey, visible]);

  return useSyncExternalStore(subscribeProfiles, dotProfiles, dotProfiles);
}

/** Forgets the profile cache, as a reload would. */
export function resetProfilesForTests(): void {
  profiles = {};
  inFlight = false;
}
