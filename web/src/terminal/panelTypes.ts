import type { Terminal as XTerm } from "@xterm/xterm";

/** Parameters the dock layout keeps for a terminal panel. */
export interface TerminalParams {
  attachId?: string;
  customTitle?: string;
  claudeConfigDir?: string;
  linkedClaudeTab?: string;
  codexLinkKind?: string;
  handoffTarget?: string;
  delegatedExitCode?: number;
  lastClaude?: { kind: string; sessionId: string; cwd: string; name?: string; flags?: string[] };
  startCwd?: string;
  view?: "terminal" | "chat";
}

/** A file to show, as the terminal found it in its output. */
export interface FileTarget {
  path: string;
  line?: number;
  column?: number;
}

export interface TerminalPanelProps {
  panelId: string;
  params?: TerminalParams;
  /** The dock panel is the active one. */
  active?: boolean;
  /** The dock panel is on screen. */
  visible?: boolean;
  /** A delegated job runs in this tab (its agent kind). */
  delegatedKind?: string;
  onTitle?: (title: string) => void;
  onParams?: (patch: Partial<TerminalParams>) => void;
  /** Told about the panel's terminal view when it is built and (null) when it goes. */
  onView?: (view: XTerm | null) => void;
  /** Opens a file in the dock's viewer panel; without it the panel shows its own viewer dialog. */
  openFileInDock?: (target: FileTarget, baseFolder: string | null) => Promise<void>;
}
