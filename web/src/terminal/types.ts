/** What the back end reports about the agent in a tab's foreground (`term_foreground`). */
export interface ForegroundAgent {
  kind: string;
  configDir?: string | null;
  sessionId?: string | null;
  name?: string | null;
  cwd?: string | null;
  status?: string | null;
  statusSinceMs?: number;
  waitingFor?: string | null;
  flags?: string[];
  bridged?: boolean;
  contextTokens?: number | null;
  lastActiveMs?: number | null;
  version?: string | null;
  /** How many background jobs run (a list in records of older builds). */
  backgroundTasks?: number | unknown[];
  busyCause?: string;
  heavyPosition?: number;
  lastTool?: string;
  lastToolAt?: number;
  lastToolEndAt?: number;
  /** Set on the front end when the screen shows a compaction running. */
  compacting?: boolean;
}

export type DelegatedState = "unknown" | "running" | "stopped" | "done" | "failed" | string;

export interface DelegatedJob {
  kind: string;
  state: DelegatedState;
}

/** What a ready terminal panel puts into the tab registry. */
export interface TabHandle {
  panelId: string;
  agent?: ForegroundAgent | null;
  conversationSwitching?: boolean;
  quotaBlocked?: boolean;
  quotaResetAt?: number | null;
  authExpired?: boolean;
  switchPhase?: string | null;
  notice?: string | null;
  exited?: boolean;
  failed?: boolean;
  delegated?: DelegatedJob;
  write?: (text: string) => void;
  writeAsync?: (text: string) => Promise<void>;
  focus?: () => void;
  refit?: () => void;
  screenText?: (lines?: number) => string;
  probe?: () => Promise<ForegroundAgent | null>;
  userDraft?: () => boolean;
  draftLength?: () => number;
  [extra: string]: unknown;
}

export type ActivityState = "busy" | "background" | "queued" | "waiting" | null;

export interface TabActivity {
  state: ActivityState;
  detail: string | null;
  done: boolean;
  since: number;
  provisional?: true;
}
