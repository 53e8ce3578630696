import { terminalTabId } from "@/tabs/ids";
import { invokeDesktopStrict } from "@/bridge";
import type { TabHandle } from "@/tabs/types";
import { checkQuestionCard, type Question } from "./pageStore";

/*
 * Answers to an agent's pending question: the keystrokes that the agent's own
 * question dialog expects, typed into the tab's terminal after checking that
 * the question is still the one open in that session.
 */

export const ANSWER_TEXTS = {
  count: "질문 수가 올바르지 않습니다",
  onlyOne: "하나만 선택하세요",
  ownText: "직접 입력은 1~2000자의 한 줄로 적어 주세요",
  choose: "답을 선택하세요",
  badOption: "선택지가 올바르지 않습니다",
  already: "이미 답변을 전송했습니다",
  notWaiting: "현재 질문 대기 중인 세션인지 확인하세요",
  gone: "이 질문은 이미 처리됐거나 세션이 바뀌었습니다",
  provider: "질문 제공자가 현재 세션과 다릅니다",
  partial: "입력 일부가 전송됐습니다. 터미널에서 현재 선택 상태를 확인하세요. ",
} as const;

export const DOWN = "\x1b[B";

export interface Answer {
  selected: number[];
  other: string | null;
}

function fail(text: string): never {
  throw new Error(text);
}

function validOwnText(text: string): boolean {
  const length = Array.from(text).length;
  return length >= 1 && length <= 2000 && !/[\u0000-\u001f\u007f-\u009f]/.test(text) && text.trim() !== "";
}

function isIndexList(value: unknown): value is number[] {
  return Array.isArray(value) && value.every((v) => Number.isInteger(v));
}

function codexKeys(questions: readonly Question[], answers: readonly (Answer | undefined)[]): string[] {
  const keys: string[] = [];
  questions.forEach((q, i) => {
    const a = answers[i];
    if (!a || !isIndexList(a.selected) || q.multiSelect || q.options.length > 4 || a.selected.length > 1) fail(ANSWER_TEXTS.onlyOne);
    if (a.selected.some((n) => n < 0 || n >= q.options.length)) fail(ANSWER_TEXTS.onlyOne);
    if (a.other !== null && a.other !== undefined) {
      if (a.selected.length > 0 || !validOwnText(a.other)) fail(ANSWER_TEXTS.ownText);
      if (q.options.length > 0) keys.push("", ...Array(q.options.length + 1).fill(DOWN), "\t");
      keys.push(a.other, "\r");
      return;
    }
    if (a.selected.length !== 1) fail(ANSWER_TEXTS.choose);
    keys.push(String(a.selected[0] + 1));
  });
  return keys;
}

function claudeKeys(questions: readonly Question[], answers: readonly (Answer | undefined)[]): string[] {
  const keys: string[] = [];
  questions.forEach((q, i) => {
    const a = answers[i];
    if (!a || !isIndexList(a.selected) || q.options.length < 1 || q.options.length > 4) fail(ANSWER_TEXTS.choose);
    const selected = [...new Set(a.selected)].sort((x, y) => x - y);
    if (selected.some((n) => n < 0 || n >= q.options.length)) fail(ANSWER_TEXTS.badOption);
    const other = a.other ?? null;
    if (other !== null && !validOwnText(other)) fail(ANSWER_TEXTS.ownText);
    if (selected.length === 0 && other === null) fail(ANSWER_TEXTS.choose);
    if (!q.multiSelect && selected.length + (other !== null ? 1 : 0) !== 1) fail(ANSWER_TEXTS.onlyOne);
    for (const n of selected) keys.push(String(n + 1));
    if (q.multiSelect) {
      keys.push(...Array(q.options.length).fill(DOWN));
      if (other !== null) keys.push(other);
      keys.push(DOWN, "\r");
    } else if (other !== null) {
      keys.push(String(q.options.length + 1), other, "\r");
    }
  });
  if (questions.length > 1 || questions[0]?.multiSelect) keys.push("\r");
  return keys;
}

/** The keystrokes for the answers, or a failure with the person's message. */
export function answerKeys(questions: readonly Question[], answers: readonly (Answer | undefined)[], provider?: string | null): string[] {
  if (!Array.isArray(questions) || questions.length < 1 || questions.length > 4 || !Array.isArray(answers) || answers.length !== questions.length) {
    fail(ANSWER_TEXTS.count);
  }
  return provider === "codex" ? codexKeys(questions, answers) : claudeKeys(questions, answers);
}

const answered = new Set<string>();
const busyPanels = new Set<string>();
const MAX_REMEMBERED = 1000;
const KEY_PAUSE_MS = 150;

function remember(key: string): void {
  answered.add(key);
  if (answered.size > MAX_REMEMBERED) {
    answered.clear();
    answered.add(key);
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export async function submitAnswer(
  tab: TabHandle,
  sessionId: string,
  toolUseId: string,
  answers: readonly (Answer | undefined)[],
): Promise<{ submitted: true; toolUseId: string }> {
  const key = `${tab.panelId}:${sessionId}:${toolUseId}`;
  if (busyPanels.has(tab.panelId) || answered.has(key)) throw new Error(ANSWER_TEXTS.already);
  busyPanels.add(tab.panelId);
  let typed = 0;
  try {
    let agent = tab.agent ?? null;
    if (tab.probe) {
      try {
        agent = (await tab.probe()) ?? null;
      } catch {
        // The tab's last known agent stands in for an unanswered probe.
      }
    }
    if (!agent || (agent.kind !== "claude" && agent.kind !== "codex") || (agent.kind === "claude" && agent.status !== "waiting") || agent.sessionId !== sessionId) {
      throw new Error(ANSWER_TEXTS.notWaiting);
    }
    const page = await invokeDesktopStrict("term_transcript", {
      id: terminalTabId(tab.panelId),
      sessionId,
    });
    const first = page && Array.isArray(page.pendingQuestions) ? page.pendingQuestions[0] : undefined;
    const card = checkQuestionCard(first);
    if (!page || page.sessionId !== sessionId || !card || !card.pending || card.toolUseId !== toolUseId) throw new Error(ANSWER_TEXTS.gone);
    if ((card.provider ?? "claude") !== agent.kind) throw new Error(ANSWER_TEXTS.provider);
    const keys = answerKeys(card.questions, answers, card.provider);
    for (const k of keys) {
      if (tab.writeAsync) await tab.writeAsync(k);
      else if (tab.write) tab.write(k);
      else throw new Error("no terminal to write to");
      typed += 1;
      await sleep(KEY_PAUSE_MS);
    }
    remember(key);
    return { submitted: true, toolUseId };
  } catch (error) {
    if (typed > 0) {
      remember(key);
      throw new Error(`${ANSWER_TEXTS.partial}${errorText(error)}`);
    }
    throw new Error(errorText(error));
  } finally {
    busyPanels.delete(tab.panelId);
  }
}

/** Forgets answered questions (a fresh page, in tests). */
export function resetAnswersForTests(): void {
  answered.clear();
  busyPanels.clear();
}
