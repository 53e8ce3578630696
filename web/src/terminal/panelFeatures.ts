import type { ComponentType } from "react";
import type { ForegroundAgent } from "@/tabs/types";
import type { FoundPath } from "./filePaths";

/*
 * What the terminal panel takes from the features above it. The panel is the
 * view of one terminal; the automation past the shell, the conversation view,
 * the background-jobs strip and the workspace's own keys belong to features
 * that register here when the workspace starts (`registerPanelFeatures`), so
 * the panel imports none of them. Without a registration the panel runs as a
 * plain terminal.
 */

/** The tab operations a panel hands to its automation. */
export interface PanelOps {
  panelId: string;
  write: (text: string) => Promise<void>;
  probe: () => Promise<ForegroundAgent | null>;
  screenText: (lines: number) => string;
  isVisible: () => boolean;
  isReady: () => boolean;
  /** Closes the tab and opens it again (the next open consumes the restart plan). */
  restartTab: () => void;
  /** Keeps the account a switch chose as the panel's own. */
  storeAccount: (configDir: string) => void;
  /** Shows a notice by its dictionary key; null clears an automation notice. */
  notice: (key: string | null) => void;
  autoSwitchEnabled: () => boolean;
  /** The switch phase changed ("switching", "pending" or none). */
  phase?: (phase: string | null) => void;
  /** Empties the kept output tail, so that a limit message of an earlier answer is not read again. */
  clearOutput: () => void;
  desktopNotify?: (text: string) => void;
}

/** The opened tab, as the panel tells its automation once `term_open` answered. */
export interface StartRequest {
  tabId: string;
  created: boolean;
  restoring: boolean;
  attachId?: string | null;
  reply: { cwd?: string | null; resume?: Record<string, unknown> | null; restored?: string | null };
  signal: AbortSignal;
  /** The queued new-tab command of the registry, taken once. */
  takeLaunch: () => string | null;
  sessionName?: string | null;
  codexHandoff?: boolean;
}

/** The entry points of one panel's automation. */
export interface PanelAutomationPort {
  openOverrides(): { cwd: string | null; claudeConfigDir: string | null };
  setChosenAccount(account: string | null): void;
  start(request: StartRequest & { replyAccount?: string | null }): Promise<void>;
  input(chunk: string): void;
  output(tail: string): void;
  agent(next: ForegroundAgent | null): void;
  switchAccount(target: string | null): Promise<unknown>;
  applyModelSettings(): Promise<unknown>;
}

export interface ConversationViewProps {
  panelId: string;
  tabId: string;
  agent: ForegroundAgent | null;
  active: boolean;
  visible: boolean;
  cwd: string | null;
  focusCounter: number;
  openFile: (found: FoundPath) => void;
  onSwitchToTerminal: () => void;
}

export interface JobsStripProps {
  panelId: string;
  agent: ForegroundAgent | null;
  /** The tab is shown; a hidden tab's strip does not keep the poll running. */
  visible?: boolean;
}

export interface PanelFeatures {
  automation(ops: PanelOps, chosenAccount: string | null, lastClaude: ForegroundAgent | null): PanelAutomationPort;
  /** Lets the conversation apply its model settings to this panel; gives the unregister. */
  registerModelSettings(panelId: string, apply: () => Promise<unknown>): () => void;
  /** A key the workspace handles: the terminal leaves it to the workspace. */
  isWorkspaceKey(event: KeyboardEvent): boolean;
  ConversationView: ComponentType<ConversationViewProps> | null;
  JobsStrip: ComponentType<JobsStripProps> | null;
}

const inert: PanelAutomationPort = {
  openOverrides: () => ({ cwd: null, claudeConfigDir: null }),
  setChosenAccount: () => {},
  start: async () => {},
  input: () => {},
  output: () => {},
  agent: () => {},
  switchAccount: async () => ({ ok: false, error: "no automation" }),
  applyModelSettings: async () => ({ ok: false }),
};

const plain: PanelFeatures = {
  automation: () => inert,
  registerModelSettings: () => () => {},
  isWorkspaceKey: () => false,
  ConversationView: null,
  JobsStrip: null,
};

let features: PanelFeatures = plain;

export function registerPanelFeatures(next: Partial<PanelFeatures>): void {
  features = { ...features, ...next };
}

export function panelFeatures(): PanelFeatures {
  return features;
}

/** Back to a plain terminal (tests). */
export function resetPanelFeaturesForTests(): void {
  features = plain;
}
