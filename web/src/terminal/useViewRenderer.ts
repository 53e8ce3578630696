import { useEffect } from "react";
import type { PanelCore } from "./panelCore";
import { clampFontSize, FONT_STACKS, THEMES, type TermPrefs } from "./prefs";

/**
 * Keeps the live view drawn as the person wants it: preference changes
 * apply at once. The view keeps xterm's DOM renderer (see buildXterm).
 */
export function useViewRenderer(core: PanelCore, prefs: TermPrefs, ready: boolean, refitAndResize: () => void): void {
  useEffect(() => {
    const term = core.term;
    if (!term || !ready) return;
    term.options.fontSize = clampFontSize(prefs.fontSize);
    term.options.fontFamily = FONT_STACKS[prefs.font];
    term.options.cursorBlink = prefs.cursorBlink;
    term.options.theme = THEMES[prefs.colorTheme];
    refitAndResize();
  }, [prefs.fontSize, prefs.font, prefs.cursorBlink, prefs.colorTheme, ready, refitAndResize, core]);
}
