import type { TabView } from "@/tabs/tabSource";

export const KEEP_AWAKE_GRACE_MS = 60_000;
export const KEEP_AWAKE_TICK_MS = 60_000;
export const WAITING_KEEPS_AWAKE_MS = 10_800_000;
export const BADGE_MAX = 99;

export interface QuitImpactEntry {
  panelId: string;
  title: string;
  state: "busy" | "waiting";
}

/** The tabs a quit would interrupt: busy ones first, the order otherwise kept. */
export function quitImpact(tabs: readonly TabView[], titleOf: (panelId: string) => string): QuitImpactEntry[] {
  const live = tabs.filter((t) => !t.exited && (t.activity === "busy" || t.activity === "waiting"));
  const entry = (t: TabView): QuitImpactEntry => ({
    panelId: t.panelId,
    title: titleOf(t.panelId).trim(),
    state: t.activity as "busy" | "waiting",
  });
  return [...live.filter((t) => t.activity === "busy"), ...live.filter((t) => t.activity === "waiting")].map(entry);
}

/** Whether the machine should stay awake for these tabs and the phone. */
export function keepAwakeWanted(tabs: readonly TabView[], phoneOnline: boolean, now: number): boolean {
  if (phoneOnline) return true;
  return tabs.some((t) => {
    if (t.hidden || t.exited) return false;
    if (t.activity === "busy" || t.activity === "background" || t.activity === "queued") return true;
    if (t.activity !== "waiting") return false;
    const since = t.since > 0 ? t.since : now;
    return now - since <= WAITING_KEEPS_AWAKE_MS;
  });
}

/**
 * Sends keep-awake requests as the wanted state changes; switching off waits
 * a minute first, so a short pause between two turns does not let the
 * machine sleep.
 */
export function createKeepAwakeController(send: (on: boolean) => Promise<unknown>) {
  let last: boolean | null = null;
  let grace: ReturnType<typeof setTimeout> | null = null;
  let current = { enabled: false, wanted: false };

  const request = (on: boolean) => {
    last = on;
    send(on).catch(() => {
      // Forget it so the next check asks again.
      if (last === on) last = null;
    });
  };
  const cancelGrace = () => {
    if (grace !== null) clearTimeout(grace);
    grace = null;
  };

  return {
    update(enabled: boolean, wanted: boolean): void {
      current = { enabled, wanted };
      if (enabled && wanted) {
        cancelGrace();
        if (last !== true) request(true);
        return;
      }
      if (last === true && enabled) {
        if (grace === null) {
          grace = setTimeout(() => {
            grace = null;
            if (!(current.enabled && current.wanted)) request(false);
          }, KEEP_AWAKE_GRACE_MS);
        }
        return;
      }
      cancelGrace();
      if (last !== false) request(false);
    },
    dispose(): void {
      cancelGrace();
      if (last !== false) request(false);
    },
  };
}

/** The dock badge's count: waiting tabs that are shown and alive, capped at 99. */
export function badgeCount(tabs: readonly TabView[]): number {
  const n = tabs.filter((t) => !t.hidden && !t.exited && t.activity === "waiting").length;
  return Math.min(BADGE_MAX, n);
}

export function createBadgeController(send: (count: number) => Promise<unknown>) {
  let last: number | null = null;
  return {
    update(count: number): void {
      if (last === null && count === 0) {
        last = 0;
        return;
      }
      if (count === last) return;
      last = count;
      send(count).catch(() => {});
    },
    dispose(): void {
      if (last !== null && last !== 0) send(0).catch(() => {});
      last = 0;
    },
  };
}
