import { useEffect, useState } from "react";
import { dropWebgl, type PanelCore } from "./panelCore";
import { wantsWebgl, watchBox } from "./panelRenderer";
import { clampFontSize, FONT_STACKS, THEMES, type TermPrefs } from "./prefs";

/**
 * Keeps the live view drawn as the person wants it: preference changes
 * apply at once, and the WebGL renderer is held only while the panel is on
 * screen (a lost context falls back to the DOM renderer).
 */
export function useViewRenderer(core: PanelCore, prefs: TermPrefs, ready: boolean, visible: boolean, refitAndResize: () => void): void {
  // Preferences apply to a live view.
  useEffect(() => {
    const term = core.term;
    if (!term || !ready) return;
    term.options.fontSize = clampFontSize(prefs.fontSize);
    term.options.fontFamily = FONT_STACKS[prefs.font];
    term.options.cursorBlink = prefs.cursorBlink;
    term.options.theme = THEMES[prefs.colorTheme];
    refitAndResize();
  }, [prefs.fontSize, prefs.font, prefs.cursorBlink, prefs.colorTheme, ready, refitAndResize, core]);

  // Whether the view's host has a box: a panel under a hidden parent has none.
  const [hostHasBox, setHostHasBox] = useState(true);
  const [pageHidden, setPageHidden] = useState(false);
  useEffect(() => {
    const host = core.host.current;
    if (!ready || !host) return;
    const stopWatching = watchBox(host, setHostHasBox);
    const onVisibility = () => setPageHidden(document.visibilityState === "hidden");
    onVisibility();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stopWatching();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [ready, core]);
  const webglWanted = wantsWebgl(visible, hostHasBox, pageHidden);

  useEffect(() => {
    const term = core.term;
    if (!term || !ready) {
      dropWebgl(core);
      return;
    }
    if (webglWanted) {
      if (core.webgl) return;
      let cancelled = false;
      void import("@xterm/addon-webgl")
        .then(({ WebglAddon }) => {
          if (cancelled || core.webgl || core.term !== term) return;
          const addon = new WebglAddon();
          addon.onContextLoss(() => {
            addon.dispose();
            if (core.webgl === addon) core.webgl = null;
          });
          term.loadAddon(addon);
          core.webgl = addon;
          term.refresh(0, term.rows - 1);
        })
        .catch(() => {
          // No WebGL here: the DOM renderer stays.
        });
      return () => {
        cancelled = true;
      };
    }
    const timer = setTimeout(() => dropWebgl(core), 300);
    return () => clearTimeout(timer);
  }, [ready, webglWanted, core]);
}
