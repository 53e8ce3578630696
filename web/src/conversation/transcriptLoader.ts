import { terminalTabId } from "@/tabs/ids";
import type { CommandArgs } from "@/bridge";
import { tabStore } from "@/tabs/store";
import { sortByTime } from "@/chat/entryTime";
import { conversationAction, invokeStrict } from "./action";
import { getKorvanetorConversation } from "./routerConversation";
import { workerOverview } from "./workerConversation";

/*
 * Where the chat view's pages come from: the shared conversation's pages
 * once the router conversation has content, else the tab's own transcript.
 * Codex tabs on an older back end get a compatibility view made from the
 * hand-off snapshot. Forward pages are joined with the worker entries.
 */

export interface TranscriptPage {
  sessionId?: string | null;
  entries?: unknown;
  cursor?: number;
  before?: number | null;
  hasMore?: boolean;
  reset?: boolean;
  unsupported?: string | null;
  pendingQuestions?: unknown[];
  workerRecipient?: unknown;
  routing?: unknown;
  [extra: string]: unknown;
}

export interface PagePosition {
  cursor?: number;
  before?: number;
  sessionId?: string;
}

export const COMPAT_TEXTS = {
  sessionChanged: "Codex 대화 세션이 바뀌었습니다",
  unreadable: "Codex 대화 사본을 읽지 못했습니다",
  empty: "아직 Codex 대화가 기록되지 않았습니다",
  note: "최근 대화 호환 보기입니다. 전체 이전 대화·질문 카드는 데스크톱 앱 업데이트 후 지원됩니다.",
} as const;

const COMPAT_FRESH_MS = 30000;
const COMPAT_MAX_KEYS = 32;
const SCREEN_LINES = 40;
const UNSUPPORTED_VIEW = /Claude.*대화/;

const compatCache = new Map<string, { at: number; screen: string; page: TranscriptPage }>();
const compatPending = new Map<string, Promise<TranscriptPage>>();

function positionOf(position: PagePosition): { cursor?: number; before?: number } {
  const out: { cursor?: number; before?: number } = {};
  if (position.cursor !== undefined) out.cursor = position.cursor;
  if (position.before !== undefined) out.before = position.before;
  return out;
}

async function compatPage(termId: string, sessionId: string, _screen: string): Promise<TranscriptPage> {
  const snapshot = (await invokeStrict("term_handoff_context", { id: termId, target: "claude" })) as { sessionId?: string; path?: string } | null;
  if (!snapshot || snapshot.sessionId !== sessionId) throw new Error(COMPAT_TEXTS.sessionChanged);
  const preview = await invokeStrict("file_preview_text", { path: snapshot.path as string });
  const text = preview && typeof preview.text === "string" ? preview.text : null;
  if (!text) throw new Error(COMPAT_TEXTS.unreadable);
  const lines = text.split("\n");
  const lowered = sessionId.toLowerCase();
  if (!text.startsWith("# Codex conversation handoff") || !/^[0-9a-f-]+$/.test(lowered) || !lines.includes(`Source session: ${lowered}`)) {
    throw new Error(COMPAT_TEXTS.sessionChanged);
  }
  const first = lines.findIndex((l) => l === "## user" || l === "## assistant");
  if (first < 0) throw new Error(COMPAT_TEXTS.empty);
  const entries: Array<Record<string, unknown>> = [
    { id: `compat:${sessionId}:note`, role: "system", text: COMPAT_TEXTS.note, tool: null, ts: "" },
  ];
  let index = -1;
  let role = "";
  let body: string[] = [];
  const flush = () => {
    if (index < 0) return;
    const message = body.join("\n").trim();
    if (message !== "") {
      entries.push({ id: `compat:${sessionId}:${index}:${Array.from(message).slice(0, 80).join("")}`, role, text: message, tool: null, ts: "" });
    }
  };
  for (const line of lines.slice(first)) {
    if (line === "## user" || line === "## assistant") {
      flush();
      index += 1;
      role = line.slice(3);
      body = [];
    } else {
      body.push(line);
    }
  }
  flush();
  return { sessionId, entries, cursor: 0, before: null, hasMore: false, reset: true, unsupported: null, pendingQuestions: [] };
}

/** The tab's transcript page, or the compatibility view of a Codex tab the back end cannot page. */
async function tabPage(panelId: string, position: PagePosition, now: () => number): Promise<TranscriptPage> {
  const termId = terminalTabId(panelId);
  const args: CommandArgs<"term_transcript"> = { id: termId, ...positionOf(position) };
  if (position.sessionId) args.sessionId = position.sessionId;
  const reply = await invokeStrict("term_transcript", args);
  if (!reply || typeof reply.unsupported !== "string" || !UNSUPPORTED_VIEW.test(reply.unsupported)) return reply as TranscriptPage;
  const handle = tabStore.list().find((t) => terminalTabId(t.panelId) === termId);
  const agent = handle?.agent;
  if (agent?.kind !== "codex" || !agent.sessionId) return reply;
  const sessionId = agent.sessionId;
  const key = `${termId}:${sessionId}`;
  const screen = handle?.screenText ? handle.screenText(SCREEN_LINES) : "";
  const held = compatCache.get(key);
  if (held && (held.screen === screen || now() - held.at < COMPAT_FRESH_MS)) return held.page;
  const joined = compatPending.get(key);
  if (joined) return joined;
  const request = (async () => {
    try {
      const page = await compatPage(termId, sessionId, screen);
      compatCache.delete(key);
      if (compatCache.size >= COMPAT_MAX_KEYS) {
        const oldest = compatCache.keys().next().value;
        if (oldest !== undefined) compatCache.delete(oldest);
      }
      compatCache.set(key, { at: now(), screen, page });
      return page;
    } finally {
      compatPending.delete(key);
    }
  })();
  compatPending.set(key, request);
  return request;
}

function sourcePage(panelId: string, position: PagePosition, now: () => number): Promise<TranscriptPage> {
  const state = getKorvanetorConversation(panelId);
  if (state && Array.isArray(state.segments) && state.segments.length > 0) {
    return conversationAction<TranscriptPage>(panelId, "page", positionOf(position)) as Promise<TranscriptPage>;
  }
  return tabPage(panelId, position, now);
}

export async function loadTranscriptPage(panelId: string, position: PagePosition = {}, now: () => number = Date.now): Promise<TranscriptPage> {
  if (position.before !== undefined) return sourcePage(panelId, position, now);
  const [page, overview] = await Promise.all([
    sourcePage(panelId, position, now),
    workerOverview(panelId).then(
      (o) => o,
      () => null,
    ),
  ]);
  if (!overview || !page || !Array.isArray(page.entries)) return page;
  return {
    ...page,
    entries: sortByTime([...(page.entries as Array<{ ts?: unknown }>), ...overview.entries]),
    workerRecipient: overview.recipient,
    routing: overview.routing,
  };
}

/** Forgets the compatibility pages (a fresh page, in tests). */
export function resetTranscriptLoaderForTests(): void {
  compatCache.clear();
  compatPending.clear();
}
