import { describe, expect, it } from "vitest";
import { FONT_SIZE_DEFAULT, FONT_SIZE_MAX, FONT_SIZE_MIN } from "./prefs";
import { shortcutOf, steppedFontSize, type ShortcutKey } from "./shortcuts";

const key = (over: Partial<ShortcutKey>): ShortcutKey => ({ key: "", code: "", metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...over });

describe("shortcutOf", () => {
  // Ctrl alone, and Ctrl with Alt or Meta, belong to the shell: only Ctrl+Shift is the terminal's.
  it.each([
    ["Ctrl+Shift+F", key({ ctrlKey: true, shiftKey: true, code: "KeyF", key: "F" }), false, "find"],
    ["Ctrl+Shift+L", key({ ctrlKey: true, shiftKey: true, code: "KeyL", key: "L" }), false, "clear"],
    ["Ctrl+Shift+=", key({ ctrlKey: true, shiftKey: true, code: "Equal", key: "+" }), false, "up"],
    ["Ctrl+Shift+keypad +", key({ ctrlKey: true, shiftKey: true, code: "NumpadAdd", key: "+" }), false, "up"],
    ["Ctrl+Shift+-", key({ ctrlKey: true, shiftKey: true, code: "Minus", key: "_" }), false, "down"],
    ["Ctrl+Shift+keypad -", key({ ctrlKey: true, shiftKey: true, code: "NumpadSubtract", key: "-" }), false, "down"],
    ["Ctrl+Shift+0", key({ ctrlKey: true, shiftKey: true, code: "Digit0", key: ")" }), false, "reset"],
    ["Ctrl+Shift+keypad 0", key({ ctrlKey: true, shiftKey: true, code: "Numpad0", key: "0" }), false, "reset"],
    ["Ctrl+F goes to the shell", key({ ctrlKey: true, code: "KeyF", key: "f" }), false, null],
    ["Ctrl+L goes to the shell", key({ ctrlKey: true, code: "KeyL", key: "l" }), false, null],
    ["Ctrl+Alt+Shift+F", key({ ctrlKey: true, altKey: true, shiftKey: true, code: "KeyF" }), false, null],
    ["Ctrl+Shift+Meta+F", key({ ctrlKey: true, metaKey: true, shiftKey: true, code: "KeyF" }), false, null],
    ["Ctrl+Shift+2 is not the terminal's", key({ ctrlKey: true, shiftKey: true, code: "Digit2", key: "@" }), false, null],
    ["Cmd+F on a Mac", key({ metaKey: true, key: "f", code: "KeyF" }), true, "find"],
    ["Cmd+K on a Mac", key({ metaKey: true, key: "k", code: "KeyK" }), true, "clear"],
    ["Cmd+= on a Mac", key({ metaKey: true, key: "=" }), true, "up"],
    ["Cmd+- on a Mac", key({ metaKey: true, key: "-" }), true, "down"],
    ["Cmd+0 on a Mac", key({ metaKey: true, key: "0" }), true, "reset"],
    ["Cmd+Shift+F on a Mac", key({ metaKey: true, shiftKey: true, key: "F" }), true, null],
    ["Ctrl+Shift+F on a Mac goes to the shell", key({ ctrlKey: true, shiftKey: true, code: "KeyF", key: "F" }), true, null],
  ] as const)("%s", (_name, event, mac, want) => {
    expect(shortcutOf(event, mac)).toBe(want);
  });
});

describe("steppedFontSize", () => {
  it.each([
    [14, "up", 15],
    [14, "down", 13],
    [20, "reset", FONT_SIZE_DEFAULT],
    [FONT_SIZE_MAX, "up", FONT_SIZE_MAX],
    [FONT_SIZE_MIN, "down", FONT_SIZE_MIN],
    // A view without a readable size steps from the default one.
    [undefined, "up", FONT_SIZE_DEFAULT + 1],
  ] as const)("%s %s gives %s", (from, action, want) => {
    expect(steppedFontSize(from, action)).toBe(want);
  });
});
