import { promptInputText } from "../terminal/screen";
import type { ForegroundAgent } from "@/tabs/types";
import { renameText } from "@/terminal/agentCommands";
import type { SendOutcome } from "./safeSend";

/*
 * After a tab restarted its Claude conversation under another account, the
 * resumed session is renamed for its remote-control name and, when a usage
 * limit caused the move, told to carry on. Nothing is typed unless the
 * foreground shows the same conversation, idle, with an empty input box.
 */

export const CONTINUE_TEXT =
  "사용 한도 때문에 계정을 전환했습니다. 이 대화의 마지막 미완료 사용자 요청을 계속 수행하세요. 현재 파일과 진행 상태를 먼저 확인하고 이미 완료한 작업은 반복하지 마세요.";

export type FollowUpNotice = "term_acct_mismatch" | "term_acct_state_changed" | "term_acct_no_start";

export interface FollowUpDeps {
  /** The conversation the restart resumed. */
  resumed: ForegroundAgent;
  /** The remote-control name given to the resume command, when the account changed. */
  remoteName: string | null;
  /** The restart came from a usage limit and the conversation is to carry on. */
  continueAfterLimit: boolean;
  query: () => Promise<ForegroundAgent | null>;
  screen: () => string | null;
  /** Safe send of one text; resolves with its final outcome. */
  send: (text: string) => Promise<SendOutcome>;
  /** Raw bytes to the tab (Ctrl-C). */
  write: (text: string) => Promise<void>;
  /** Arms the usage-limit detection before the continuation goes out. */
  arm: () => void;
  notice: (key: FollowUpNotice) => void;
  sleep: (ms: number) => Promise<void>;
}

const POLL_MS = 500;
const POLL_TIMES = 40;
const BOX_WAIT_TIMES = 12;

function box(deps: FollowUpDeps): string | null {
  return promptInputText(deps.screen());
}

async function waitForEmptyBox(deps: FollowUpDeps): Promise<boolean> {
  for (let i = 0; i < BOX_WAIT_TIMES; i += 1) {
    if (box(deps) === "") return true;
    await deps.sleep(POLL_MS);
  }
  return box(deps) === "";
}

async function clearWithCtrlC(deps: FollowUpDeps): Promise<boolean> {
  await deps.write("\x03");
  await deps.sleep(POLL_MS);
  return box(deps) === "";
}

/** One careful send; false when it could not be confirmed and the box was not left clean. */
async function carefulSend(deps: FollowUpDeps, text: string): Promise<boolean> {
  let accepted = false;
  try {
    const outcome = await deps.send(text);
    accepted = outcome === "submitted" || outcome === "unknown";
  } catch {
    accepted = false;
  }
  if (accepted) return true;
  // Only our own text may be taken back out of the box.
  return box(deps) === text && (await clearWithCtrlC(deps));
}

async function typeFollowUp(deps: FollowUpDeps, rename: string | null, message: string | null): Promise<boolean> {
  if (!(await waitForEmptyBox(deps))) return false;
  if (rename) {
    const renamed = await carefulSend(deps, `/rename ${rename}`);
    if (!renamed) return false;
  }
  if (!message) return true;
  if (rename) {
    await deps.sleep(800);
    const left = box(deps);
    if (left !== "" && (left === null || !left.startsWith("/rename") || !(await clearWithCtrlC(deps)))) return false;
  }
  deps.arm();
  return carefulSend(deps, message);
}

export type FollowUpEnd = "done" | "nothing" | FollowUpNotice;

export async function runFollowUp(deps: FollowUpDeps): Promise<FollowUpEnd> {
  const rename = deps.remoteName ? renameText(deps.remoteName) : null;
  const message = deps.continueAfterLimit ? CONTINUE_TEXT : null;
  for (let i = 0; i < POLL_TIMES; i += 1) {
    await deps.sleep(POLL_MS);
    let agent: ForegroundAgent | null;
    try {
      agent = await deps.query();
    } catch {
      continue;
    }
    if (agent?.kind !== "claude") continue;
    if (agent.sessionId !== deps.resumed.sessionId || agent.cwd !== deps.resumed.cwd) {
      deps.notice("term_acct_mismatch");
      return "term_acct_mismatch";
    }
    if (!rename && !message) return "nothing";
    // Wait for idle within the same polling budget.
    let current: ForegroundAgent | null = agent;
    while (current?.kind === "claude" && current.status !== "idle" && i < POLL_TIMES) {
      i += 1;
      await deps.sleep(POLL_MS);
      current = await deps.query().catch(() => null);
    }
    const ok =
      current?.kind === "claude" && current.status === "idle" && current.sessionId === deps.resumed.sessionId && (await typeFollowUp(deps, rename, message));
    if (!ok) {
      deps.notice("term_acct_state_changed");
      return "term_acct_state_changed";
    }
    return "done";
  }
  deps.notice("term_acct_no_start");
  return "term_acct_no_start";
}
