/**
 * Lets a test hide and show the page: `show("hidden")` sets
 * document.visibilityState and fires "visibilitychange" as a browser does;
 * `restore()` gives the document its own state back.
 */
export function fakeVisibility() {
  let visibility: DocumentVisibilityState = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  return {
    show(next: DocumentVisibilityState) {
      visibility = next;
      document.dispatchEvent(new Event("visibilitychange"));
    },
    restore() {
      delete (document as unknown as Record<string, unknown>).visibilityState;
    },
  };
}
