const written = new WeakMap<HTMLElement, string>();

/** Sets an element's transform unless it already holds that value, so still things cost nothing per frame. */
export function writeTransform(el: HTMLElement | null | undefined, value: string): void {
  if (!el || written.get(el) === value) return;
  written.set(el, value);
  el.style.transform = value;
}
