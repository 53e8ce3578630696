import type { DotIdentity } from "./identity";
import type { DotProfile } from "./profile";

/** A Dot's state, derived for each panel from its tab record and screen activity. */
export type DotState = "rest" | "work" | "ask" | "queue" | "done" | "error";

export const DOT_STATES: readonly DotState[] = ["rest", "work", "ask", "queue", "done", "error"];

/** The record the Dots panel hands the office scene for each Dot of the office. */
export interface OfficeMember {
  id: string;
  title: string;
  /** "korvanetor" for the router's Dot, else null. */
  role: "korvanetor" | null;
  /** The agent's folder, else the panel's configured folder. */
  cwd: string;
  state: DotState;
  /** Whether the agent's status is "idle". */
  idleKnown: boolean;
  identity: DotIdentity;
  profile?: DotProfile;
  /** The balance of the Dot's wallet, or null while it is not known. */
  coins: number | null;
  /** The Dot's status line. */
  detail: string;
  waitingFor: string | null;
  /** Whether the panel runs background work. */
  background: boolean;
  queuePos: number | null;
  /** The last tool when known; for the selected Dot without one, the running tool of its conversation. */
  tool: { name: string; at?: number; endAt?: number } | null;
  activeAt: number | null;
  statusSince: number | null;
  contextTokens: number | null;
  cli: string;
  /** For the selected Dot while working with a running tool: the tool's label and text. */
  doing: { label: string; text: string } | null;
}
