import { useCallback, useEffect, useState } from "react";
import type { ForegroundAgent } from "@/tabs/types";
import type { PanelCore } from "./panelCore";
import type { TerminalParams } from "./panelTypes";

export type PanelView = "terminal" | "chat";

/**
 * Which of the panel's two views shows: the terminal, or the conversation
 * view once an agent that has one ran in the tab. The conversation view is
 * built the first time it shows and kept after that.
 */
export function useChatView(panelId: string, core: PanelCore, params: TerminalParams, agent: ForegroundAgent | null, defaultView: PanelView) {
  const [viewChoice, setViewChoice] = useState<PanelView | null>(null);
  const [chatCreated, setChatCreated] = useState(false);
  const [seenChatAgent, setSeenChatAgent] = useState(false);
  const [focusCounter, setFocusCounter] = useState(0);

  const chatAvailable = seenChatAgent || Boolean(params.lastClaude) || agent?.kind === "claude" || agent?.kind === "codex";
  const wanted = viewChoice ?? params.view ?? defaultView;
  const showChat = wanted === "chat" && chatAvailable;
  useEffect(() => setViewChoice(null), [params.view]);
  useEffect(() => {
    if (showChat) setChatCreated(true);
  }, [showChat]);
  const switchView = useCallback(
    (to: PanelView) => {
      setViewChoice(to);
      core.props.onParams?.({ view: to });
      if (to === "terminal") setTimeout(() => core.term?.focus(), 0);
      else setFocusCounter((n) => n + 1);
    },
    [core],
  );
  useEffect(() => {
    const onToggle = (e: Event) => {
      if ((e as CustomEvent).detail !== panelId) return;
      switchView(showChat ? "terminal" : "chat");
    };
    window.addEventListener("zeb-view-toggle", onToggle);
    return () => window.removeEventListener("zeb-view-toggle", onToggle);
  }, [panelId, showChat, switchView]);

  /** An agent with a conversation view was seen in the tab: the view stays offered. */
  const sawAgent = useCallback((next: ForegroundAgent | null) => {
    if (next && (next.kind === "claude" || next.kind === "codex")) setSeenChatAgent(true);
  }, []);

  return { chatAvailable, showChat, chatCreated, focusCounter, switchView, sawAgent };
}
