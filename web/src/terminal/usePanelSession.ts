import { useEffect, type Dispatch, type SetStateAction } from "react";
import { invokeDesktop, invokeDesktopStrict, type OpenReply } from "@/bridge";
import { tabStore } from "@/tabs/store";
import { appendTail, base64ToBytes, outputBytes } from "./bytes";
import type { FoundPath } from "./filePaths";
import { dropFailedText, fitOnResize, saveDroppedFiles, watchHost } from "./hostEvents";
import { attachCursorBlink } from "./cursorBlink";
import { attachIme } from "./ime";
import { OutputAck } from "./outputAck";
import { OutputGate, type OutputEvent } from "./outputGate";
import type { PanelCore } from "./panelCore";
import type { PanelAutomationPort } from "./panelFeatures";
import { holdEarlyInput, installInput } from "./panelInput";
import { errorText, shellEndFromEvent, type ShellEnd } from "./panelText";
import type { TerminalParams } from "./panelTypes";
import { readPrefs } from "./prefs";
import { markOpening, rememberRestore } from "./restoreHandoff";
import { writeRestored } from "./restoreView";
import type { ShortcutAction } from "./shortcuts";
import { tabEvents } from "./tabEvents";
import { rememberedFolder } from "./tabMemory";
import { buildXterm, loadXterm, registerLinks } from "./xtermHost";

const STALL_MS = 8000;
const OUTPUT_TAIL_CHARS = 4000;

/** What the opening reports back into the panel's state. */
export interface SessionSetters {
  setStalled: (on: boolean) => void;
  setEnd: (end: ShellEnd | null) => void;
  setNotice: (text: string | null) => void;
  setReady: (ready: boolean) => void;
  setReadyAt: Dispatch<SetStateAction<number | null>>;
  setOscTitle: (title: string) => void;
  setBell: (on: boolean) => void;
  setDropFailed: (text: string | null) => void;
}

export interface SessionInput {
  desktop: boolean;
  panelId: string;
  tabId: string;
  /** Moves on each restart: the tab is opened again. */
  restartCount: number;
  params: TerminalParams;
  core: PanelCore;
  automation: PanelAutomationPort;
  openFound: (found: FoundPath) => Promise<void>;
  sendResize: (cols: number, rows: number) => void;
  runShortcut: (action: ShortcutAction) => void;
  set: SessionSetters;
}

/**
 * Opening: builds the view, subscribes to the tab's output and exit, opens
 * or re-attaches the tab, merges restored history, snapshot and live output
 * in order, then hands the tab to its automation and wires the input.
 */
export function usePanelSession(input: SessionInput): void {
  const { desktop, tabId, restartCount } = input;
  useEffect(() => {
    if (!desktop) return;
    const { panelId, params, core, automation, set } = input;
    let disposed = false;
    const cleanups: Array<() => void> = [];
    let outputSeen = false;
    let answered = false;
    const stallTimer = setTimeout(() => {
      if (!disposed && (!answered || !outputSeen)) set.setStalled(true);
    }, STALL_MS);
    cleanups.push(() => clearTimeout(stallTimer));

    const open = async () => {
      const modules = await loadXterm();
      if (disposed || !core.host.current) return;
      const { term, fit, search } = buildXterm(modules, core.host.current);
      const early = holdEarlyInput(term, core.host.current);
      cleanups.push(early.dispose);
      cleanups.push(attachIme(core.host.current, term));
      cleanups.push(attachCursorBlink(core.host.current, term));
      core.term = term;
      core.fit = fit;
      core.search = search;
      cleanups.push(() => {
        core.term = null;
        core.fit = null;
        core.search = null;
        term.dispose();
      });
      core.props.onView?.(term);
      cleanups.push(() => core.props.onView?.(null));
      cleanups.push(registerLinks(term, (found) => void input.openFound(found)));
      try {
        fit.fit();
      } catch {
        // A host without a size yet: the size observer fits later.
      }

      // The back end holds a tab's output back while the view is behind.
      const ack = new OutputAck((seq) => void invokeDesktop("term_ack", { id: tabId, seq }));
      cleanups.push(() => ack.stop());
      const writeOutput = (event: OutputEvent) => {
        const bytes = outputBytes(event.data);
        term.write(bytes, ack.written(event.seq, bytes.length));
        core.outputTail = appendTail(core.outputTail, bytes, OUTPUT_TAIL_CHARS);
        automation.output(core.outputTail);
      };
      const gate = new OutputGate(writeOutput);

      const unsubscribe = await tabEvents.subscribe(tabId, {
        output: (payload) => {
          if (disposed) return;
          if (!outputSeen) {
            outputSeen = true;
            set.setStalled(false);
          }
          gate.push(payload);
        },
        exit: (payload) => {
          if (disposed) return;
          clearTimeout(stallTimer);
          set.setStalled(false);
          const ended = shellEndFromEvent(payload.code);
          core.end = ended;
          set.setEnd(ended);
        },
      });
      if (disposed) {
        unsubscribe();
        return;
      }
      cleanups.push(unsubscribe);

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
      // A page that re-attaches to a running shell (after a reload, say) may
      // see no new output for a long time: the shell started long ago.
      if (!reply.created || reply.snapshot) {
        outputSeen = true;
        set.setStalled(false);
      }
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
      cleanups.push(
        installInput(term, {
          panelId,
          tabId,
          core,
          automation,
          setOscTitle: set.setOscTitle,
          setBell: set.setBell,
          runShortcut: input.runShortcut,
          early,
        }),
      );
      const host = core.host.current;
      if (host) {
        cleanups.push(watchHost(host, panelId, (files) => void attachFiles(files)));
        cleanups.push(
          fitOnResize(host, term, {
            fit: () => core.fit,
            disposed: () => disposed,
            sendResize: input.sendResize,
            created: reply.created,
          }),
        );
      }
      set.setReady(true);
      set.setReadyAt((prev) => prev ?? Date.now());
      if (core.props.active !== false) term.focus();
    };

    const attachFiles = async (files: File[]) => {
      const { quoted, failed } = await saveDroppedFiles(files);
      if (disposed) return;
      if (quoted.length > 0) core.term?.paste(`${quoted.join(" ")} `);
      set.setDropFailed(dropFailedText(failed));
      core.term?.focus();
    };

    open().catch((error) => {
      if (disposed) return;
      answered = true;
      clearTimeout(stallTimer);
      set.setNotice(errorText(error));
      for (const c of cleanups.splice(0).reverse()) c();
    });

    return () => {
      disposed = true;
      for (const c of cleanups.splice(0).reverse()) c();
      set.setReady(false);
    };
    // The tab is rebuilt only on a restart; parameter changes apply live.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop, tabId, restartCount]);
}
