import type { ForegroundAgent } from "@/tabs/types";

export const CLOSED_TABS_KEY = "zeb_closed_tabs";
export const CLOSED_TABS_MAX = 10;

export interface ClosedTab {
  title: string;
  agent: ForegroundAgent;
  claudeConfigDir: string | null;
  closedAt: number;
}

/** 8 to 64 hexadecimal digits or dashes, as the back end accepts session ids. */
const SESSION_ID = /^[0-9A-Fa-f-]{8,64}$/;

function validAgent(agent: unknown): agent is ForegroundAgent {
  if (typeof agent !== "object" || agent === null) return false;
  const a = agent as Record<string, unknown>;
  return typeof a.kind === "string" && typeof a.sessionId === "string" && SESSION_ID.test(a.sessionId);
}

function cleanDir(dir: unknown): string | null {
  return typeof dir === "string" && dir !== "" && !/[\0\r\n]/.test(dir) ? dir : null;
}

/** The stored records: valid ones only, unique by session, newest first, at most ten. */
export function readClosedTabs(storage: Storage | null): ClosedTab[] {
  let raw: unknown;
  try {
    raw = JSON.parse(storage?.getItem(CLOSED_TABS_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: ClosedTab[] = [];
  for (const entry of raw) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (!validAgent(e.agent) || typeof e.closedAt !== "number" || !Number.isFinite(e.closedAt)) continue;
    const id = e.agent.sessionId as string;
    if (seen.has(id)) continue;
    seen.add(id);
    out.push({
      title: typeof e.title === "string" ? e.title : "Terminal",
      agent: e.agent,
      claudeConfigDir: cleanDir(e.claudeConfigDir),
      closedAt: e.closedAt,
    });
  }
  return out.sort((a, b) => b.closedAt - a.closedAt).slice(0, CLOSED_TABS_MAX);
}

function write(storage: Storage | null, list: ClosedTab[]): void {
  try {
    storage?.setItem(CLOSED_TABS_KEY, JSON.stringify(list.slice(0, CLOSED_TABS_MAX)));
  } catch {
    // The record is a convenience; losing it only loses the reopen.
  }
}

/** Makes the record of a closed tab; null when it had no resumable Claude agent. */
export function closedTabRecord(
  title: string | null | undefined,
  agent: ForegroundAgent | null | undefined,
  now: number,
): ClosedTab | null {
  if (!validAgent(agent) || agent.kind !== "claude") return null;
  const shown = (title ?? "").trim().slice(0, 120) || agent.name?.trim() || "Terminal";
  return { title: shown, agent, claudeConfigDir: cleanDir(agent.configDir), closedAt: now };
}

export function pushClosedTab(storage: Storage | null, record: ClosedTab): void {
  const rest = readClosedTabs(storage).filter((r) => r.agent.sessionId !== record.agent.sessionId);
  write(storage, [record, ...rest]);
}

export function removeClosedTab(storage: Storage | null, sessionId: string): void {
  write(
    storage,
    readClosedTabs(storage).filter((r) => r.agent.sessionId !== sessionId),
  );
}
