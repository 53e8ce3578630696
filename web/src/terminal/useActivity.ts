import { useEffect, useMemo, useRef } from "react";
import { invokeDesktopStrict } from "@/bridge";
import { t } from "@/i18n";
import { tabStore } from "@/tabs/store";
import { createSharedTick } from "@/ui/sharedTick";
import type { ForegroundAgent } from "@/tabs/types";
import { activityFor, NotifyTracker, type NotifyKind } from "./notifyTracker";
import type { PanelCore } from "./panelCore";
import type { ShellEnd } from "./panelText";

const NOTIFY_FLUSH_MS = 30000;
const SETTLING_MS = 20000;

/** The tick every tab's deferred notifications are looked at on. */
export const notifyFlushTick = createSharedTick(NOTIFY_FLUSH_MS, false, { whileCovered: true });

export interface ActivityInput {
  panelId: string;
  core: PanelCore;
  title: string;
  agent: ForegroundAgent | null;
  end: ShellEnd | null;
  ready: boolean;
  readyAt: number | null;
  visible: boolean;
  noticeText: string | null;
}

/**
 * The tab's title and activity in the tab store, and the notifications (phone
 * push, desktop) when its program waits for a person who is not looking.
 */
export function useActivity(input: ActivityInput): void {
  const { panelId, core, title, agent, end, ready, readyAt, visible, noticeText } = input;
  const titleRef = useRef(title);
  titleRef.current = title;
  useEffect(() => {
    core.props.onTitle?.(title);
  }, [title, core]);

  const tracker = useMemo(
    () =>
      new NotifyTracker((kind: NotifyKind, forced: boolean) => {
        const panelVisible = core.props.visible !== false && document.visibilityState !== "hidden";
        if (!forced && document.hasFocus() && panelVisible) return;
        void invokeDesktopStrict("phone_push", { panelId, title: titleRef.current, kind }).catch(() => {});
        if (kind === "waiting" && !document.hasFocus()) showDesktopNotification(titleRef.current);
      }),
    [panelId, core],
  );

  const activity = useMemo(() => activityFor(agent, end !== null), [agent, end]);
  useEffect(() => {
    if (!ready && readyAt === null) return;
    const settling = readyAt !== null && Date.now() - readyAt < SETTLING_MS;
    tabStore.setActivity(panelId, activity.state, activity.detail, { settling });
    const focused = document.hasFocus() && visible && document.visibilityState !== "hidden";
    tracker.feed(activity.state, false, focused, Date.now());
  }, [activity, ready, readyAt, panelId, tracker, visible, noticeText, title]);

  // Flushed while the window is shown or only covered (a minimized one has
  // no timer), all tabs at one tick.
  useEffect(() => notifyFlushTick.join(() => tracker.flush(Date.now(), tabStore.lastUserInputAt())), [tracker]);
}

function showDesktopNotification(title: string): void {
  if (typeof Notification === "undefined") return;
  const show = () => {
    try {
      new Notification(title, { body: t("tab_waiting") });
    } catch {
      // Notifications are a courtesy.
    }
  };
  if (Notification.permission === "granted") show();
  else if (Notification.permission !== "denied") void Notification.requestPermission().then((p) => p === "granted" && show());
}
