import type { Terminal as XTerm } from "@xterm/xterm";
import { invokeDesktop } from "@/bridge";
import { countDraft } from "@/tabs/drafts";
import { tabStore } from "@/tabs/store";
import { bytesToBase64, textToBase64 } from "./bytes";
import type { PanelCore } from "./panelCore";
import { panelFeatures, type PanelAutomationPort } from "./panelFeatures";
import { folderFromOsc7, jobExitCode } from "./panelText";
import { shortcutOf, steppedFontSize, type ShortcutAction } from "./shortcuts";
import { storeFolder, storeTitle } from "./tabMemory";

export interface InputContext {
  panelId: string;
  tabId: string;
  core: PanelCore;
  automation: PanelAutomationPort;
  setOscTitle: (title: string) => void;
  setBell: (on: boolean) => void;
  runShortcut: (action: ShortcutAction) => void;
  /** What was typed while the shell was still starting: sent first, in order. */
  early?: EarlyInput;
}

/** Keys typed into a view before its shell runs, kept until it does. */
export interface EarlyInput {
  /** Stops keeping and gives what was kept, oldest first. */
  take(): Array<{ data: string; binary: boolean }>;
  dispose(): void;
}

/**
 * Keeps what a person types into a view from the moment it shows until its
 * shell is open: on a busy machine the shell may take seconds to start, and
 * keys typed meanwhile would be lost. Only data the view sends while a key,
 * paste or input event is being handled is kept; the view's own answers to
 * queries in the output it is shown (a restored screen) are not typing.
 */
export function holdEarlyInput(term: XTerm, host: HTMLElement): EarlyInput {
  const held: Array<{ data: string; binary: boolean }> = [];
  let typing = false;
  let clear: ReturnType<typeof setTimeout> | null = null;
  const mark = () => {
    typing = true;
    if (clear !== null) clearTimeout(clear);
    clear = setTimeout(() => {
      typing = false;
      clear = null;
    }, 0);
  };
  const kinds = ["keydown", "keypress", "input", "paste", "compositionend"] as const;
  kinds.forEach((k) => host.addEventListener(k, mark, true));
  const keep = (binary: boolean) => (data: string) => {
    if (typing) held.push({ data, binary });
  };
  const subs = [term.onData(keep(false)), term.onBinary(keep(true))];
  const stop = () => {
    kinds.forEach((k) => host.removeEventListener(k, mark, true));
    if (clear !== null) clearTimeout(clear);
    subs.splice(0).forEach((s) => s.dispose());
  };
  return {
    take() {
      stop();
      return held.splice(0);
    },
    dispose() {
      stop();
      held.length = 0;
    },
  };
}

export function installInput(term: XTerm, ctx: InputContext): () => void {
  const { panelId, tabId, core, automation } = ctx;
  const send = (data: string) => {
    core.draft = { length: countDraft(core.draft.length, data), at: Date.now() };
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
      ctx.setOscTitle(title);
      storeTitle(panelId, title);
    }),
    term.onBell(() => {
      ctx.setBell(true);
      setTimeout(() => ctx.setBell(false), 220);
    }),
    term.parser.registerOscHandler(7, (data) => {
      const folder = folderFromOsc7(data);
      if (folder) storeFolder(panelId, folder);
      return false;
    }),
    term.parser.registerOscHandler(9002, (data) => {
      const code = jobExitCode(data);
      if (code === null || !core.props.delegatedKind) return false;
      tabStore.setDelegatedExit(panelId, code);
      core.props.onParams?.({ delegatedExitCode: code });
      return true;
    }),
  ];
  for (const kept of ctx.early?.take() ?? []) (kept.binary ? sendBinary : send)(kept.data);

  term.attachCustomKeyEventHandler((event) => {
    if (event.type !== "keydown") return true;
    // The workspace's keys pass through to it: the view would take some
    // of them for control characters (Ctrl+Shift+2 is Ctrl+@, a NUL).
    if (panelFeatures().isWorkspaceKey(event)) return false;
    const action = shortcutOf(event);
    if (!action) return true;
    event.preventDefault();
    ctx.runShortcut(action);
    return false;
  });
  return () => subs.forEach((s) => s.dispose());
}

/** Carries out one of the terminal's own keys on the panel's view. */
export function runShortcut(core: PanelCore, action: ShortcutAction, openFind: () => void, refitAndResize: () => void): void {
  if (action === "find") openFind();
  else if (action === "clear") core.term?.clear();
  else {
    const term = core.term;
    if (!term) return;
    term.options.fontSize = steppedFontSize(term.options.fontSize, action);
    refitAndResize();
  }
}
