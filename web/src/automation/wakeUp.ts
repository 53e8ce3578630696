import { promptInputText } from "../terminal/screen";
import type { ForegroundAgent } from "@/tabs/types";

/*
 * After the application restarts, a Claude conversation that was cut off in
 * the middle of a turn (or of background work) is told to carry on — but only
 * once the resumed Claude sits idle with an empty input box, so that a user
 * who started typing, or a Claude that already carried on, is left alone.
 */

export type WakeReason = "turn" | "background";

export const WAKE_TEXTS: Record<WakeReason, string> = {
  turn: "[ZEB KORV 자동] 앱이 다시 시작되면서 진행 중이던 응답이 끊겼습니다. 이 대화의 마지막 미완료 요청을 이어서 진행하세요. 현재 파일·진행 상태부터 확인하고 이미 끝낸 일은 반복하지 마세요.",
  background:
    "[ZEB KORV 자동] 앱이 다시 시작되면서 이 탭 안에서 기다리던 백그라운드 작업(대기 루프·모니터·셸)이 끊겼습니다. 부모와 떼어 둔 작업이 살아 있는지·이미 끝났는지 확인하고, 결과를 기다려야 하면 대기를 다시 걸어 이어서 진행하세요.",
};

export const WAKE_POLL_MS = 2000;
export const WAKE_LIMIT_MS = 180000;
export const IDLE_BEFORE_WAKE_MS = 4000;

/** Background jobs of an agent record: the back end sends their count; older records carried a list. */
export function backgroundTaskCount(agent: ForegroundAgent | null | undefined): number {
  const tasks = agent?.backgroundTasks;
  if (typeof tasks === "number" && Number.isFinite(tasks)) return tasks;
  return Array.isArray(tasks) ? tasks.length : 0;
}

/** Why the saved agent record needs a wake-up, if it does. */
export function wakeReason(record: ForegroundAgent | null | undefined): WakeReason | null {
  if (!record || record.status === "waiting") return null;
  if (record.status === "busy" && (record.busyCause === "turn" || !record.busyCause)) return "turn";
  if (backgroundTaskCount(record) > 0 || record.status === "busy") return "background";
  return null;
}

const CUT_OFF = [
  /didn't\s+finish\s+before\s+the\s+previous\s+session\s+ended/,
  /finished\s+before\s+the\s+previous\s+session\s+ended,\s+but\s+its\s+result\s+was\s+never\s+reported/,
];

export function screenShowsCutOffWork(screen: string | null | undefined): boolean {
  return !!screen && CUT_OFF.some((re) => re.test(screen));
}

export interface WakeDeps {
  panelId: string;
  record: ForegroundAgent;
  query: () => Promise<ForegroundAgent | null>;
  screen: () => string | null;
  send: (text: string) => Promise<unknown>;
  log: (line: string) => void;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

export type WakeEnd = "sent" | "stopped" | "timeout";

export async function runWakeUp(deps: WakeDeps): Promise<WakeEnd> {
  let reason = wakeReason(deps.record);
  const start = deps.now();
  let idleSince: number | null = null;
  for (;;) {
    await deps.sleep(WAKE_POLL_MS);
    if (deps.now() - start >= WAKE_LIMIT_MS) return "timeout";
    let agent: ForegroundAgent | null;
    try {
      agent = await deps.query();
    } catch {
      continue;
    }
    const screen = deps.screen();
    if (!reason && screenShowsCutOffWork(screen)) reason = "background";
    if (!agent || agent.kind !== "claude") continue;
    if (agent.sessionId && deps.record.sessionId && agent.sessionId !== deps.record.sessionId) return "stopped";
    if (agent.status === "waiting") return "stopped";
    const inTurn = agent.status === "busy" && (agent.busyCause ?? "turn") === "turn";
    const settled = agent.status === "idle" || (agent.status === "busy" && !inTurn);
    if (settled && idleSince === null) idleSince = deps.now();
    if (inTurn) {
      // Claude carried on by itself after having been idle: nothing to wake.
      if (idleSince !== null) return "stopped";
      continue;
    }
    if (!settled || promptInputText(screen) !== "" || deps.now() - (idleSince ?? deps.now()) < IDLE_BEFORE_WAKE_MS) continue;
    if (!reason) return "stopped";
    try {
      await deps.send(WAKE_TEXTS[reason]);
    } catch {
      // A refused wake-up leaves the tab as the user sees it.
    }
    deps.log(`restart-wake tab=${deps.panelId} reason=${reason}`);
    return "sent";
  }
}
