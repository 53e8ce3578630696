"use client";

import { useEffect, useRef, useState } from "react";
import { Mic, Monitor, Phone } from "lucide-react";
import type { ChatEntry } from "@/chat/pageStore";
import { submitAnswer } from "@/chat/questionAnswers";
import { useI18n } from "@/i18n/useI18n";
import { safeSend, MAX_MESSAGE_CHARS } from "@/automation/safeSend";
import { selectRecipient } from "@/conversation/workerConversation";
import { tabStore } from "@/tabs/store";
import { useDraft } from "@/ui/drafts";
import { ChatEntryView, DotAvatar, QuestionCard, ToolFold } from "./parts";
import { foldTools, mergeToolResults, useChatState } from "./useChatState";
import type { DotItem } from "./model";

// The workspace's own assistant tab, which the call note offers to open.
const ASSISTANT = /ZEB\s*KORV/i;

/** The chosen Dot's conversation: its messages, questions and tools, and the box that sends to it. */
export interface ConversationProps {
  item: DotItem;
  view: "office" | "list";
  overlay: boolean;
  status: string;
  chat: ReturnType<typeof useChatState>;
  entries: ReturnType<typeof mergeToolResults>;
  items: DotItem[];
  sending: boolean;
  setSending: (flag: boolean) => void;
  feedback: string | null;
  setFeedback: (text: string | null) => void;
  callNote: boolean;
  setCallNote: (flag: boolean | ((f: boolean) => boolean)) => void;
  headRef: React.RefObject<HTMLButtonElement | null>;
  chatEnd: React.RefObject<HTMLDivElement | null>;
  narrow: boolean;
  onClose: () => void;
  onList: () => void;
  onProfile: () => void;
  onComputer: () => void;
  onTakeOver: (item: DotItem | null) => void;
  onShowComputer: () => void;
}

function previousEntry(groups: readonly (ChatEntry | ChatEntry[])[], index: number): ChatEntry | undefined {
  const before = groups[index - 1];
  return before === undefined ? undefined : Array.isArray(before) ? before[before.length - 1] : before;
}

const RECIPIENT_NAMES: Record<string, string> = { claude: "Claude", codex: "Codex", agy: "Gemini" };

export function Conversation(props: ConversationProps) {
  const { t, tf } = useI18n();
  const { item, chat, entries, sending, setSending, feedback, setFeedback } = props;
  const state = chat.state;
  const panelId = item.entry.panelId;
  const draftKey = `${panelId}:${state.sessionId ?? item.entry.agent?.sessionId ?? "shell"}`;
  const [draft, setDraft] = useDraft(draftKey);
  const worker = state.workerRecipient ?? null;
  const [recipientBusy, setRecipientBusy] = useState(false);
  const blocked = worker ? !worker.canQueue : item.state === "error";
  const supported = item.cli === "claude" || item.cli === "codex";
  const label = tf("pg_message", { name: item.title });
  const placeholder = state.routing
    ? `${RECIPIENT_NAMES[state.routing.preferred] ?? "담당 AI"}에게 메시지 보내기`
    : worker
      ? "작업 중인 AI에게 추가 요청"
      : label;
  const canSend = draft.trim() !== "" && !sending && !recipientBusy && !blocked;
  const talkTarget = props.items.find((i) => ASSISTANT.test(i.title));

  // Follow new entries while the person is near the end.
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = list.current;
    if (!box) return;
    if (box.scrollHeight - box.scrollTop - box.clientHeight <= 48) props.chatEnd.current?.scrollIntoView?.({ block: "end" });
  }, [entries.length, props.chatEnd]);

  const send = async () => {
    if (!canSend) return;
    const text = draft;
    setSending(true);
    try {
      const result = await safeSend(item.entry, text, {
        list: () => tabStore.list(),
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        routingRevision: state.routing?.revision,
        onError: (message) => tabStore.setNotice(panelId, message),
      });
      setDraft("");
      if (tabStore.get(panelId)) setFeedback(result.queued ? t("pg_queued") : t("pg_sent"));
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      setFeedback(message);
      if (message.includes("입력 일부")) setDraft("");
    } finally {
      setSending(false);
    }
  };

  const prompt = state.pendingQuestions[0] ?? null;
  const groups = foldTools(entries);

  // The conversation's recipient: while a change is saved the composer waits.
  const chooseRecipient = async (preferred: string) => {
    setRecipientBusy(true);
    try {
      await selectRecipient(panelId, preferred, state.routing?.revision);
      chat.retry();
    } catch (e) {
      setFeedback(e instanceof Error ? e.message : String(e));
    } finally {
      setRecipientBusy(false);
    }
  };

  return (
    <section className="dot-chat" aria-label={item.title}>
      <header className="dot-chat-top">
        {props.overlay && props.view === "list" ? (
          <button type="button" aria-label={t("pg_close")} onClick={props.onClose}>
            ×
          </button>
        ) : null}
        {props.view === "list" ? (
          <button type="button" onClick={props.onList}>
            {t("pg_list")}
          </button>
        ) : null}
        <button type="button" ref={props.headRef} className="dot-head" aria-label={t("pg_profile")} onClick={props.onProfile}>
          <DotAvatar identity={item.identity} state={item.state} size={74} />
          <span className={`dot-pill${item.state === "work" || item.state === "queue" ? " dot-pill-live" : ""}`}>
            <strong>{item.title}</strong> <span className="dot-status">{props.status}</span>
          </span>
        </button>
        <button type="button" aria-label={tf("pg_computer", { name: item.title })} onClick={props.onComputer}>
          <Monitor size={16} aria-hidden="true" />
        </button>
        <button type="button" aria-label={t("pg_call")} onClick={() => props.setCallNote((n) => !n)}>
          <Phone size={16} aria-hidden="true" />
        </button>
      </header>
      <div className="dot-messages" ref={list}>
        <p className="dot-note">{[item.title, item.cli].join(" · ")}</p>
        {!supported || state.unsupported ? (
          <div className="dot-unsupported">
            <p>{t("pg_unsupported")}</p>
            {state.unsupported ? <p className="dot-muted">{state.unsupported}</p> : null}
            <button type="button" onClick={props.onShowComputer}>
              {t("pg_focus")}
            </button>
          </div>
        ) : (
          <>
            {state.hasMore ? (
              <button type="button" disabled={state.loadingOlder} onClick={chat.loadOlder}>
                {t("pg_older")}
              </button>
            ) : null}
            {!state.loaded && !state.error ? <p className="dot-muted">{t("pg_loading")}</p> : null}
            {groups.map((group, i) =>
              Array.isArray(group) ? (
                <ToolFold key={group[0].id} items={group} panelId={panelId} cwd={item.folder} />
              ) : (
                <ChatEntryView key={group.id} entry={group} previous={previousEntry(groups, i)} />
              ),
            )}
            {state.loaded && entries.length === 0 ? <p className="dot-muted">{t("pg_no_chat")}</p> : null}
            {prompt ? (
              <QuestionCard
                key={prompt.toolUseId}
                prompt={prompt}
                disabled={item.state !== "ask" || !state.sessionId}
                onAnswer={(answers) => submitAnswer(item.entry, state.sessionId!, prompt.toolUseId, answers)}
              />
            ) : null}
            {state.error ? (
              <div role="alert" className="dot-error">
                {t("pg_results_failed")}
                <button type="button" onClick={chat.retry}>
                  {t("pg_retry")}
                </button>
              </div>
            ) : null}
          </>
        )}
        <div ref={props.chatEnd} />
      </div>
      {props.callNote ? (
        <div className="dot-call-note">
          <p>{t("pg_voice")}</p>
          {talkTarget ? (
            <button type="button" onClick={() => props.onTakeOver(talkTarget)}>
              {t("pg_talk")}
            </button>
          ) : null}
        </div>
      ) : null}
      {item.entry.notice || feedback ? (
        <p role="status" className="dot-feedback">
          {item.entry.notice || feedback}
        </p>
      ) : null}
      {state.routing ? (
        <label className="dot-routing">
          {t("pg_recipient")}
          <select aria-label={t("pg_recipient")} value={state.routing.preferred} disabled={sending || recipientBusy} onChange={(e) => void chooseRecipient(e.target.value)}>
            <option value="auto">{t("pg_recipient_auto")}</option>
            <option value="claude">Claude</option>
            <option value="codex">Codex</option>
            <option value="agy">Gemini</option>
          </select>
        </label>
      ) : null}
      <form
        className="dot-composer"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <input
          aria-label={label}
          placeholder={placeholder}
          maxLength={MAX_MESSAGE_CHARS}
          value={draft}
          disabled={sending || recipientBusy || blocked}
          onChange={(e) => setDraft(e.target.value.slice(0, MAX_MESSAGE_CHARS))}
          onKeyDown={(e) => {
            // Escape in the composer belongs to the composer, not the overlay.
            if (e.key === "Escape") e.stopPropagation();
          }}
        />
        <span className="dot-mic" aria-hidden="true">
          <Mic size={16} />
        </span>
        <button type="submit" disabled={!canSend}>
          {t("pg_send")}
        </button>
      </form>
    </section>
  );
}
