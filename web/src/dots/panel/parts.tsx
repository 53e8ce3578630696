"use client";

import { useMemo, useState } from "react";
import { answerKeys, type Answer } from "@/chat/questionAnswers";
import type { ChatEntry, QuestionCard as Prompt } from "@/chat/pageStore";
import { useI18n } from "@/i18n/useI18n";
import { CopyableText } from "@/ui/CopyableText";
import { hasTextSelection } from "@/ui/selection";
import { avatarSvg } from "../avatar/avatar";
import type { DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { toolLabel } from "./dotState";

/** A Dot's figure; the markup comes only from the avatar's closed tables. */
export function DotAvatar({ identity, state, size = 46 }: { identity: DotIdentity; state: DotState; size?: number }) {
  const svg = useMemo(() => avatarSvg(identity, state, { detail: size < 32 ? "small" : "full" }), [identity, state, size]);
  return <span className={`dot-avatar dot-${state}`} aria-hidden="true" style={{ display: "inline-block", width: size, height: size }} dangerouslySetInnerHTML={{ __html: svg }} />;
}

const MARK = /^(\s*)([⏺●•✻✶*])(\s|$)/u;
const DIM = /^\s*[⎿└]/u;

/**
 * The terminal's text line by line, with the agents' markers in the Dot's
 * colour and result lines dimmed. Line i is keyed `firstLine + i`, so a line
 * that stays keeps its element while older ones leave above it.
 */
export function ScreenText({ text, firstLine = 0 }: { text: string; firstLine?: number }) {
  return (
    <>
      {text.split("\n").map((line, i) => {
        const mark = MARK.exec(line);
        if (mark) {
          return (
            <div key={firstLine + i} data-line="">
              {mark[1]}
              <span className="dot-acc">{mark[2]}</span>
              {line.slice(mark[1].length + mark[2].length)}
            </div>
          );
        }
        return (
          <div key={firstLine + i} data-line="" className={DIM.test(line) ? "dot-dim" : undefined}>
            {line === "" ? "\u00a0" : line}
          </div>
        );
      })}
    </>
  );
}

/** One conversation entry, drawn as text only. */
export function ChatEntryView({ entry }: { entry: ChatEntry; previous?: ChatEntry }) {
  return (
    <div className={`dot-entry dot-entry-${entry.role}`} data-role={entry.role} data-entry-id={entry.id}>
      {entry.tool ? <div className="dot-entry-tool">{toolLabel(entry.tool)}</div> : null}
      {entry.text ? <div className="dot-entry-text" style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{entry.text}</div> : null}
      {entry.input ? <div className="dot-entry-input">{entry.input}</div> : null}
      {entry.result ? <div className={`dot-entry-result${entry.isError ? " dot-entry-error" : ""}`}>{entry.result}</div> : null}
    </div>
  );
}

/** The summary of a run of tool calls: how many, then the three most used labels with their counts. */
export function toolSummary(items: readonly ChatEntry[], tf: (key: string, values: Record<string, string | number>) => string): string {
  const counts = new Map<string, number>();
  for (const item of items) {
    const label = toolLabel(item.tool) || "…";
    counts.set(label, (counts.get(label) ?? 0) + 1);
  }
  const top = [...counts.entries()]
    .map(([label, count], order) => ({ label, count, order }))
    .sort((a, b) => b.count - a.count || a.order - b.order)
    .slice(0, 3)
    .map(({ label, count }) => `${label} ${count}`);
  return [tf("pg_tool_summary", { n: items.length }), ...top].join(" · ");
}

export function ToolFold({ items }: { items: readonly ChatEntry[]; panelId?: string; cwd?: string }) {
  const { t, tf } = useI18n();
  const [open, setOpen] = useState(false);
  const summary = toolSummary(items, tf);
  return (
    <div className="dot-tool-fold">
      <button type="button" aria-expanded={open} aria-label={`${summary} · ${t(open ? "pg_tool_close" : "pg_tool_open")}`} onClick={() => setOpen(!open)}>
        {summary}
      </button>
      {open ? (
        <div className="dot-tool-list">
          {items.map((item, i) => (
            <ChatEntryView key={item.id} entry={item} previous={items[i - 1]} />
          ))}
        </div>
      ) : null}
    </div>
  );
}

type CardPhase = "ready" | "sending" | "sent" | "uncertain";

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

/** A pending agent question with its choices; the answer goes through `onAnswer`. */
export function QuestionCard({ prompt, disabled, onAnswer }: { prompt: Prompt; disabled: boolean; onAnswer: (answers: Answer[]) => Promise<unknown> }) {
  const { t } = useI18n();
  const [answers, setAnswers] = useState<Answer[]>(() => prompt.questions.map(() => ({ selected: [], other: null })));
  const [phase, setPhase] = useState<CardPhase>("ready");
  const [error, setError] = useState<string | null>(null);
  const locked = disabled || phase !== "ready";

  const update = (qi: number, change: (a: Answer, multi: boolean) => Answer) =>
    setAnswers((prev) => prev.map((a, i) => (i === qi ? change(a, prompt.questions[qi].multiSelect) : a)));
  const choose = (qi: number, oi: number) => {
    if (hasTextSelection()) return;
    update(qi, (a, multi) =>
      multi ? { ...a, selected: a.selected.includes(oi) ? a.selected.filter((n) => n !== oi) : [...a.selected, oi] } : { selected: [oi], other: null },
    );
  };
  const toggleOther = (qi: number) => update(qi, (a, multi) => (a.other === null ? { selected: multi ? a.selected : [], other: "" } : { ...a, other: null }));

  const encodes = useMemo(() => {
    try {
      answerKeys(prompt.questions, answers, prompt.provider);
      return true;
    } catch {
      return false;
    }
  }, [prompt, answers]);

  const send = async () => {
    setPhase("sending");
    setError(null);
    try {
      await onAnswer(answers);
      setPhase("sent");
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      setError(message);
      setPhase(message.includes("입력 일부가 전송됐습니다") ? "uncertain" : "ready");
    }
  };

  return (
    <div className="dot-question" data-tool-use-id={prompt.toolUseId}>
      {prompt.questions.map((q, qi) => (
        <fieldset key={qi} disabled={locked}>
          <legend>
            {q.header}
            {q.multiSelect ? ` · ${t("pg_multi")}` : ""}
          </legend>
          <CopyableText text={q.question} />
          {q.options.map((o, oi) => (
            <button key={oi} type="button" aria-pressed={answers[qi].selected.includes(oi)} title={o.description} disabled={locked} onClick={() => choose(qi, oi)}>
              {o.label}
              {o.description ? <small className="dot-option-note">{o.description}</small> : null}
            </button>
          ))}
          <button type="button" aria-pressed={answers[qi].other !== null} disabled={locked} onClick={() => toggleOther(qi)}>
            {t("pg_other")}
          </button>
          {answers[qi].other !== null ? (
            <input
              aria-label={t("pg_other")}
              maxLength={2000}
              value={answers[qi].other ?? ""}
              disabled={locked}
              onChange={(e) => {
                const text = e.target.value.replace(CONTROL, " ");
                update(qi, (a) => ({ ...a, other: text }));
              }}
            />
          ) : null}
        </fieldset>
      ))}
      <button type="button" className="dot-answer" disabled={locked || !encodes} onClick={() => void send()}>
        {phase === "sent" ? t("pg_answer_sent") : phase === "uncertain" ? t("pg_partial") : t("pg_answer")}
      </button>
      {error ? <div role="alert">{error}</div> : null}
    </div>
  );
}

/** The entries, other than the person's, that carry links or picture and video paths. */
export function ResultsView({ entries }: { entries: readonly ChatEntry[] }) {
  const { t } = useI18n();
  const found = entries.filter((e) => e.role !== "user" && /https?:\/\/\S+|\S+\.(?:png|jpe?g|gif|webp|svg|mp4|mov|webm)\b/i.test(`${e.text} ${e.result ?? ""}`));
  if (found.length === 0) return <p className="dot-muted">{t("pg_no_results")}</p>;
  return (
    <div className="dot-results">
      {found.map((entry) => (
        <ChatEntryView key={entry.id} entry={entry} />
      ))}
    </div>
  );
}
