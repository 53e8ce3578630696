// The workspace's own keys. Plain Ctrl keys belong to the shell of a focused
// terminal tab, so every workspace key carries Ctrl+Shift (or Cmd on a Mac
// keyboard).

export type ShortcutAction =
  | { kind: "reopen-closed" }
  | { kind: "toggle-conversation" }
  | { kind: "tab-switcher" }
  | { kind: "focus-nth"; n: number }
  | { kind: "focus-last" }
  | { kind: "focus-next" }
  | { kind: "focus-previous" }
  | { kind: "view-toggle" };

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat?: boolean;
  isComposing?: boolean;
}

/**
 * The action of a key, or null. `inTerminal` says that a terminal has the
 * focus: then plain Ctrl+J and Ctrl+P go to the shell.
 */
export function shortcutOf(e: KeyLike, inTerminal: boolean): ShortcutAction | null {
  const command = e.metaKey && !e.ctrlKey;
  const ctrl = e.ctrlKey && !e.metaKey;
  if (!command && !ctrl) return null;
  const code = e.code;
  if (e.shiftKey && e.altKey) return code === "KeyT" ? { kind: "view-toggle" } : null;
  if (e.altKey) return null;
  if (e.shiftKey) {
    switch (code) {
      // GTK's input methods take Ctrl+Shift+U (Unicode entry) before the
      // page sees it: with Ctrl the key is O.
      case "KeyU":
        return command ? { kind: "reopen-closed" } : null;
      case "KeyO":
        return ctrl ? { kind: "reopen-closed" } : null;
      case "KeyJ":
        return { kind: "toggle-conversation" };
      case "KeyP":
        return { kind: "tab-switcher" };
      case "BracketRight":
        return { kind: "focus-next" };
      case "BracketLeft":
        return { kind: "focus-previous" };
      case "Digit9":
        return { kind: "focus-last" };
    }
    const digit = /^Digit([1-8])$/.exec(code);
    if (digit) return { kind: "focus-nth", n: Number(digit[1]) };
    return null;
  }
  // Without Shift only Cmd on a Mac keyboard, or plain Ctrl outside a terminal.
  if (ctrl && inTerminal) return null;
  if (code === "KeyJ") return { kind: "toggle-conversation" };
  if (code === "KeyP") return { kind: "tab-switcher" };
  return null;
}

/** Focusing by number, next or previous: the panel id to focus, or null. */
export function focusTarget(action: ShortcutAction, terminals: readonly string[], active: string | null): string | null {
  if (terminals.length === 0) return null;
  const at = active ? terminals.indexOf(active) : -1;
  switch (action.kind) {
    case "focus-nth":
      return terminals.length >= action.n ? terminals[action.n - 1] : null;
    case "focus-last":
      return terminals[terminals.length - 1];
    case "focus-next":
      return at < 0 ? terminals[0] : terminals[(at + 1) % terminals.length];
    case "focus-previous":
      return at < 0 ? terminals[0] : terminals[(at - 1 + terminals.length) % terminals.length];
    default:
      return null;
  }
}
