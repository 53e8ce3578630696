import { tabStore } from "@/tabs/store";
import { hasDraft, waitForNoDraft, type Sleep } from "@/tabs/drafts";
import { claudeScreenState, isAgentResponding, promptInputText } from "../terminal/screen";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { isWaitingForRestoreTurn } from "./restoreTurn";

/*
 * The one way the workspace types a message into an agent's tab. Sends of a
 * panel run one after another; a user's half-written text, an open dialog or
 * a session switch stops them; after Enter the input box on the screen tells
 * whether the agent really took the message.
 */

export type SendOutcome = "submitted" | "queued" | "typed_only" | "unknown";

export interface SendResult {
  sent: true;
  queued?: true;
  tab: string;
  outcome: SendOutcome;
  note?: string;
  settled: Promise<SendResult>;
}

type Answer = Omit<SendResult, "settled" | "sent" | "tab">;

/** What a tab that shares context with other conversations adds before a message. */
export interface PreparedMessage {
  text: string;
  deliver?: (outcome: SendOutcome) => void | Promise<void>;
}

export interface SendHandle extends TabHandle {
  modelSettingsApplying?: boolean;
  restoreQueued?: boolean;
  prepareMessage?: (text: string) => Promise<PreparedMessage>;
}

/** Offers a message to the tab's worker-conversation routing; true when it took it. */
export type RouteTabMessage = (panelId: string, text: string, messageId: string, revision: number | undefined) => Promise<boolean>;

export interface SendOptions {
  list?: () => readonly TabHandle[];
  sleep?: Sleep;
  early?: boolean;
  primaryOnly?: boolean;
  routingRevision?: number;
  onError?: (text: string) => void;
  /** Present only in the desktop application, where worker conversations exist. */
  route?: RouteTabMessage;
}

export const MAX_MESSAGE_CHARS = 20000;
export const MAX_PREPARED_CHARS = 50000;

export const PARTIAL_NOTE = "입력 일부가 전송됐을 수 있습니다. 컴퓨터에서 입력 상태를 확인하세요.";
export const TEXTS = {
  applying: "설정·코르반터 전환 중입니다. 적용이 끝난 뒤 보내세요",
  restoreQueued:
    "이 탭은 앱 시작 복원 순서를 기다리는 중이라 글을 보내지 않았습니다. 복원이 끝나면(레일의 «복원 중» 표시가 사라지면) 다시 보내세요",
  tooLong: "메시지는 20000자 이내로 적어 주세요",
  routed: "선택한 AI 작업에 예약했습니다. 같은 대화에서 이어서 처리합니다.",
  routeIgnored: "데스크톱 앱 작업자 대화 업데이트",
  draft: "입력창에 쓰다 만 글이 있어 보내지 않았습니다. 그 글은 그대로 두었습니다. 사용자가 보내거나 지운 뒤 다시 시도하세요",
  gone: "탭이 닫혔거나 세션이 바뀌어 보내지 않았습니다",
  dialog:
    "이 탭은 권한·질문 확인 창에서 답을 기다리고 있어 글을 보내지 않았습니다. 그 창에서 답한 뒤 다시 보내세요(창이 보이지 않으면 터미널에서 상태를 확인하세요)",
  preparedTooLong: "공용 맥락을 포함한 메시지가 너무 큽니다",
  preparedChanged: "대화 상태가 바뀌어 원문을 보내지 않았습니다",
  preparedDialog: "권한·질문 확인 창에서 답을 기다리고 있어 원문을 보내지 않았습니다",
  noSubmit: "submit=false 라 Enter 를 누르지 않았다. 입력칸에 글이 있다 — 글 없이 submit 만 보내면 Enter 한 번이 된다",
  sessionChanged: "세션이 바뀌었습니다",
  dialogBeforeEnter: "그 사이 탭이 권한·질문 확인 창으로 바뀌어 Enter 는 보내지 않았습니다",
  dialogBeforeRetry: "그 사이 탭이 권한·질문 확인 창으로 바뀌어 Enter 를 다시 누르지 않았습니다",
  claudeQueued: "Claude 가 응답 중이라 자체 대기열에 들어갔다 — 응답이 끝나면 실행된다",
  stuck:
    "Enter 를 여러 번 눌렀지만 글이 입력칸에 그대로 있다(응답 중도 아니다). 같은 글을 또 보내면 중복된다 — 글 없이 submit 만 보내거나 터미널에서 확인하세요",
  busyEnter:
    "Claude 가 응답 중이라 Enter 가 실행되지 않았다 — 앱이 응답이 끝나는 대로 Enter 를 눌러 준다(최대 10분). 같은 글을 다시 보내지 마세요",
  dialogWhileBusy: "응답이 끝나기를 기다리는 사이 권한·질문 확인 창이 떠 Enter 를 누르지 않았습니다. 입력칸에 글이 남아 있습니다",
  busyTimeout: "응답이 10분 넘게 끝나지 않아 Enter 를 누르지 못했습니다. 글은 입력칸에 그대로 있습니다 — 끝난 뒤 글 없이 submit 만 보내세요",
  deliveryFailed: "입력 전달 기록 저장을 확인하지 못했습니다. 같은 글을 다시 보내기 전에 대화를 확인하세요",
  waited: "쓰던 글·앞선 전송이 끝나기를 기다렸다가 넣는다",
} as const;

const SCREEN_LINES = 400;
const BUSY_WAIT_MS = 600000;

const inFlight = new Map<string, Promise<unknown>>();

export function hasSendInFlight(panelId: string): boolean {
  return inFlight.has(panelId);
}

export function normaliseMessage(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(/\s+$/, "");
}

const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function newMessageId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function safeSend(handle: SendHandle, rawText: string, options: SendOptions = {}, submit = true): Promise<SendResult> {
  if (handle.modelSettingsApplying || handle.conversationSwitching) throw new Error(TEXTS.applying);
  if (handle.restoreQueued || isWaitingForRestoreTurn(handle.panelId)) throw new Error(TEXTS.restoreQueued);
  const text = normaliseMessage(rawText);
  if (text.length > MAX_MESSAGE_CHARS) throw new Error(TEXTS.tooLong);

  const panelId = handle.panelId;
  if (submit && text !== "" && !text.startsWith("/") && options.route && !options.primaryOnly) {
    try {
      if (await options.route(panelId, text, newMessageId(), options.routingRevision)) {
        const done: Answer = { queued: true, outcome: "queued", note: TEXTS.routed };
        const result = { sent: true as const, tab: panelId, ...done } as SendResult;
        result.settled = Promise.resolve(result);
        return result;
      }
    } catch (error) {
      const message = errorText(error);
      if (!message.includes(TEXTS.routeIgnored)) throw new Error(message);
    }
  }

  const mustWait = inFlight.has(panelId) || hasDraft(handle);
  const previous = inFlight.get(panelId) ?? Promise.resolve();
  let answerEarly: (answer: Answer) => void = () => {};
  const early = new Promise<Answer>((resolve) => {
    answerEarly = resolve;
  });
  let answeredEarly = false;
  const answer = (a: Answer) => {
    if (answeredEarly) return;
    answeredEarly = true;
    answerEarly(a);
  };

  const run = new Sender(handle, text, options, submit, answer);
  const work = (async () => {
    await previous.catch(() => undefined);
    return run.deliver();
  })();
  inFlight.set(panelId, work);
  const forget = () => {
    if (inFlight.get(panelId) === work) inFlight.delete(panelId);
  };
  work.then(forget, forget);

  // `wrap` runs once `work` settles, after `settled` is set.
  const wrap = (a: Answer): SendResult => ({ sent: true, tab: panelId, ...a, settled }) as SendResult;
  const settled: Promise<SendResult> = work.then(wrap);
  settled.catch(() => undefined);

  const report = (text: string) => {
    try {
      options.onError?.(text);
    } catch {
      // A failing reporter must not turn a send into a failure.
    }
  };
  work.then(
    (final) => {
      if ((answeredEarly || mustWait) && (final.outcome === "typed_only" || final.outcome === "unknown") && final.note) report(final.note);
    },
    (error) => {
      if (answeredEarly || mustWait) report(errorText(error));
    },
  );

  if (mustWait) return wrap({ queued: true, outcome: "queued", note: TEXTS.waited });
  const first = await Promise.race([early, work]);
  return wrap(first);
}

class Sender {
  private readonly session: string | null;
  private readonly sleep: Sleep;
  private fresh: ForegroundAgent | null;
  private deliverCallback: PreparedMessage["deliver"] | undefined;

  constructor(
    private readonly handle: SendHandle,
    private text: string,
    private readonly options: SendOptions,
    private readonly submit: boolean,
    private readonly answerEarly: (answer: Answer) => void,
  ) {
    this.session = handle.agent?.sessionId ?? null;
    this.sleep = options.sleep ?? realSleep;
    this.fresh = handle.agent ?? null;
  }

  async deliver(): Promise<Answer> {
    try {
      const result = await this.steps();
      await this.record(result.outcome);
      return result;
    } catch (error) {
      await this.record("unknown");
      throw error;
    }
  }

  private async record(outcome: SendOutcome): Promise<void> {
    if (!this.deliverCallback) return;
    try {
      await this.deliverCallback(outcome);
    } catch {
      this.options.onError?.(TEXTS.deliveryFailed);
    }
  }

  private alive(): boolean {
    const list = this.options.list ? this.options.list() : tabStore.list();
    return list.includes(this.handle) && !this.handle.exited && !this.handle.failed;
  }

  private sameSession(): boolean {
    return this.alive() && (this.session === null || this.handle.agent?.sessionId === this.session);
  }

  private looseSession(): boolean {
    const now = this.handle.agent;
    return this.alive() && (this.session === null || !now || !now.sessionId || now.sessionId === this.session);
  }

  private screen(): string | null {
    return this.handle.screenText ? this.handle.screenText(SCREEN_LINES) : null;
  }

  /** The newest agent record: the registry's when it has one, else the one probed at the start. */
  private agent(): ForegroundAgent | null {
    return this.handle.agent ?? this.fresh;
  }

  private isClaude(): boolean {
    return this.agent()?.kind === "claude";
  }

  private dialogOpen(): boolean {
    const agent = this.agent();
    return agent?.kind === "claude" && (agent.status === "waiting" || claudeScreenState(this.screen()) === "dialog");
  }

  private busy(): boolean {
    return this.isClaude() && isAgentResponding(this.agent(), this.screen()) === true;
  }

  private box(): string | null {
    if (!this.isClaude() || !this.handle.screenText) return null;
    return promptInputText(this.screen());
  }

  private check(kind: "queued" | "submitted", before: string | null): Answer | null {
    const box = this.box();
    if (box === null) return { outcome: "unknown", note: PARTIAL_NOTE };
    if (box === "") return kind === "queued" ? { outcome: "queued", note: TEXTS.claudeQueued } : { outcome: "submitted" };
    if (before === null || box !== before) return { outcome: "unknown", note: PARTIAL_NOTE };
    if (hasDraft(this.handle)) return { outcome: "typed_only", note: PARTIAL_NOTE };
    return null;
  }

  private async type(text: string): Promise<void> {
    if (this.handle.writeAsync) await this.handle.writeAsync(text);
    else if (this.handle.write) this.handle.write(text);
    else throw new Error("no terminal to write to");
  }

  private async steps(): Promise<Answer> {
    if (hasDraft(this.handle) && !(await waitForNoDraft(this.handle, this.sleep, 1500, 20000))) throw new Error(TEXTS.draft);
    if (!this.sameSession()) throw new Error(TEXTS.gone);
    if (this.handle.probe) {
      try {
        this.fresh = (await this.handle.probe()) ?? this.fresh;
      } catch {
        // The handle's own record stands in for an unanswered probe.
      }
    }
    if (this.dialogOpen()) throw new Error(TEXTS.dialog);

    if (this.submit && this.text !== "" && this.handle.prepareMessage) {
      const prepared = await this.handle.prepareMessage(this.text);
      this.deliverCallback = prepared.deliver;
      this.text = normaliseMessage(prepared.text);
      if (this.text.length > MAX_PREPARED_CHARS) throw new Error(TEXTS.preparedTooLong);
      if (!this.sameSession() || this.handle.conversationSwitching || this.handle.modelSettingsApplying) throw new Error(TEXTS.preparedChanged);
      if (this.dialogOpen()) throw new Error(TEXTS.preparedDialog);
    }

    const busy = this.busy();
    try {
      return await this.typeAndSubmit(busy);
    } catch (error) {
      throw new Error(`${PARTIAL_NOTE} ${errorText(error)}`);
    }
  }

  private async typeAndSubmit(busy: boolean): Promise<Answer> {
    const text = this.text;
    if (text !== "") await this.type(text);
    if (!this.submit) return { outcome: "typed_only", note: TEXTS.noSubmit };

    await this.sleep(Math.min(1000, 150 + Math.floor(text.length / 4)));
    if (!this.looseSession()) throw new Error(TEXTS.sessionChanged);
    if (this.dialogOpen()) throw new Error(TEXTS.dialogBeforeEnter);
    if (hasDraft(this.handle)) return { outcome: "typed_only", note: PARTIAL_NOTE };

    const shown = this.box();
    const before = shown !== null && shown !== "" ? shown : text.replace(/\s+/g, " ").trim();
    await this.type("\r");
    if (!this.isClaude() || !this.handle.screenText) return { outcome: "submitted" };
    if (this.options.early) this.answerEarly({ outcome: "queued" });

    await this.sleep(1200);
    let result = this.check(busy ? "queued" : "submitted", before);
    if (result) return result;
    for (let i = 0; i < 2; i += 1) {
      if (!this.looseSession()) throw new Error(TEXTS.sessionChanged);
      if (this.dialogOpen()) throw new Error(TEXTS.dialogBeforeRetry);
      result = this.check(busy ? "queued" : "submitted", before);
      if (result) return result;
      await this.type("\r");
      await this.sleep(1200);
      result = this.check(busy ? "queued" : "submitted", before);
      if (result) return result;
    }
    if (!this.busy()) return { outcome: "typed_only", note: TEXTS.stuck };

    this.answerEarly({ outcome: "queued", note: TEXTS.busyEnter });
    for (let waited = 0; waited < BUSY_WAIT_MS; ) {
      await this.sleep(2000);
      waited += 2000;
      if (!this.looseSession()) throw new Error(TEXTS.sessionChanged);
      result = this.check("submitted", before);
      if (result) return result;
      if (this.dialogOpen()) throw new Error(TEXTS.dialogWhileBusy);
      result = this.check("submitted", before);
      if (result) return result;
      if (!this.busy()) {
        await this.type("\r");
        await this.sleep(1200);
        result = this.check("submitted", before);
        if (result) return result;
      }
    }
    throw new Error(TEXTS.busyTimeout);
  }
}
