// Shapes of answers and event payloads that several parts of the page read.
import type { ForegroundAgentRecord, OpenReplyRecord, PreviewStatRecord, PreviewTextRecord } from "./answers";

/** What the back end reports about the agent in a tab's foreground (`term_foreground`). */
export type ForegroundAgent = ForegroundAgentRecord;

/** What `term_open` answers. */
export type OpenReply = OpenReplyRecord;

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
export type PreviewStat = PreviewStatRecord;

export type PreviewText = PreviewTextRecord;
