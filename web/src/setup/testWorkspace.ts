// For tests: the real tab registry behind a fake workspace that records the
// terminal tabs it is asked to open.
import type { OpenTerminalRequest } from "@/control/performer";
import { tabStore } from "@/tabs/store";
import type { FirstChatHost } from "./firstChat";

/** `onOpen` runs for each new tab a moment after it was asked for, as a panel becomes ready. */
export function fakeWorkspace(onOpen?: (id: string) => void) {
  const opened: Array<{ id: string; request: OpenTerminalRequest }> = [];
  const host: FirstChatHost = {
    openTerminal: (request) => {
      const id = `terminal-${opened.length + 1}`;
      opened.push({ id, request });
      if (onOpen) setTimeout(() => onOpen(id), 500);
      return id;
    },
    getTab: tabStore.get,
    subscribe: tabStore.subscribe,
  };
  return { host, opened };
}
