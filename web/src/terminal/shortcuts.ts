import { clampFontSize, FONT_SIZE_DEFAULT } from "./prefs";

/** The terminal's own keys: find, clear, and the font size steps. */
export type ShortcutAction = "find" | "clear" | "up" | "down" | "reset";

export type ShortcutKey = Pick<KeyboardEvent, "key" | "code" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">;

export const isMac = () => typeof navigator !== "undefined" && /^mac/i.test(navigator.platform || "");

/** The terminal shortcut a key press asks for, or null when the key belongs to the shell. */
export function shortcutOf(event: ShortcutKey, mac = isMac()): ShortcutAction | null {
  if (mac) {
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
}

/** The font size a size step leads to from the view's current one. */
export function steppedFontSize(current: number | undefined, action: "up" | "down" | "reset"): number {
  if (action === "reset") return FONT_SIZE_DEFAULT;
  return clampFontSize(clampFontSize(current) + (action === "up" ? 1 : -1));
}
