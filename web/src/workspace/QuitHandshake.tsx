"use client";

import { useEffect, useRef, useState } from "react";
import { listenDesktop } from "@/bridge/events";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { quitImpact, type QuitImpactEntry } from "./controllers";
import { QuitDialog } from "./QuitDialog";
import { tabViews } from "@/tabs/tabSource";

const ignore = () => {};

/**
 * Answers the back end's quit request: acknowledges it at once (so the
 * watchdog does not end the app while the user decides), then quits when no
 * tab works, or asks.
 */
export function QuitHandshake({ titleOf }: { titleOf: (panelId: string) => string }) {
  const [quit, setQuit] = useState<{ entries: QuitImpactEntry[]; focus: number } | null>(null);
  const open = useRef(false);
  open.current = quit !== null;
  const titles = useRef(titleOf);
  titles.current = titleOf;

  useEffect(() => {
    if (!isDesktopShell()) return;
    let gone = false;
    let off: (() => void) | null = null;
    void listenDesktop("quit-request", () => {
      void invokeDesktopStrict("quit_ack").catch(ignore);
      if (open.current) {
        setQuit((q) => (q ? { ...q, focus: q.focus + 1 } : q));
        return;
      }
      const entries = quitImpact(tabViews(), (id) => titles.current(id));
      if (entries.length === 0) void invokeDesktopStrict("quit_app").catch(ignore);
      else setQuit({ entries, focus: 0 });
    }).then((unsubscribe) => (gone ? unsubscribe() : (off = unsubscribe)));
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  if (!quit) return null;
  return (
    <QuitDialog
      entries={quit.entries}
      focusRequest={quit.focus}
      onQuit={() => void invokeDesktopStrict("quit_app").catch(ignore)}
      onKeepWorking={() => setQuit(null)}
    />
  );
}
