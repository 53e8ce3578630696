"use client";

import { terminalTabId } from "@/tabs/ids";
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { useAnswerState } from "@/ui/sameAnswer";
import "@xterm/xterm/css/xterm.css";
import "./xtermLayers.css";
import { invokeDesktop, invokeDesktopStrict, isDesktopShell } from "@/bridge";
import { t, useI18n } from "@/i18n";
import { FileViewerDialog } from "@/files/FileViewerDialog";
import { tabStore } from "@/tabs/store";
import type { ForegroundAgent } from "@/tabs/types";
import { requireKnownAgent } from "./agentLifecycle";
import { textToBase64 } from "./bytes";
import { FindBar, useFind } from "./FindBar";
import { foregroundOf } from "./foreground";
import { AccountBar, LinkBar, NoticeBar, StatusLine, ViewBar } from "./PanelBars";
import { usePanelCore, useResize } from "./panelCore";
import { panelFeatures, type PanelAutomationPort } from "./panelFeatures";
import { runShortcut } from "./panelInput";
import { shellEndNotice, tabTitle, type ShellEnd } from "./panelText";
import type { TerminalPanelProps } from "./panelTypes";
import { readPrefs, THEMES, useTermPrefs } from "./prefs";
import { adjustAgentForScreen } from "./screen";
import { screenTextOf } from "./screenText";
import { rememberedFolder, rememberedTitle } from "./tabMemory";
import { useActivity } from "./useActivity";
import { useChatView } from "./useChatView";
import { useFileOpener } from "./useFileOpener";
import { usePanelSession } from "./usePanelSession";
import { useTabPresence } from "./useTabPresence";
import { useViewRenderer } from "./useViewRenderer";

export type { FileTarget, TerminalPanelProps, TerminalParams } from "./panelTypes";
export { screenTextOf } from "./screenText";

/*
 * The view of one terminal tab. The parts live beside it: the view and its
 * add-ons (xtermHost), opening and the output stream (usePanelSession),
 * input and keys (panelInput, shortcuts, ime), the host's drops, pastes and
 * size (hostEvents), the renderer (useViewRenderer), the tab store
 * (useTabPresence), activity and notifications (useActivity), the chat view
 * (useChatView), file links (useFileOpener), find (FindBar) and the bars
 * (PanelBars). Features reach it only through panelFeatures.
 */
export function TerminalPanel(props: TerminalPanelProps) {
  const { panelId, params = {}, active = true, visible = true, delegatedKind } = props;
  useI18n();
  const tabId = terminalTabId(panelId);
  const { ConversationView, JobsStrip } = panelFeatures();
  const prefs = useTermPrefs();
  const desktop = typeof window !== "undefined" && isDesktopShell();
  const core = usePanelCore(props);

  // Told again at every foreground poll: an unchanged value must not reach React.
  const [acctNotice, setAcctNotice] = useAnswerState<string | null>(null);
  const [switchPhase, setSwitchPhase] = useAnswerState<string | null>(null);
  const [restartCount, setRestartCount] = useState(0);
  const [ready, setReady] = useState(false);
  const [readyAt, setReadyAt] = useState<number | null>(null);
  const [end, setEnd] = useState<ShellEnd | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [stalled, setStalled] = useState(false);
  const [agent, setAgent] = useState<ForegroundAgent | null>(null);
  const [oscTitle, setOscTitle] = useState(() => rememberedTitle(panelId));
  const [bell, setBell] = useState(false);
  const [dropFailed, setDropFailed] = useState<string | null>(null);
  const find = useFind(core);
  const files = useFileOpener(panelId, core);
  const chat = useChatView(panelId, core, params, agent, prefs.defaultView);

  core.end = end;
  const { sendResize, refitAndResize } = useResize(panelId, tabId, core);

  const write = useCallback(
    async (text: string) => {
      await invokeDesktopStrict("term_write", { id: tabId, data: textToBase64(text) });
    },
    [tabId],
  );

  const probe = useCallback(async (): Promise<ForegroundAgent | null> => {
    if (!isDesktopShell()) throw new Error("desktop bridge unavailable");
    if (core.end) return null;
    const answer = requireKnownAgent(await foregroundOf(tabId));
    return answer ? adjustAgentForScreen(answer, screenTextOf(core.term, 48)) : null;
  }, [tabId, core]);

  const automationRef = useRef<PanelAutomationPort | null>(null);
  automationRef.current ??= panelFeatures().automation(
    {
      panelId,
      write,
      probe,
      screenText: (n) => screenTextOf(core.term, n),
      isVisible: () => core.props.visible !== false && core.props.active !== false,
      isReady: () => core.ready,
      restartTab: () => core.restart(),
      storeAccount: (configDir) => core.props.onParams?.({ claudeConfigDir: configDir }),
      notice: (key) => setAcctNotice(key),
      phase: (phase) => setSwitchPhase(phase),
      autoSwitchEnabled: () => readPrefs().autoSwitchAccount,
      clearOutput: () => {
        core.outputTail = "";
      },
      desktopNotify: (key) => {
        try {
          if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(t(key));
        } catch {
          // The notice in the tab says the same.
        }
      },
    },
    params.claudeConfigDir ?? null,
    (params.lastClaude as ForegroundAgent | undefined) ?? null,
  );
  const automation = automationRef.current;
  useEffect(() => automation.setChosenAccount(params.claudeConfigDir ?? null), [automation, params.claudeConfigDir]);

  usePanelSession({
    desktop,
    panelId,
    tabId,
    restartCount,
    params,
    core,
    automation,
    openFound: files.openFound,
    sendResize,
    runShortcut: (action) => runShortcut(core, action, () => find.setOpen(true), refitAndResize),
    set: { setStalled, setEnd, setNotice, setReady, setReadyAt, setOscTitle, setBell, setDropFailed },
  });
  useViewRenderer(core, prefs, ready, refitAndResize);

  core.ready = ready;
  const noticeText = notice ?? (end ? shellEndNotice(end) : stalled ? t("terminal_startup_stalled") : acctNotice ? t(acctNotice) : null);
  useTabPresence({
    desktop,
    panelId,
    core,
    automation,
    ready,
    end,
    delegatedKind,
    noticeText,
    probe,
    write,
    refitAndResize,
    onAgent: (next) => {
      setAgent(next);
      if (next?.kind === "claude" && typeof next.cwd === "string") core.lastClaudeCwd = next.cwd;
      chat.sawAgent(next);
    },
  });

  const title = tabTitle(params.customTitle, prefs.autoTitle, agent, oscTitle);
  useActivity({ panelId, core, title, agent, end, ready, readyAt, visible, noticeText });

  // Activation.
  useEffect(() => {
    if (!active || !ready) return;
    tabStore.announceActivation(panelId);
    core.term?.focus();
  }, [active, ready, panelId, core]);

  const restart = useCallback(() => {
    void invokeDesktop("term_close", { id: tabId });
    core.end = null;
    core.agent = null;
    setEnd(null);
    setNotice(null);
    setStalled(false);
    setReady(false);
    setAgent(null);
    tabStore.setExit(panelId, false, false);
    setRestartCount((n) => n + 1);
  }, [panelId, tabId, core]);
  core.restart = restart;

  if (!desktop) {
    return (
      <div className="zk-term-panel" data-testid="terminal-desktop-only">
        <p className="zk-muted">{t("terminal_desktop_only")}</p>
      </div>
    );
  }

  const { showChat } = chat;
  const hostStyle: CSSProperties = {
    flex: 1,
    minHeight: 0,
    position: "relative",
    opacity: ready ? 1 : 0.6,
    display: showChat ? "none" : "block",
    boxShadow: bell ? "inset 0 0 0 2px var(--accent, #7dd3fc)" : undefined,
    padding: 4,
    background: THEMES[prefs.colorTheme].background,
  };

  return (
    <div className="zk-term-panel" data-testid="terminal-panel" data-panel-id={panelId} data-ready={ready ? "1" : "0"} style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      {params.linkedClaudeTab ? <LinkBar linkedTab={params.linkedClaudeTab} codexLink={Boolean(params.codexLinkKind)} /> : null}
      {switchPhase ? <AccountBar phase={switchPhase} agent={agent} onApply={() => void automation.switchAccount(params.claudeConfigDir ?? null)} /> : null}
      {agent?.kind === "claude" && JobsStrip ? <JobsStrip panelId={panelId} agent={agent} visible={visible} /> : null}
      {noticeText ? <NoticeBar text={noticeText} onRestart={restart} /> : null}
      {dropFailed ? <StatusLine testId="terminal-drop-failed" text={dropFailed} /> : null}
      {files.viewerError ? <StatusLine testId="terminal-viewer-error" text={files.viewerError} /> : null}
      {chat.chatAvailable ? <ViewBar showChat={showChat} onSwitch={chat.switchView} /> : null}
      {find.open ? <FindBar find={find} /> : null}
      {chat.chatCreated && ConversationView ? (
        <div style={{ display: showChat ? "block" : "none", flex: 1, minHeight: 0 }}>
          <ConversationView
            panelId={panelId}
            tabId={tabId}
            agent={agent}
            active={showChat && active}
            visible={showChat && visible}
            cwd={core.lastClaudeCwd ?? rememberedFolder(panelId)}
            focusCounter={chat.focusCounter}
            openFile={(found) => void files.openFound(found)}
            onSwitchToTerminal={() => chat.switchView("terminal")}
          />
        </div>
      ) : null}
      {/* No right-click menu over a terminal: the web view would offer the
          editing items of the view's hidden input field, which do nothing
          a person expects there. */}
      <div ref={core.host} className="zk-term-host" data-testid="terminal-host" style={hostStyle} onContextMenu={(e) => e.preventDefault()} />
      {files.dialogTarget ? <FileViewerDialog target={files.dialogTarget} onClose={files.closeDialog} /> : null}
    </div>
  );
}
