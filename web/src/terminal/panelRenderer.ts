/**
 * Which renderer a panel's terminal view holds. The WebGL renderer keeps a
 * canvas, a GL context and its glyph atlas per panel, so only a panel that a
 * person can see holds one: shown by the workspace, laid out with a size
 * (a panel under a collapsed or display:none parent has none) and on a page
 * that is not hidden. Every other panel stays on the DOM renderer, which
 * keeps no canvas.
 */
export function wantsWebgl(shown: boolean, hasBox: boolean, pageHidden: boolean): boolean {
  return shown && hasBox && !pageHidden;
}

/** Whether an element has a laid-out box with an area. */
export function hasBox(el: Element): boolean {
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

/**
 * Calls `onChange` with whether `el` has a box, now and whenever that
 * changes (a parent hidden or shown resizes it to or from nothing).
 * Returns the function that stops watching.
 */
export function watchBox(el: Element, onChange: (hasBox: boolean) => void): () => void {
  let last = hasBox(el);
  onChange(last);
  if (typeof ResizeObserver === "undefined") return () => {};
  const observer = new ResizeObserver(() => {
    const now = hasBox(el);
    if (now === last) return;
    last = now;
    onChange(now);
  });
  observer.observe(el);
  return () => observer.disconnect();
}
