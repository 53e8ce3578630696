import { tabStore } from "@/tabs/store";
import type { ActivityState, ForegroundAgent } from "@/tabs/types";

/** What the workspace's controllers read about one terminal tab. */
export interface TabView {
  panelId: string;
  hidden: boolean;
  exited: boolean;
  activity: ActivityState;
  /** When the current activity began (milliseconds; 0 when unknown). */
  since: number;
  agent: ForegroundAgent | null;
}

export function tabViews(): TabView[] {
  return tabStore.list().map((handle) => {
    const activity = tabStore.activityOf(handle.panelId);
    return {
      panelId: handle.panelId,
      hidden: tabStore.isHidden(handle.panelId),
      exited: handle.exited === true,
      activity: activity.state,
      since: activity.since,
      agent: handle.agent ?? null,
    };
  });
}

export function tabAgents(): Array<ForegroundAgent | null> {
  return tabStore.list().map((handle) => handle.agent ?? null);
}

/** Every tab's agent asked afresh; a tab that cannot be asked gives its current record. */
export async function probeTabAgents(): Promise<Array<ForegroundAgent | null>> {
  return Promise.all(
    tabStore.list().map(async (handle) => {
      if (!handle.probe) return handle.agent ?? null;
      try {
        return (await handle.probe()) ?? handle.agent ?? null;
      } catch {
        return handle.agent ?? null;
      }
    }),
  );
}
