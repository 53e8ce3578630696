import type { ConversationViewProps } from "@/terminal/panelFeatures";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useI18n } from "@/i18n/useI18n";
import { ChatPageStore, deliveryLabel, pollWhile, type ChatEntry, type PageState, type QuestionCard } from "@/chat/pageStore";
import { submitAnswer, type Answer } from "@/chat/questionAnswers";
import { loadTranscriptPage } from "@/conversation/transcriptLoader";
import { conversationsVersion, getKorvanetorConversation, loadConversation, subscribeConversations } from "@/conversation/routerConversation";
import { isRouterPanel } from "@/router/routerTab";
import { tabStore } from "@/tabs/store";
import { claimSentText } from "@/terminal/sentText";
import type { ForegroundAgent } from "@/tabs/types";

export type TabConversationViewProps = ConversationViewProps;

const TICK_MS = 1000;
const EMPTY_STORE_STATE: PageState = {
  entries: [],
  pendingQuestions: [],
  sessionId: null,
  loaded: false,
  hasMore: false,
  loadingOlder: false,
  unsupported: null,
  error: null,
};
const noSubscription = () => () => {};

/** The conversation a store is made for: the shared one when the router holds it, else the tab's session. */
function conversationKey(panelId: string, agent: ForegroundAgent | null): string {
  const shared = getKorvanetorConversation(panelId);
  if (shared) return `shared:${shared.id}:${shared.epoch}`;
  return `tab:${agent?.sessionId ?? ""}`;
}

function usePageStore(panelId: string, agent: ForegroundAgent | null, enabled: boolean): ChatPageStore | null {
  useSyncExternalStore(subscribeConversations, conversationsVersion, conversationsVersion);
  const key = conversationKey(panelId, agent);
  const store = useMemo(
    () => (enabled ? new ChatPageStore((position) => loadTranscriptPage(panelId, position)) : null),
    // A new store for another panel, another conversation or a change of the enabled flag.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [panelId, key, enabled],
  );
  useEffect(() => () => store?.reset(), [store]);
  useEffect(() => {
    if (!store) return;
    return pollWhile(() => void store.tick(), TICK_MS, () => typeof document === "undefined" || document.visibilityState !== "hidden");
  }, [store]);
  return store;
}

function EntryView({ entry, tabId }: { entry: ChatEntry; tabId: string }) {
  const { t } = useI18n();
  const label = deliveryLabel(entry.deliveryState);
  const time = Date.parse(entry.ts);
  const byApp = entry.role === "user" && Number.isFinite(time) && claimSentText(tabId, entry.text, time);
  return (
    <div className={`zk-chat-entry zk-chat-${entry.role}`} data-testid="chat-entry" data-entry-id={entry.id} data-role={entry.role}>
      {entry.tool ? <div className="zk-chat-tool">{entry.tool}</div> : null}
      <div className="zk-chat-text" style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>
        {entry.text}
      </div>
      {entry.input ? <div className="zk-chat-input">{entry.input}</div> : null}
      {label ? <div className="zk-chat-delivery">{label}</div> : null}
      {byApp ? <div className="zk-chat-by-app">{t("chat_sent_by_app")}</div> : null}
    </div>
  );
}

function QuestionForm({ card, panelId, sessionId }: { card: QuestionCard; panelId: string; sessionId: string | null }) {
  const { t } = useI18n();
  const [answers, setAnswers] = useState<Answer[]>(() => card.questions.map(() => ({ selected: [], other: null })));
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [sending, setSending] = useState(false);

  const choose = (qi: number, oi: number, multi: boolean) =>
    setAnswers((prev) =>
      prev.map((a, i) => {
        if (i !== qi) return a;
        if (!multi) return { selected: [oi], other: null };
        const selected = a.selected.includes(oi) ? a.selected.filter((n) => n !== oi) : [...a.selected, oi];
        return { ...a, selected };
      }),
    );
  const write = (qi: number, text: string, multi: boolean) =>
    setAnswers((prev) =>
      prev.map((a, i) => (i !== qi ? a : { selected: multi ? a.selected : [], other: text === "" ? null : text })),
    );

  const send = async () => {
    const tab = tabStore.get(panelId);
    if (!tab || !sessionId) return;
    setSending(true);
    try {
      await submitAnswer(tab, sessionId, card.toolUseId, answers);
      setMessage({ ok: true, text: t("chat_answer_sent") });
    } catch (error) {
      setMessage({ ok: false, text: error instanceof Error ? error.message : String(error) });
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="zk-chat-question" data-testid="chat-question" data-tool-use-id={card.toolUseId}>
      <div className="zk-chat-question-title">{t("chat_question")}</div>
      {card.questions.map((q, qi) => (
        <fieldset key={qi} style={{ border: "none", padding: 0, margin: "4px 0" }}>
          <legend>
            {q.header ? <strong>{q.header} · </strong> : null}
            {q.question}
          </legend>
          {q.options.map((o, oi) => (
            <label key={oi} style={{ display: "block" }}>
              <input
                type={q.multiSelect ? "checkbox" : "radio"}
                name={`${card.toolUseId}-${qi}`}
                data-testid="chat-option"
                checked={answers[qi]?.selected.includes(oi) ?? false}
                onChange={() => choose(qi, oi, q.multiSelect)}
              />
              {o.label}
              {o.description ? <span className="zk-chat-option-note"> — {o.description}</span> : null}
            </label>
          ))}
          <input
            type="text"
            data-testid="chat-other"
            placeholder={t("chat_other")}
            value={answers[qi]?.other ?? ""}
            onChange={(e) => write(qi, e.target.value, q.multiSelect)}
          />
        </fieldset>
      ))}
      <button type="button" data-testid="chat-answer-submit" disabled={sending} onClick={() => void send()}>
        {t("chat_send_answer")}
      </button>
      {message ? (
        <div role={message.ok ? "status" : "alert"} data-testid={message.ok ? "chat-answer-sent" : "chat-answer-error"}>
          {message.text}
        </div>
      ) : null}
    </div>
  );
}

/** The conversation view of a terminal tab: its agent's chat entries, older pages and open questions. */
export function TabConversationView({ panelId, tabId, agent, visible, onSwitchToTerminal }: TabConversationViewProps) {
  const { t } = useI18n();
  const router = isRouterPanel(panelId);
  useEffect(() => {
    if (router) void loadConversation(panelId);
  }, [router, panelId]);
  const store = usePageStore(panelId, agent, visible);
  const state = useSyncExternalStore(
    store ? (l) => store.subscribe(l) : noSubscription,
    () => store?.getState() ?? EMPTY_STORE_STATE,
    () => EMPTY_STORE_STATE,
  );

  return (
    <div className="zk-term-chat" data-testid="tab-conversation-view" style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <div className="zk-chat-bar">
        <button type="button" onClick={onSwitchToTerminal} aria-label={t("cv_to_terminal")}>
          ←
        </button>
      </div>
      <div className="zk-chat-list" data-testid="chat-list" style={{ flex: 1, overflowY: "auto", padding: 8 }}>
        {state.hasMore ? (
          <button type="button" data-testid="chat-older" disabled={state.loadingOlder} onClick={() => void store?.loadOlder()}>
            {state.loadingOlder ? t("chat_loading_older") : t("chat_older")}
          </button>
        ) : null}
        {state.unsupported ? <div className="zk-chat-note" data-testid="chat-unsupported">{state.unsupported}</div> : null}
        {!state.loaded && !state.error ? <div className="zk-chat-note">{t("chat_loading")}</div> : null}
        {state.loaded && !state.unsupported && state.entries.length === 0 ? <div className="zk-chat-note">{t("chat_empty")}</div> : null}
        {state.entries.map((entry) => (
          <EntryView key={entry.id} entry={entry} tabId={tabId} />
        ))}
        {state.pendingQuestions.map((card) => (
          <QuestionForm key={card.toolUseId} card={card} panelId={panelId} sessionId={state.sessionId} />
        ))}
        {state.error ? (
          <div className="zk-chat-error" role="alert" data-testid="chat-error">
            {state.error}
          </div>
        ) : null}
      </div>
    </div>
  );
}
