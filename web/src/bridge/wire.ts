// Shapes of answers and event payloads that several parts of the page read.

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

/** What `term_open` answers. */
export interface OpenReply {
  id: string;
  cwd: string;
  created: boolean;
  snapshot: string;
  seq: number;
  restored?: string;
  resume?: Record<string, unknown> | null;
  claudeConfigDir?: string;
}

/**
 * One "term-output" event of a tab. `data` is the raw bytes where the window
 * hands them over as they are, else the same bytes in Base64.
 */
export interface OutputEvent {
  id: string;
  seq: number;
  data: string | Uint8Array;
}

/** What `file_preview_stat` answers about a file. */
export interface PreviewStat {
  path: string;
  name: string;
  size: number;
  mime: string;
  kind: "text" | "markdown" | "image" | "video" | "audio" | "pdf" | "binary" | string;
  [extra: string]: unknown;
}

export interface PreviewText {
  text?: string;
  truncated?: boolean;
  [extra: string]: unknown;
}
