import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachIme, composingKeyData, PREVIEW_CLASS } from "./ime";

// A real xterm view in the page, with the handler on its host box: the tests
// see what the view itself would send, so a second copy from xterm's own
// composition helper shows up as a failure.
let host: HTMLDivElement;
let term: Terminal;
let detach: () => void;
let sent: string[];
let textarea: HTMLTextAreaElement;

beforeEach(() => {
  vi.stubGlobal("matchMedia", (media: string) => ({
    matches: false,
    media,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  }));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  host = document.createElement("div");
  document.body.appendChild(host);
  term = new Terminal({ allowProposedApi: true, fontFamily: "Noto Sans Mono CJK KR", fontSize: 15 });
  term.open(host);
  detach = attachIme(host, term);
  sent = [];
  term.onData((d) => sent.push(d));
  textarea = term.textarea!;
});

afterEach(() => {
  detach();
  term.dispose();
  host.remove();
});

const settle = () => new Promise((r) => setTimeout(r, 10));

function key(type: "keydown" | "keyup", init: KeyboardEventInit & { keyCode?: number }) {
  const ev = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(ev, "keyCode", { value: init.keyCode });
  textarea.dispatchEvent(ev);
  return ev;
}

// What the browser does for one composition: each step is a key the input
// method takes (keyCode 229) and a new text of the open syllable, which the
// browser also writes into the text area.
function compose(steps: string[], end: string | null) {
  const base = textarea.value;
  key("keydown", { key: "Process", keyCode: 229 });
  textarea.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
  for (const step of steps) {
    textarea.value = base + step;
    textarea.dispatchEvent(new CompositionEvent("compositionupdate", { bubbles: true, data: step }));
    textarea.dispatchEvent(new InputEvent("input", { bubbles: true, data: step, inputType: "insertCompositionText", isComposing: true }));
  }
  if (end !== null) {
    textarea.value = base + end;
    textarea.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: end }));
  }
}

const preview = () => host.querySelector<HTMLSpanElement>(`.${PREVIEW_CLASS}`)!;

describe("Korean composition in the terminal", () => {
  it("sends each composed syllable once, including the consonant that moves to the next syllable", async () => {
    // 한글: ㅎ 하 한, then ㄱ takes nothing away; 가나: 간 loses its ㄴ to 나.
    compose(["ㅎ", "하", "한"], "한");
    compose(["ㄱ", "그", "글"], "글");
    compose(["ㄱ", "가", "간"], "가");
    compose(["ㄴ", "나"], "나");
    await settle();
    expect(sent.join("")).toBe("한글가나");
  });

  it("normalises the composed text to NFC", async () => {
    compose(["\u1112\u1161\u11ab"], "\u1112\u1161\u11ab");
    await settle();
    expect(sent).toEqual(["한"]);
  });

  it("a cancelled composition sends nothing", async () => {
    compose(["ㅎ"], "");
    await settle();
    expect(sent).toEqual([]);
  });

  it("Enter during a composition sends the open syllable, then CR, and the late end adds nothing", async () => {
    compose(["ㅎ", "하", "한"], null);
    const ev = key("keydown", { key: "Enter", code: "Enter", keyCode: 13, isComposing: true });
    expect(ev.defaultPrevented).toBe(true);
    textarea.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "한" }));
    await settle();
    expect(sent).toEqual(["한", "\r"]);
  });

  it("Enter after the input method already ended the composition is the view's plain Enter", async () => {
    compose(["ㅎ", "하", "한"], "한");
    key("keydown", { key: "Enter", code: "Enter", keyCode: 13 });
    await settle();
    expect(sent).toEqual(["한", "\r"]);
  });

  it("keys the input method consumes stay with the composition", async () => {
    compose(["ㅎ", "하", "한"], null);
    key("keydown", { key: "Backspace", code: "Backspace", keyCode: 229, isComposing: true });
    textarea.dispatchEvent(new CompositionEvent("compositionupdate", { bubbles: true, data: "하" }));
    textarea.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "하" }));
    await settle();
    expect(sent).toEqual(["하"]);
  });

  it("Ctrl+C during a composition interrupts by the physical key under a Korean layout", async () => {
    compose(["ㅎ"], null);
    key("keydown", { key: "ㅊ", code: "KeyC", keyCode: 67, ctrlKey: true, isComposing: true });
    textarea.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "ㅎ" }));
    await settle();
    expect(sent).toEqual(["ㅎ", "\x03"]);
  });

  it("a composition whose end was lost does not hold back later typing", async () => {
    compose(["ㅎ"], null);
    key("keydown", { key: "a", code: "KeyA", keyCode: 65 });
    await settle();
    expect(sent).toEqual(["a"]);
    expect(preview().style.display).toBe("none");
  });

  it("shows the open syllable in a preview at the cursor and hides it at the end", async () => {
    term.write("ab");
    await new Promise<void>((r) => term.write("", r));
    compose(["ㅎ", "하"], null);
    const span = preview();
    expect(span.style.display).toBe("block");
    expect(span.textContent).toBe("하");
    expect(span.style.position).toBe("absolute");
    expect(span.style.background).toBe("rgb(29, 42, 58)");
    expect(span.style.color).toBe("rgb(242, 245, 249)");
    expect(span.style.borderBottom).toBe("2px solid rgb(125, 211, 252)");
    expect(span.style.fontFamily).toContain("Noto Sans Mono CJK KR");
    expect(span.style.fontSize).toBe("15px");
    textarea.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "하" }));
    expect(span.style.display).toBe("none");
    expect(span.textContent).toBe("");
    expect(textarea.value).toBe("");
  });

  it("a replacement of the last input sends DEL and the new text", async () => {
    textarea.dispatchEvent(new InputEvent("input", { bubbles: true, cancelable: true, data: "韓", inputType: "insertReplacementText" }));
    await settle();
    expect(sent).toEqual(["\x7f韓"]);
  });

  it("Tab outside a composition keeps the focus and reaches the shell", async () => {
    const ev = key("keydown", { key: "Tab", code: "Tab", keyCode: 9 });
    expect(ev.defaultPrevented).toBe(true);
    await settle();
    expect(sent).toEqual(["\t"]);
  });

  it("after detaching, the view's own handling is back and the preview is gone", async () => {
    detach();
    detach = () => {};
    expect(preview()).toBeNull();
    compose(["a"], "a");
    await settle();
    expect(sent.join("")).toBe("a");
  });
});

describe("keys pressed during a composition", () => {
  const k = (init: KeyboardEventInit & { keyCode?: number }) => {
    const ev = new KeyboardEvent("keydown", init);
    Object.defineProperty(ev, "keyCode", { value: init.keyCode ?? 0 });
    return ev;
  };
  it.each([
    ["Enter", { key: "Enter" }, "\r"],
    ["Backspace", { key: "Backspace" }, "\x7f"],
    ["Tab", { key: "Tab" }, "\t"],
    ["Shift+Tab", { key: "Tab", shiftKey: true }, "\x1b[Z"],
    ["Escape", { key: "Escape" }, "\x1b"],
    ["ArrowUp", { key: "ArrowUp" }, "\x1b[A"],
    ["ArrowDown", { key: "ArrowDown" }, "\x1b[B"],
    ["ArrowRight", { key: "ArrowRight" }, "\x1b[C"],
    ["ArrowLeft", { key: "ArrowLeft" }, "\x1b[D"],
    ["Ctrl+A", { key: "a", code: "KeyA", ctrlKey: true }, "\x01"],
    ["Ctrl+Z under a Korean layout", { key: "ㅋ", code: "KeyZ", ctrlKey: true }, "\x1a"],
    ["a letter", { key: "ㅎ", code: "KeyG" }, null],
    ["a key the input method took", { key: "Backspace", keyCode: 229 }, null],
    ["Alt+Enter", { key: "Enter", altKey: true }, null],
    ["Ctrl+1", { key: "1", code: "Digit1", ctrlKey: true }, null],
  ] as const)("%s", (_name, init, expected) => {
    expect(composingKeyData(k(init))).toBe(expected);
  });
});
