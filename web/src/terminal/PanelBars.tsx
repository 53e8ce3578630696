"use client";

import { t } from "@/i18n";
import type { ForegroundAgent } from "@/tabs/types";

/** A worker tab's bar: what links it to the tab it works for, and the way back there. */
export function LinkBar({ linkedTab, codexLink }: { linkedTab: string; codexLink: boolean }) {
  return (
    <div className="zk-term-linkbar">
      <span>{codexLink ? t("term_link_context") : t("term_company_worker")}</span>
      <button type="button" onClick={() => window.dispatchEvent(new CustomEvent("zeb-focus-tab", { detail: linkedTab }))}>
        {t("term_origin_tab")}
      </button>
    </div>
  );
}

/** An account switch waits: applying it is offered once the agent is not working. */
export function AccountBar({ phase, agent, onApply }: { phase: string; agent: ForegroundAgent | null; onApply: () => void }) {
  const working = agent?.status === "busy" || agent?.status === "waiting";
  return (
    <div className="zk-term-acctbar" data-testid="terminal-account-pending" style={{ display: "flex", gap: 8, padding: "4px 8px" }}>
      <span>{t("term_acct_pending")}</span>
      <button type="button" disabled={phase === "switching" || working} onClick={onApply}>
        {phase === "switching" ? t("term_acct_switching") : working ? t("term_acct_after_work") : t("term_acct_apply")}
      </button>
    </div>
  );
}

/** The tab's notice (its shell ended, its start stalled or failed) with the restart. */
export function NoticeBar({ text, onRestart }: { text: string; onRestart: () => void }) {
  return (
    <div className="zk-term-notice" role="alert" data-testid="terminal-notice" style={{ color: "var(--error, #e27a80)", padding: "4px 8px", display: "flex", gap: 8 }}>
      <span>{text}</span>
      <button type="button" data-testid="terminal-restart" onClick={onRestart}>
        {t("terminal_restart")}
      </button>
    </div>
  );
}

/** A one-line status under the bars (a drop that failed, a file that did not open). */
export function StatusLine({ testId, text }: { testId: string; text: string }) {
  return (
    <div className="zk-term-notice" role="status" data-testid={testId} style={{ padding: "4px 8px" }}>
      {text}
    </div>
  );
}

/** Switches between the terminal and the conversation view. */
export function ViewBar({ showChat, onSwitch }: { showChat: boolean; onSwitch: (to: "terminal" | "chat") => void }) {
  return (
    <div className="zk-term-viewbar" style={{ display: "flex", justifyContent: "flex-end" }}>
      <button type="button" onClick={() => onSwitch(showChat ? "terminal" : "chat")}>
        {showChat ? t("cv_to_terminal") : t("cv_to_chat")}
      </button>
    </div>
  );
}
