import { useCallback, useState, type RefObject } from "react";
import type { Terminal as XTerm } from "@xterm/xterm";
import { invokeDesktop } from "@/bridge";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent } from "@/tabs/types";
import type { ShellEnd } from "./panelText";
import type { TerminalPanelProps } from "./panelTypes";

/** The find add-on's members the panel uses. */
export interface SearchPort {
  findNext(s: string): boolean;
  findPrevious(s: string): boolean;
  clearDecorations(): void;
}

/**
 * What the parts of one terminal panel share and read at any time, outside
 * React's render: the live view with its add-ons, the latest props and what
 * the tab last said about itself. One object per panel, for its whole life.
 */
export interface PanelCore {
  /** The element the view is opened in. */
  host: RefObject<HTMLDivElement | null>;
  term: XTerm | null;
  fit: { fit(): void } | null;
  search: SearchPort | null;
  end: ShellEnd | null;
  agent: ForegroundAgent | null;
  /** What the person typed and did not send yet, and when they last typed. */
  draft: { length: number; at: number };
  /** The latest output as text, for the automation's readers. */
  outputTail: string;
  lastClaudeCwd: string | null;
  props: TerminalPanelProps;
  restart: () => void;
  ready: boolean;
}

export function usePanelCore(props: TerminalPanelProps): PanelCore {
  const [core] = useState<PanelCore>(() => ({
    host: { current: null },
    term: null,
    fit: null,
    search: null,
    end: null,
    agent: null,
    draft: { length: 0, at: 0 },
    outputTail: "",
    lastClaudeCwd: props.params?.lastClaude?.cwd ?? null,
    props,
    restart: () => {},
    ready: false,
  }));
  core.props = props;
  return core;
}

/** Tells the back end the view's size, and fits the view to its host first. */
export function useResize(panelId: string, tabId: string, core: PanelCore) {
  const sendResize = useCallback(
    (cols: number, rows: number) => {
      if (tabStore.isSizeHeld(panelId)) return;
      void invokeDesktop("term_resize", { id: tabId, cols, rows });
    },
    [panelId, tabId],
  );
  const refitAndResize = useCallback(() => {
    const term = core.term;
    const fit = core.fit;
    if (!term || !fit) return;
    try {
      fit.fit();
    } catch {
      return;
    }
    sendResize(term.cols, term.rows);
  }, [sendResize, core]);
  return { sendResize, refitAndResize };
}
