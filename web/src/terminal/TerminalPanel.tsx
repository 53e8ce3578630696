"use client";

import { terminalTabId } from "@/tabs/ids";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import "@xterm/xterm/css/xterm.css";
import type { Terminal as XTerm } from "@xterm/xterm";
import { invokeDesktop, invokeDesktopStrict, isDesktopShell, listenDesktopStrict, type OpenReply, type Unsubscribe } from "@/bridge";
import { t, tf, useI18n } from "@/i18n";
import { FileViewerDialog } from "@/files/FileViewerDialog";
import { requireKnownAgent } from "./agentLifecycle";
import { appendTail, base64ToBytes, bytesToBase64, textToBase64 } from "./bytes";
import { filePathLinks, type FoundPath } from "./filePaths";
import { activityFor, NotifyTracker, type NotifyKind } from "./notifyTracker";
import { OutputAck } from "./outputAck";
import { OutputGate, type OutputEvent } from "./outputGate";
import {
  DROP_LIMIT_BYTES,
  dropName,
  folderFromOsc7,
  jobExitCode,
  pasteCarriesFiles,
  shellEndFromEvent,
  shellEndNotice,
  tabTitle,
  type ShellEnd,
} from "./panelText";
import { clampFontSize, FONT_SIZE_DEFAULT, FONT_STACKS, readPrefs, THEMES, useTermPrefs } from "./prefs";
import { tabStore } from "@/tabs/store";
import { DRAFT_WINDOW_MS, countDraft } from "@/tabs/drafts";
import { markOpening, rememberRestore } from "./restoreHandoff";
import { panelFeatures, type PanelAutomationPort } from "./panelFeatures";
import { attachIme } from "./ime";
import { adjustAgentForScreen, markGhostSuggestion, type ScreenCell } from "./screen";
import { quoteDropPath } from "./shellQuote";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { webLinks } from "./webLinks";
import { writeRestored } from "./restoreView";
import { rememberedTitle, storeTitle } from "./tabMemory";

/** Parameters the dock layout keeps for a terminal panel. */
export interface TerminalParams {
  attachId?: string;
  customTitle?: string;
  claudeConfigDir?: string;
  linkedClaudeTab?: string;
  codexLinkKind?: string;
  handoffTarget?: string;
  delegatedExitCode?: number;
  lastClaude?: { kind: string; sessionId: string; cwd: string; name?: string; flags?: string[] };
  startCwd?: string;
  view?: "terminal" | "chat";
}

/** A file to show, as the terminal found it in its output. */
export interface FileTarget {
  path: string;
  line?: number;
  column?: number;
}

export interface TerminalPanelProps {
  panelId: string;
  params?: TerminalParams;
  /** The dock panel is the active one. */
  active?: boolean;
  /** The dock panel is on screen. */
  visible?: boolean;
  /** A delegated job runs in this tab (its agent kind). */
  delegatedKind?: string;
  onTitle?: (title: string) => void;
  onParams?: (patch: Partial<TerminalParams>) => void;
  /** Told about the panel's terminal view when it is built and (null) when it goes. */
  onView?: (view: XTerm | null) => void;
  /** Opens a file in the dock's viewer panel; without it the panel shows its own viewer dialog. */
  openFileInDock?: (target: FileTarget, baseFolder: string | null) => Promise<void>;
}

const STALL_MS = 8000;
const POLL_MS = 3000;
const NOTIFY_FLUSH_MS = 30000;
const SETTLING_MS = 20000;
const OUTPUT_TAIL_CHARS = 4000;
const isMac = () => typeof navigator !== "undefined" && /^mac/i.test(navigator.platform || "");
const cwdKey = (panelId: string) => `zeb_term_cwd:${panelId}`;

function rememberedFolder(panelId: string): string | null {
  try {
    return window.localStorage.getItem(cwdKey(panelId)) || null;
  } catch {
    return null;
  }
}

function storeFolder(panelId: string, folder: string): void {
  try {
    window.localStorage.setItem(cwdKey(panelId), folder);
  } catch {
    // Only the next open's starting folder is lost.
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function readFileBase64(file: File): Promise<string> {
  return file.arrayBuffer().then((buffer) => bytesToBase64(new Uint8Array(buffer)));
}

/** The cell reader the ghost-suggestion marker needs, over one buffer line. */
function cellReader(term: XTerm, y: number): (x: number) => ScreenCell | undefined {
  const line = term.buffer.active.getLine(y);
  return (x) => {
    const cell = line?.getCell(x);
    if (!line || !cell || x >= line.length) return undefined;
    return {
      chars: cell.getChars(),
      dim: cell.isDim() !== 0,
      fgMode: cell.isFgRGB() ? "rgb" : cell.isFgPalette() ? "palette" : "default",
      color: cell.getFgColor(),
    };
  };
}

/** The last n rows of the active buffer, trailing blanks removed; "" on any failure. */
export function screenTextOf(term: XTerm | null, n = 60): string {
  if (!term) return "";
  try {
    const count = Math.min(400, Math.max(1, Math.floor(n)));
    const buffer = term.buffer.active;
    const end = buffer.length;
    const rows: string[] = [];
    for (let y = Math.max(0, end - count); y < end; y += 1) {
      const text = (buffer.getLine(y)?.translateToString(true) ?? "").replace(/\s+$/, "");
      rows.push(markGhostSuggestion(text, cellReader(term, y)));
    }
    return rows.join("\n");
  } catch {
    return "";
  }
}

export function TerminalPanel(props: TerminalPanelProps) {
  const { panelId, params = {}, active = true, visible = true, delegatedKind } = props;
  useI18n();
  const tabId = terminalTabId(panelId);
  const { ConversationView, JobsStrip } = panelFeatures();
  const prefs = useTermPrefs();
  const desktop = typeof window !== "undefined" && isDesktopShell();

  const hostRef = useRef<HTMLDivElement | null>(null);
  const termRef = useRef<XTerm | null>(null);
  const fitRef = useRef<{ fit(): void } | null>(null);
  const searchRef = useRef<{ findNext(s: string): boolean; findPrevious(s: string): boolean; clearDecorations(): void } | null>(null);
  const endRef = useRef<ShellEnd | null>(null);
  const agentRef = useRef<ForegroundAgent | null>(null);
  const draftRef = useRef({ length: 0, at: 0 });
  const outputTailRef = useRef("");
  const lastClaudeCwdRef = useRef<string | null>(params.lastClaude?.cwd ?? null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const restartRef = useRef<() => void>(() => {});
  const [acctNotice, setAcctNotice] = useState<string | null>(null);
  const [switchPhase, setSwitchPhase] = useState<string | null>(null);
  const readyRef = useRef(false);

  const [restartCount, setRestartCount] = useState(0);
  const [ready, setReady] = useState(false);
  const [readyAt, setReadyAt] = useState<number | null>(null);
  const [end, setEnd] = useState<ShellEnd | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [stalled, setStalled] = useState(false);
  const [agent, setAgent] = useState<ForegroundAgent | null>(null);
  const [oscTitle, setOscTitle] = useState(() => rememberedTitle(panelId));
  const [findOpen, setFindOpen] = useState(false);
  const [findText, setFindText] = useState("");
  const [bell, setBell] = useState(false);
  const [dropFailed, setDropFailed] = useState<string | null>(null);
  const [viewerError, setViewerError] = useState<string | null>(null);
  const [dialogTarget, setDialogTarget] = useState<(FileTarget & { revision: number }) | null>(null);
  const [viewChoice, setViewChoice] = useState<"terminal" | "chat" | null>(null);
  const [chatCreated, setChatCreated] = useState(false);
  const [seenChatAgent, setSeenChatAgent] = useState(false);
  const [focusCounter, setFocusCounter] = useState(0);

  endRef.current = end;

  const sendResize = useCallback(
    (cols: number, rows: number) => {
      if (tabStore.isSizeHeld(panelId)) return;
      void invokeDesktop("term_resize", { id: tabId, cols, rows });
    },
    [panelId, tabId],
  );

  const write = useCallback(
    async (text: string) => {
      await invokeDesktopStrict("term_write", { id: tabId, data: textToBase64(text) });
    },
    [tabId],
  );

  const probe = useCallback(async (): Promise<ForegroundAgent | null> => {
    if (!isDesktopShell()) throw new Error("desktop bridge unavailable");
    if (endRef.current) return null;
    const answer = requireKnownAgent(await invokeDesktopStrict("term_foreground", { id: tabId }));
    return answer ? adjustAgentForScreen(answer, screenTextOf(termRef.current, 48)) : null;
  }, [tabId]);

  const automationRef = useRef<PanelAutomationPort | null>(null);
  automationRef.current ??= panelFeatures().automation(
    {
      panelId,
      write,
      probe,
      screenText: (n) => screenTextOf(termRef.current, n),
      isVisible: () => propsRef.current.visible !== false && propsRef.current.active !== false,
      isReady: () => readyRef.current,
      restartTab: () => restartRef.current(),
      storeAccount: (configDir) => propsRef.current.onParams?.({ claudeConfigDir: configDir }),
      notice: (key) => setAcctNotice(key),
      phase: (phase) => setSwitchPhase(phase),
      autoSwitchEnabled: () => readPrefs().autoSwitchAccount,
      clearOutput: () => {
        outputTailRef.current = "";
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

  const openFound = useCallback(
    async (found: FoundPath) => {
      const current = agentRef.current;
      const base = current && current.kind !== "claude" ? rememberedFolder(panelId) : (lastClaudeCwdRef.current ?? rememberedFolder(panelId));
      const target: FileTarget = { path: found.path, line: found.line, column: found.column };
      setViewerError(null);
      try {
        const dock = propsRef.current.openFileInDock;
        if (dock) {
          await dock(target, base);
          return;
        }
        const stat = await invokeDesktopStrict("file_preview_stat", { path: found.path, cwd: base });
        if (!stat) throw new Error(t("viewer_desktop_only"));
        setDialogTarget({ path: stat.path, line: found.line, column: found.column, revision: Date.now() });
      } catch (error) {
        setViewerError(`${t("viewer_open_failed")}: ${errorText(error)}`);
      }
    },
    [panelId],
  );

  // Opening: build the view, subscribe, open or re-attach the tab, merge the output.
  useEffect(() => {
    if (!desktop) return;
    let disposed = false;
    const cleanups: Array<() => void> = [];
    let outputSeen = false;
    let answered = false;
    const stallTimer = setTimeout(() => {
      if (!disposed && (!answered || !outputSeen)) setStalled(true);
    }, STALL_MS);
    cleanups.push(() => clearTimeout(stallTimer));

    const open = async () => {
      const [{ Terminal }, { FitAddon }, { SearchAddon }] = await Promise.all([
        import("@xterm/xterm"),
        import("@xterm/addon-fit"),
        import("@xterm/addon-search"),
      ]);
      if (disposed || !hostRef.current) return;
      const p = readPrefs();
      // xterm's DOM renderer draws every panel: against its WebGL renderer on
      // software GL a typed key's echo reached the screen in half the time or
      // less, and no panel holds a canvas or a GL context.
      const term = new Terminal({
        fontSize: clampFontSize(p.fontSize),
        fontFamily: FONT_STACKS[p.font],
        cursorBlink: p.cursorBlink,
        theme: THEMES[p.colorTheme],
        scrollback: 10000,
        allowProposedApi: true,
        macOptionIsMeta: isMac(),
        minimumContrastRatio: 3,
        lineHeight: 1.15,
        linkHandler: {
          activate: (_event, uri) => void invokeDesktop("term_open_link", { url: uri }),
        },
      });
      const fit = new FitAddon();
      const search = new SearchAddon();
      term.loadAddon(fit);
      term.loadAddon(search);
      term.open(hostRef.current);
      cleanups.push(attachIme(hostRef.current, term));
      termRef.current = term;
      fitRef.current = fit;
      searchRef.current = search;
      cleanups.push(() => {
        termRef.current = null;
        fitRef.current = null;
        searchRef.current = null;
        term.dispose();
      });
      propsRef.current.onView?.(term);
      cleanups.push(() => propsRef.current.onView?.(null));

      const linkTerm = term as unknown as Parameters<typeof webLinks>[0];
      const webProvider = term.registerLinkProvider({
        provideLinks: (row, callback) => {
          const links = webLinks(linkTerm, row, (url) => void invokeDesktop("term_open_link", { url }));
          callback(links.length > 0 ? links : undefined);
        },
      });
      const pathProvider = term.registerLinkProvider({
        provideLinks: (row, callback) => {
          const links = filePathLinks(linkTerm, row, (found) => void openFound(found));
          callback(links.length > 0 ? links : undefined);
        },
      });
      cleanups.push(() => {
        webProvider.dispose();
        pathProvider.dispose();
      });
      try {
        fit.fit();
      } catch {
        // A host without a size yet: the size observer fits later.
      }

      // The back end holds a tab's output back while the view is behind.
      const ack = new OutputAck((seq) => void invokeDesktop("term_ack", { id: tabId, seq }));
      cleanups.push(() => ack.stop());
      const writeOutput = (event: OutputEvent) => {
        const bytes = base64ToBytes(event.data);
        term.write(bytes, ack.written(event.seq, bytes.length));
        outputTailRef.current = appendTail(outputTailRef.current, bytes, OUTPUT_TAIL_CHARS);
        automation.output(outputTailRef.current);
      };
      const gate = new OutputGate(writeOutput);

      const unlisten: Unsubscribe[] = [];
      cleanups.push(() => unlisten.forEach((u) => u()));
      unlisten.push(
        await listenDesktopStrict("term-output", (payload) => {
          if (disposed || payload?.id !== tabId) return;
          if (!outputSeen) {
            outputSeen = true;
            setStalled(false);
          }
          gate.push(payload);
        }),
      );
      unlisten.push(
        await listenDesktopStrict("term-exit", (payload) => {
          if (disposed || payload?.id !== tabId) return;
          clearTimeout(stallTimer);
          setStalled(false);
          const ended = shellEndFromEvent(payload.code);
          endRef.current = ended;
          setEnd(ended);
        }),
      );
      if (disposed) return;

      const prefsNow = readPrefs();
      const overrides = automation.openOverrides();
      const cwd = overrides.cwd || params.startCwd || rememberedFolder(panelId) || prefsNow.startDir || null;
      markOpening(tabId, true);
      let reply: OpenReply | null;
      try {
        reply = await invokeDesktopStrict("term_open", {
          id: tabId,
          cwd,
          restore: prefsNow.restoreSessions,
          claudeConfigDir: overrides.claudeConfigDir ?? params.claudeConfigDir ?? null,
          cols: term.cols,
          rows: term.rows,
        });
      } finally {
        markOpening(tabId, false);
      }
      answered = true;
      if (disposed || !reply) return;

      if (prefsNow.restoreSessions && reply.created && !params.attachId && reply.restored) {
        await writeRestored(term, base64ToBytes(reply.restored));
        if (disposed) return;
      }
      if (reply.snapshot) term.write(base64ToBytes(reply.snapshot));
      gate.release(reply.seq);

      if (prefsNow.restoreSessions && !params.attachId && reply.created) {
        rememberRestore(tabId, { resume: reply.resume ?? null, restored: Boolean(reply.restored) });
      }
      const aborter = new AbortController();
      cleanups.push(() => aborter.abort());
      void automation
        .start({
          tabId,
          created: reply.created,
          restoring: prefsNow.restoreSessions,
          attachId: params.attachId,
          reply,
          replyAccount: reply.claudeConfigDir ?? null,
          signal: aborter.signal,
          takeLaunch: () => tabStore.takeLaunchCommand(panelId),
          sessionName: params.customTitle ?? null,
          codexHandoff: Boolean(params.codexLinkKind),
        })
        .catch(() => {});
      installInput(term, reply.created);
      setReady(true);
      setReadyAt((prev) => prev ?? Date.now());
      if (propsRef.current.active !== false) term.focus();
    };

    const installInput = (term: XTerm, created: boolean) => {
      const send = (data: string) => {
        draftRef.current = { length: countDraft(draftRef.current.length, data), at: Date.now() };
        tabStore.recordUserInput();
        automation.input(data);
        void invokeDesktop("term_write", { id: tabId, data: textToBase64(data) });
      };
      const sendBinary = (data: string) => {
        const bytes = new Uint8Array(data.length);
        for (let i = 0; i < data.length; i += 1) bytes[i] = data.charCodeAt(i) & 0xff;
        void invokeDesktop("term_write", { id: tabId, data: bytesToBase64(bytes) });
      };
      const subs = [
        term.onData(send),
        term.onBinary(sendBinary),
        term.onTitleChange((title) => {
          setOscTitle(title);
          storeTitle(panelId, title);
        }),
        term.onBell(() => {
          setBell(true);
          setTimeout(() => setBell(false), 220);
        }),
        term.parser.registerOscHandler(7, (data) => {
          const folder = folderFromOsc7(data);
          if (folder) storeFolder(panelId, folder);
          return false;
        }),
        term.parser.registerOscHandler(9002, (data) => {
          const code = jobExitCode(data);
          if (code === null || !propsRef.current.delegatedKind) return false;
          tabStore.setDelegatedExit(panelId, code);
          propsRef.current.onParams?.({ delegatedExitCode: code });
          return true;
        }),
      ];
      cleanups.push(() => subs.forEach((s) => s.dispose()));

      term.attachCustomKeyEventHandler((event) => {
        if (event.type !== "keydown") return true;
        // The workspace's keys pass through to it: the view would take some
        // of them for control characters (Ctrl+Shift+2 is Ctrl+@, a NUL).
        if (panelFeatures().isWorkspaceKey(event)) return false;
        const action = shortcutOf(event);
        if (!action) return true;
        event.preventDefault();
        runShortcut(action);
        return false;
      });

      const host = hostRef.current;
      if (host) {
        const onDragOver = (e: DragEvent) => {
          if (!e.dataTransfer || ![...e.dataTransfer.types].includes("Files")) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
        };
        const onDrop = (e: DragEvent) => {
          const files = e.dataTransfer ? [...e.dataTransfer.files] : [];
          if (files.length === 0) return;
          e.preventDefault();
          void attachFiles(files);
        };
        const onPaste = (e: ClipboardEvent) => {
          const data = e.clipboardData;
          if (!data) return;
          const files = [...data.files];
          if (!pasteCarriesFiles(files, data.getData("text/plain"))) return;
          e.preventDefault();
          e.stopPropagation();
          void attachFiles(files);
        };
        const onPointer = () => tabStore.announceActivation(panelId);
        host.addEventListener("dragover", onDragOver);
        host.addEventListener("drop", onDrop);
        host.addEventListener("paste", onPaste, true);
        host.addEventListener("pointerdown", onPointer);
        host.addEventListener("focusin", onPointer);
        cleanups.push(() => {
          host.removeEventListener("dragover", onDragOver);
          host.removeEventListener("drop", onDrop);
          host.removeEventListener("paste", onPaste, true);
          host.removeEventListener("pointerdown", onPointer);
          host.removeEventListener("focusin", onPointer);
        });

        let frame = 0;
        let firstFit = true;
        const observer = new ResizeObserver(() => {
          if (frame) return;
          frame = requestAnimationFrame(() => {
            frame = 0;
            const fit = fitRef.current;
            if (!fit || disposed) return;
            try {
              fit.fit();
            } catch {
              return;
            }
            const box = host.getBoundingClientRect();
            if (firstFit && !created && box.width > 0 && box.height > 0 && term.cols >= 3) {
              // A re-attached program redraws only when its size changes.
              firstFit = false;
              sendResize(term.cols - 1, term.rows);
              const nudge = setTimeout(() => !disposed && sendResize(term.cols, term.rows), 600);
              cleanups.push(() => clearTimeout(nudge));
              return;
            }
            firstFit = false;
            sendResize(term.cols, term.rows);
          });
        });
        observer.observe(host);
        cleanups.push(() => {
          observer.disconnect();
          if (frame) cancelAnimationFrame(frame);
        });
      }
    };

    const attachFiles = async (files: File[]) => {
      const quoted: string[] = [];
      const failed: string[] = [];
      for (const file of files) {
        const name = dropName(file);
        if (file.size > DROP_LIMIT_BYTES) {
          failed.push(name);
          continue;
        }
        try {
          const data = await readFileBase64(file);
          const saved = await invokeDesktopStrict("term_save_drop", { name, data });
          if (typeof saved !== "string") throw new Error("no path");
          quoted.push(quoteDropPath(saved));
        } catch {
          failed.push(name);
        }
      }
      if (disposed) return;
      if (quoted.length > 0) termRef.current?.paste(`${quoted.join(" ")} `);
      setDropFailed(failed.length > 0 ? tf("term_drop_failed", { names: failed.join(", ") }) : null);
      termRef.current?.focus();
    };

    open().catch((error) => {
      if (disposed) return;
      answered = true;
      clearTimeout(stallTimer);
      setNotice(errorText(error));
      for (const c of cleanups.splice(0).reverse()) c();
    });

    return () => {
      disposed = true;
      for (const c of cleanups.splice(0).reverse()) c();
      setReady(false);
    };
    // The tab is rebuilt only on a restart; parameter changes apply live.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop, tabId, restartCount]);

  const shortcutOf = (event: KeyboardEvent): "find" | "clear" | "up" | "down" | "reset" | null => {
    if (isMac()) {
      if (!event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return null;
      const k = event.key.toLowerCase();
      if (k === "f") return "find";
      if (k === "k") return "clear";
      if (k === "=" || k === "+") return "up";
      if (k === "-" || k === "_") return "down";
      if (k === "0") return "reset";
      return null;
    }
    // Plain Ctrl keys belong to the shell: the terminal's own shortcuts are Ctrl+Shift.
    if (!event.ctrlKey || !event.shiftKey || event.altKey || event.metaKey) return null;
    switch (event.code) {
      case "KeyF":
        return "find";
      case "KeyL":
        return "clear";
      case "Equal":
      case "NumpadAdd":
        return "up";
      case "Minus":
      case "NumpadSubtract":
        return "down";
      case "Digit0":
      case "Numpad0":
        return "reset";
      default:
        return null;
    }
  };

  const runShortcut = (action: "find" | "clear" | "up" | "down" | "reset") => {
    if (action === "find") setFindOpen(true);
    else if (action === "clear") termRef.current?.clear();
    else {
      const term = termRef.current;
      if (!term) return;
      const current = clampFontSize(term.options.fontSize);
      const next = action === "reset" ? FONT_SIZE_DEFAULT : clampFontSize(current + (action === "up" ? 1 : -1));
      applyFontSize(next);
    }
  };

  const refitAndResize = useCallback(() => {
    const term = termRef.current;
    const fit = fitRef.current;
    if (!term || !fit) return;
    try {
      fit.fit();
    } catch {
      return;
    }
    sendResize(term.cols, term.rows);
  }, [sendResize]);

  const applyFontSize = (size: number) => {
    const term = termRef.current;
    if (!term) return;
    term.options.fontSize = size;
    refitAndResize();
  };

  // Preferences apply to a live view.
  useEffect(() => {
    const term = termRef.current;
    if (!term || !ready) return;
    term.options.fontSize = clampFontSize(prefs.fontSize);
    term.options.fontFamily = FONT_STACKS[prefs.font];
    term.options.cursorBlink = prefs.cursorBlink;
    term.options.theme = THEMES[prefs.colorTheme];
    refitAndResize();
  }, [prefs.fontSize, prefs.font, prefs.cursorBlink, prefs.colorTheme, ready, refitAndResize]);

  // Foreground polling.
  useEffect(() => {
    if (!desktop || !ready || end) return;
    let alive = true;
    const query = async () => {
      if (document.visibilityState === "hidden") return;
      try {
        const next = await probe();
        if (!alive) return;
        if (JSON.stringify(next) !== JSON.stringify(agentRef.current)) {
          agentRef.current = next;
          setAgent(next);
          if (next?.kind === "claude" && typeof next.cwd === "string") lastClaudeCwdRef.current = next.cwd;
          if (next && (next.kind === "claude" || next.kind === "codex")) setSeenChatAgent(true);
          tabStore.setAgent(panelId, next);
        }
        automation.agent(next);
      } catch {
        // The next poll retries.
      }
    };
    void query();
    const timer = setInterval(() => void query(), POLL_MS);
    const onVisibility = () => void query();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      alive = false;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [desktop, ready, end, probe, panelId, automation]);

  // The registry handle exists while the panel is ready.
  useEffect(() => {
    if (!ready) return;
    const handle: TabHandle = {
      panelId,
      agent: agentRef.current,
      focus: () => termRef.current?.focus(),
      refit: () => {
        if (!termRef.current) throw new Error(t("terminal_not_ready"));
        refitAndResize();
      },
      screenText: (n = 60) => screenTextOf(termRef.current, n),
      probe,
      write: (text) => void write(text).catch(() => {}),
      writeAsync: write,
      userDraft: () => draftRef.current.length > 0 && Date.now() - draftRef.current.at < DRAFT_WINDOW_MS,
      draftLength: () => draftRef.current.length,
      // Text typed on the user's behalf that stays theirs to send (it counts as their draft).
      typeDraft: (text: string) => {
        draftRef.current = { length: countDraft(draftRef.current.length, text), at: Date.now() };
        return write(text);
      },
      releaseDraft: () => {
        const length = draftRef.current.length;
        draftRef.current = { length: 0, at: draftRef.current.at };
        return length;
      },
      restoreDraft: (length: number) => {
        draftRef.current = { length: Math.max(0, Math.floor(length)), at: Date.now() };
      },
      switchAccount: (target: string | null) => automation.switchAccount(target),
      applyModelSettings: () => automation.applyModelSettings(),
    };
    if (delegatedKind) handle.delegated = { kind: delegatedKind, state: "unknown" };
    const unregister = tabStore.register(handle);
    const unregisterApply = panelFeatures().registerModelSettings(panelId, () => automation.applyModelSettings());
    return () => {
      unregisterApply();
      unregister();
    };
  }, [ready, panelId, probe, write, refitAndResize, delegatedKind, automation]);

  // Exit state in the registry and the notice.
  useEffect(() => {
    if (!end) return;
    tabStore.setExit(panelId, true, end.kind === "stopped" || end.code !== 0);
    if (end.kind === "exited" && delegatedKind) tabStore.setDelegatedExit(panelId, end.code);
  }, [end, panelId, delegatedKind]);

  readyRef.current = ready;
  const noticeText = notice ?? (end ? shellEndNotice(end) : stalled ? t("terminal_startup_stalled") : acctNotice ? t(acctNotice) : null);
  useEffect(() => {
    tabStore.setNotice(panelId, noticeText);
  }, [panelId, noticeText]);

  // Activity and notifications.
  const title = tabTitle(params.customTitle, prefs.autoTitle, agent, oscTitle);
  const titleRef = useRef(title);
  titleRef.current = title;
  useEffect(() => {
    propsRef.current.onTitle?.(title);
  }, [title]);

  const tracker = useMemo(
    () =>
      new NotifyTracker((kind: NotifyKind, forced: boolean) => {
        const panelVisible = propsRef.current.visible !== false && document.visibilityState !== "hidden";
        if (!forced && document.hasFocus() && panelVisible) return;
        void invokeDesktopStrict("phone_push", { panelId, title: titleRef.current, kind }).catch(() => {});
        if (kind === "waiting" && !document.hasFocus()) showDesktopNotification(titleRef.current);
      }),
    [panelId],
  );

  const activity = useMemo(() => activityFor(agent, end !== null), [agent, end]);
  useEffect(() => {
    if (!ready && readyAt === null) return;
    const settling = readyAt !== null && Date.now() - readyAt < SETTLING_MS;
    tabStore.setActivity(panelId, activity.state, activity.detail, { settling });
    const focused = document.hasFocus() && visible && document.visibilityState !== "hidden";
    tracker.feed(activity.state, false, focused, Date.now());
  }, [activity, ready, readyAt, panelId, tracker, visible, noticeText, title]);

  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === "hidden") return;
      tracker.flush(Date.now(), tabStore.lastUserInputAt());
    }, NOTIFY_FLUSH_MS);
    return () => clearInterval(timer);
  }, [tracker]);

  // Activation.
  useEffect(() => {
    if (!active || !ready) return;
    tabStore.announceActivation(panelId);
    termRef.current?.focus();
  }, [active, ready, panelId]);

  const restart = useCallback(() => {
    void invokeDesktop("term_close", { id: tabId });
    endRef.current = null;
    agentRef.current = null;
    setEnd(null);
    setNotice(null);
    setStalled(false);
    setReady(false);
    setAgent(null);
    tabStore.setExit(panelId, false, false);
    setRestartCount((n) => n + 1);
  }, [panelId, tabId]);
  restartRef.current = restart;

  // Chat view.
  const chatAvailable = seenChatAgent || Boolean(params.lastClaude) || agent?.kind === "claude" || agent?.kind === "codex";
  const wanted = viewChoice ?? params.view ?? prefs.defaultView;
  const showChat = wanted === "chat" && chatAvailable;
  useEffect(() => setViewChoice(null), [params.view]);
  useEffect(() => {
    if (showChat) setChatCreated(true);
  }, [showChat]);
  const switchView = useCallback(
    (to: "terminal" | "chat") => {
      setViewChoice(to);
      propsRef.current.onParams?.({ view: to });
      if (to === "terminal") setTimeout(() => termRef.current?.focus(), 0);
      else setFocusCounter((n) => n + 1);
    },
    [],
  );
  useEffect(() => {
    const onToggle = (e: Event) => {
      if ((e as CustomEvent).detail !== panelId) return;
      switchView(showChat ? "terminal" : "chat");
    };
    window.addEventListener("zeb-view-toggle", onToggle);
    return () => window.removeEventListener("zeb-view-toggle", onToggle);
  }, [panelId, showChat, switchView]);

  if (!desktop) {
    return (
      <div className="zk-term-panel" data-testid="terminal-desktop-only">
        <p className="zk-muted">{t("terminal_desktop_only")}</p>
      </div>
    );
  }

  const runFind = (backward: boolean) => {
    const search = searchRef.current;
    if (!search || findText === "") return;
    if (backward) search.findPrevious(findText);
    else search.findNext(findText);
  };

  const closeFind = () => {
    setFindOpen(false);
    searchRef.current?.clearDecorations();
    termRef.current?.focus();
  };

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
      {params.linkedClaudeTab ? (
        <div className="zk-term-linkbar">
          <span>{params.codexLinkKind ? t("term_link_context") : t("term_company_worker")}</span>
          <button
            type="button"
            onClick={() => window.dispatchEvent(new CustomEvent("zeb-focus-tab", { detail: params.linkedClaudeTab }))}
          >
            {t("term_origin_tab")}
          </button>
        </div>
      ) : null}
      {switchPhase ? (
        <div className="zk-term-acctbar" data-testid="terminal-account-pending" style={{ display: "flex", gap: 8, padding: "4px 8px" }}>
          <span>{t("term_acct_pending")}</span>
          <button
            type="button"
            disabled={switchPhase === "switching" || agent?.status === "busy" || agent?.status === "waiting"}
            onClick={() => void automation.switchAccount(params.claudeConfigDir ?? null)}
          >
            {switchPhase === "switching" ? t("term_acct_switching") : agent?.status === "busy" || agent?.status === "waiting" ? t("term_acct_after_work") : t("term_acct_apply")}
          </button>
        </div>
      ) : null}
      {agent?.kind === "claude" && JobsStrip ? <JobsStrip panelId={panelId} agent={agent} visible={visible} /> : null}
      {noticeText ? (
        <div className="zk-term-notice" role="alert" data-testid="terminal-notice" style={{ color: "var(--error, #e27a80)", padding: "4px 8px", display: "flex", gap: 8 }}>
          <span>{noticeText}</span>
          <button type="button" data-testid="terminal-restart" onClick={restart}>
            {t("terminal_restart")}
          </button>
        </div>
      ) : null}
      {dropFailed ? (
        <div className="zk-term-notice" role="status" data-testid="terminal-drop-failed" style={{ padding: "4px 8px" }}>
          {dropFailed}
        </div>
      ) : null}
      {viewerError ? (
        <div className="zk-term-notice" role="status" data-testid="terminal-viewer-error" style={{ padding: "4px 8px" }}>
          {viewerError}
        </div>
      ) : null}
      {chatAvailable ? (
        <div className="zk-term-viewbar" style={{ display: "flex", justifyContent: "flex-end" }}>
          <button type="button" onClick={() => switchView(showChat ? "terminal" : "chat")}>
            {showChat ? t("cv_to_terminal") : t("cv_to_chat")}
          </button>
        </div>
      ) : null}
      {findOpen ? (
        <div className="zk-term-find" style={{ display: "flex", gap: 4, padding: 4 }}>
          <input
            autoFocus
            data-testid="terminal-find-input"
            placeholder={t("terminal_find_placeholder")}
            value={findText}
            onChange={(e) => setFindText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                runFind(e.shiftKey);
              } else if (e.key === "Escape") {
                e.preventDefault();
                closeFind();
              }
            }}
          />
          <button type="button" aria-label={t("terminal_find_previous")} onClick={() => runFind(true)}>
            ↑
          </button>
          <button type="button" aria-label={t("terminal_find_next")} onClick={() => runFind(false)}>
            ↓
          </button>
          <button type="button" aria-label={t("terminal_find_close")} onClick={closeFind}>
            ×
          </button>
        </div>
      ) : null}
      {chatCreated && ConversationView ? (
        <div style={{ display: showChat ? "block" : "none", flex: 1, minHeight: 0 }}>
          <ConversationView
            panelId={panelId}
            tabId={tabId}
            agent={agent}
            active={showChat && active}
            visible={showChat && visible}
            cwd={lastClaudeCwdRef.current ?? rememberedFolder(panelId)}
            focusCounter={focusCounter}
            openFile={(found) => void openFound(found)}
            onSwitchToTerminal={() => switchView("terminal")}
          />
        </div>
      ) : null}
      {/* No right-click menu over a terminal: the web view would offer the
          editing items of the view's hidden input field, which do nothing
          a person expects there. */}
      <div
        ref={hostRef}
        className="zk-term-host"
        data-testid="terminal-host"
        style={hostStyle}
        onContextMenu={(e) => e.preventDefault()}
      />
      {dialogTarget ? <FileViewerDialog target={dialogTarget} onClose={() => setDialogTarget(null)} /> : null}
    </div>
  );
}

function showDesktopNotification(title: string): void {
  if (typeof Notification === "undefined") return;
  const show = () => {
    try {
      new Notification(title, { body: t("tab_waiting") });
    } catch {
      // Notifications are a courtesy.
    }
  };
  if (Notification.permission === "granted") show();
  else if (Notification.permission !== "denied") void Notification.requestPermission().then((p) => p === "granted" && show());
}
