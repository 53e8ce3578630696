import type { ForegroundAgent } from "@/bridge/wire";

export type { ForegroundAgent };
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
