// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

const writes = vi.hoisted(() => [] as Array<{ id: string; data: string }>);

vi.mock("@/bridge", () => ({
  invokeDesktop: vi.fn(async (command: string, args: { id: string; data: string }) => {
    if (command === "term_write") writes.push(args);
    return null;
  }),
}));

import type { Terminal as XTerm } from "@xterm/xterm";
import type { PanelCore } from "./panelCore";
import type { PanelAutomationPort } from "./panelFeatures";
import { holdEarlyInput, installInput } from "./panelInput";
import { base64ToBytes } from "./bytes";

/** A view as far as the input wiring sees it: its data and binary events. */
function fakeView() {
  const listeners = { data: [] as Array<(d: string) => void>, binary: [] as Array<(d: string) => void> };
  const on = (list: Array<(d: string) => void>) => (fn: (d: string) => void) => {
    list.push(fn);
    return { dispose: () => list.splice(list.indexOf(fn), 1) };
  };
  const none = () => ({ dispose() {} });
  const term = {
    onData: on(listeners.data),
    onBinary: on(listeners.binary),
    onTitleChange: none,
    onBell: none,
    parser: { registerOscHandler: none },
    attachCustomKeyEventHandler() {},
  } as unknown as XTerm;
  const host = document.createElement("div");
  const textarea = document.createElement("textarea");
  host.appendChild(textarea);
  document.body.appendChild(host);
  // Like the view: a key handled by its text area becomes data at once.
  const typed = new Map<string, string>();
  textarea.addEventListener("keydown", (e) => {
    const data = typed.get(e.key) ?? e.key;
    listeners.data.forEach((fn) => fn(data));
  });
  return {
    term,
    host,
    type: (text: string) => [...text].forEach((key) => textarea.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }))),
    /** Data the view sends on its own, as an answer to a query in its output. */
    answer: (data: string) => listeners.data.forEach((fn) => fn(data)),
    binary: (data: string) => {
      textarea.dispatchEvent(new Event("paste", { bubbles: true }));
      listeners.binary.forEach((fn) => fn(data));
    },
    remove: () => host.remove(),
  };
}

const decoded = () => writes.map((w) => new TextDecoder().decode(base64ToBytes(w.data)));

function wire(view: ReturnType<typeof fakeView>, early: ReturnType<typeof holdEarlyInput>) {
  const core = { draft: { length: 0, at: 0 }, props: {} } as unknown as PanelCore;
  const automation = { input() {} } as unknown as PanelAutomationPort;
  return installInput(view.term, {
    panelId: "p",
    tabId: "term:p",
    core,
    automation,
    setOscTitle() {},
    setBell() {},
    runShortcut() {},
    early,
  });
}

afterEach(() => {
  writes.length = 0;
  document.body.innerHTML = "";
});

describe("keys typed before the shell is open", () => {
  it("reach the shell first and in order once it is, then typing goes straight on", () => {
    const view = fakeView();
    const early = holdEarlyInput(view.term, view.host);
    view.type("ls");
    view.binary("\x01");
    view.type("\r");
    expect(writes).toEqual([]);
    const unwire = wire(view, early);
    expect(decoded()).toEqual(["l", "s", "\x01", "\r"]);
    expect(writes.every((w) => w.id === "term:p")).toBe(true);
    view.type("x");
    expect(decoded()).toEqual(["l", "s", "\x01", "\r", "x"]);
    unwire();
  });

  it("leave out what the view answers on its own while it is shown a restored screen", async () => {
    const view = fakeView();
    const early = holdEarlyInput(view.term, view.host);
    view.answer("\x1b[?1;2c");
    view.type("a");
    // Once the key's handling is over, the view's own answers are not typing.
    await new Promise((r) => setTimeout(r, 5));
    view.answer("\x1b[12;1R");
    wire(view, early)();
    expect(decoded()).toEqual(["a"]);
  });

  it("are dropped with the view when the shell never opens", () => {
    const view = fakeView();
    const early = holdEarlyInput(view.term, view.host);
    view.type("q");
    early.dispose();
    view.type("w");
    expect(early.take()).toEqual([]);
    expect(writes).toEqual([]);
  });
});
