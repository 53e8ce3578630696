// Input-method composition (Korean above all) for the terminal view.
//
// xterm's own composition helper reads the composed text back out of its
// hidden text area with timers; with Hangul, whose last consonant moves to the
// next syllable while typing, that sends syllables twice or drops them, and an
// Enter pressed while a syllable is still open can reach the shell before the
// syllable. So the host box takes the composition events in the capture phase,
// before the view sees them, shows the open syllable itself, and sends the
// committed text exactly once.

/** The part of the terminal view the handler needs (xterm's Terminal fits). */
export interface ImeView {
  /** Feeds text to the view as if typed: it comes out of the view's data event. */
  input(data: string, wasUserInput?: boolean): void;
  readonly textarea: HTMLTextAreaElement | undefined;
  readonly element: HTMLElement | undefined;
  readonly cols: number;
  readonly rows: number;
  readonly buffer: { readonly active: { readonly cursorX: number; readonly cursorY: number } };
  readonly options: { readonly fontFamily?: string; readonly fontSize?: number };
}

const ESC = "\x1b";

/** What a key pressed during a composition sends, or null when the composition keeps it. */
export function composingKeyData(event: KeyboardEvent): string | null {
  // 229: the input method consumed the key (for example Backspace inside an open syllable).
  if (event.keyCode === 229 || event.key === "Process") return null;
  if (event.ctrlKey && !event.altKey && !event.metaKey) {
    // The physical key, so that Ctrl+C still interrupts with a Korean layout active.
    const m = /^Key([A-Z])$/.exec(event.code);
    if (m) return String.fromCharCode(m[1].charCodeAt(0) - 64);
    return null;
  }
  if (event.altKey || event.metaKey) return null;
  switch (event.key) {
    case "Enter":
      return "\r";
    case "Backspace":
      return "\x7f";
    case "Tab":
      return event.shiftKey ? `${ESC}[Z` : "\t";
    case "Escape":
      return ESC;
    case "ArrowUp":
      return `${ESC}[A`;
    case "ArrowDown":
      return `${ESC}[B`;
    case "ArrowRight":
      return `${ESC}[C`;
    case "ArrowLeft":
      return `${ESC}[D`;
    default:
      return null;
  }
}

export const PREVIEW_CLASS = "zk-ime-preview";

function placePreview(span: HTMLSpanElement, host: HTMLElement, view: ImeView): void {
  const screen = view.element?.querySelector<HTMLElement>(".xterm-screen") ?? view.element;
  const hostBox = host.getBoundingClientRect();
  const box = screen?.getBoundingClientRect();
  const cellWidth = box && view.cols > 0 ? box.width / view.cols : 0;
  const cellHeight = box && view.rows > 0 ? box.height / view.rows : 0;
  const x = Math.min(view.buffer.active.cursorX, Math.max(0, view.cols - 1));
  const y = view.buffer.active.cursorY;
  span.style.left = `${(box ? box.left - hostBox.left : 0) + x * cellWidth}px`;
  span.style.top = `${(box ? box.top - hostBox.top : 0) + y * cellHeight}px`;
  if (cellHeight > 0) {
    span.style.height = `${cellHeight}px`;
    span.style.lineHeight = `${cellHeight}px`;
  }
  span.style.fontFamily = view.options.fontFamily ?? "";
  if (view.options.fontSize) span.style.fontSize = `${view.options.fontSize}px`;
}

function makePreview(): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = PREVIEW_CLASS;
  span.setAttribute("aria-hidden", "true");
  const s = span.style;
  s.position = "absolute";
  s.zIndex = "10";
  s.pointerEvents = "none";
  s.whiteSpace = "pre";
  s.background = "#1d2a3a";
  s.color = "#f2f5f9";
  s.borderBottom = "2px solid #7dd3fc";
  s.display = "none";
  return span;
}

/**
 * Attaches the composition handler to the terminal's host box (an ancestor of
 * the view's text area). Returns the function that detaches it.
 */
export function attachIme(host: HTMLElement, view: ImeView): () => void {
  const preview = makePreview();
  host.appendChild(preview);

  let composing = false;
  let text = "";
  // Text of the open composition already sent because a key ended it early;
  // the composition's own end then sends only what came after it.
  let sent = "";

  const show = () => {
    if (!composing || text === "") {
      preview.style.display = "none";
      preview.textContent = "";
      return;
    }
    preview.textContent = text;
    placePreview(preview, host, view);
    preview.style.display = "block";
  };

  const clearTextarea = () => {
    if (view.textarea) view.textarea.value = "";
  };

  // What of `data` has not gone out yet (the prefix sent early is dropped).
  const unsent = (data: string) => {
    if (sent === "" || !data.startsWith(sent)) return sent.startsWith(data) ? "" : data;
    return data.slice(sent.length);
  };

  const commit = (data: string) => {
    const rest = unsent(data.normalize("NFC"));
    sent = "";
    if (rest !== "") view.input(rest, true);
    clearTextarea();
  };

  const onStart = (e: Event) => {
    e.stopPropagation();
    composing = true;
    text = "";
    sent = "";
    show();
  };
  const onUpdate = (e: Event) => {
    e.stopPropagation();
    if (!composing) {
      composing = true;
      sent = "";
    }
    text = (e as CompositionEvent).data ?? "";
    show();
  };
  const onEnd = (e: Event) => {
    e.stopPropagation();
    const data = (e as CompositionEvent).data ?? "";
    composing = false;
    text = "";
    show();
    commit(data);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (composing && !e.isComposing && e.keyCode !== 229 && composingKeyData(e) === null) {
      // The engine says no composition is open although none ended here (the
      // end was lost): the key is ordinary typing again, not held back.
      composing = false;
      text = "";
      sent = "";
      show();
    }
    if (composing || e.isComposing) {
      e.stopPropagation();
      const data = composingKeyData(e);
      if (data === null) return;
      e.preventDefault();
      // The open syllable belongs before the key: Enter runs the line with it.
      const open = text.normalize("NFC");
      const rest = composing ? unsent(open) : "";
      if (rest !== "") {
        view.input(rest, true);
        sent = open;
        clearTextarea();
      }
      text = "";
      show();
      view.input(data, true);
      return;
    }
    if (e.keyCode === 229) {
      // The input method took the key before a composition began; the text it
      // produces arrives through the composition or as a plain input event.
      e.stopPropagation();
      return;
    }
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey) {
      // The view sends the tab; the focus stays in the terminal.
      e.preventDefault();
    }
  };

  const onInput = (e: Event) => {
    const ev = e as InputEvent;
    if (ev.inputType === "insertReplacementText") {
      e.stopPropagation();
      e.preventDefault();
      const replacement = ev.data ?? ev.dataTransfer?.getData("text/plain") ?? "";
      view.input(`\x7f${replacement.normalize("NFC")}`, true);
      clearTextarea();
      return;
    }
    if (composing || ev.inputType === "insertCompositionText" || ev.isComposing) e.stopPropagation();
  };

  const listeners: Array<[string, (e: Event) => void]> = [
    ["compositionstart", onStart],
    ["compositionupdate", onUpdate],
    ["compositionend", onEnd],
    ["keydown", onKeyDown as (e: Event) => void],
    ["input", onInput],
  ];
  for (const [name, fn] of listeners) host.addEventListener(name, fn, true);
  return () => {
    for (const [name, fn] of listeners) host.removeEventListener(name, fn, true);
    preview.remove();
  };
}
