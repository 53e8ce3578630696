import type { Terminal as XTerm } from "@xterm/xterm";
import { invokeDesktop } from "@/bridge";
import { filePathLinks, type FoundPath } from "./filePaths";
import { clampFontSize, FONT_STACKS, readPrefs, THEMES } from "./prefs";
import { isMac } from "./shortcuts";
import { webLinks } from "./webLinks";

/** Opens a web address from the terminal in the person's browser. */
export const openLink = (url: string) => void invokeDesktop("term_open_link", { url });

/** The view and its add-ons, loaded only when a panel opens. */
export async function loadXterm() {
  const [{ Terminal }, { FitAddon }, { SearchAddon }] = await Promise.all([
    import("@xterm/xterm"),
    import("@xterm/addon-fit"),
    import("@xterm/addon-search"),
  ]);
  return { Terminal, FitAddon, SearchAddon };
}

/** A view with the fit and find add-ons, opened in `host` with the saved preferences. */
export function buildXterm(modules: Awaited<ReturnType<typeof loadXterm>>, host: HTMLElement) {
  const p = readPrefs();
  // xterm's DOM renderer draws every panel: against its WebGL renderer on
  // software GL a typed key's echo reached the screen in half the time or
  // less, and no panel holds a canvas or a GL context.
  const term = new modules.Terminal({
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
      activate: (_event, uri) => openLink(uri),
    },
  });
  const fit = new modules.FitAddon();
  const search = new modules.SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.open(host);
  return { term, fit, search };
}

/** Web addresses and file paths in the output become links; gives the function that removes them. */
export function registerLinks(term: XTerm, openFound: (found: FoundPath) => void): () => void {
  const linkTerm = term as unknown as Parameters<typeof webLinks>[0];
  const webProvider = term.registerLinkProvider({
    provideLinks: (row, callback) => {
      const links = webLinks(linkTerm, row, openLink);
      callback(links.length > 0 ? links : undefined);
    },
  });
  const pathProvider = term.registerLinkProvider({
    provideLinks: (row, callback) => {
      const links = filePathLinks(linkTerm, row, openFound);
      callback(links.length > 0 ? links : undefined);
    },
  });
  return () => {
    webProvider.dispose();
    pathProvider.dispose();
  };
}
