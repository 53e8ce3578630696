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
}

/**
 * Wires a view to its tab: typed text and binary input go to the shell,
 * the title, bell and folder the programs report come back, and the
 * terminal's own keys are taken before the shell sees them. Gives the
 * function that unwires it.
 */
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
