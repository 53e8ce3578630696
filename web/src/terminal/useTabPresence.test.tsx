import { act, render } from "@testing-library/react";
import { useCallback, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandInvoker } from "@/bridge";
import type { ForegroundAgent } from "@/tabs/types";
import { WINDOW_COVER_EVENT } from "@/ui/windowCover";
import { createForegroundQuery, FOREGROUND_POLL_MS } from "./foreground";
import type { PanelCore } from "./panelCore";
import type { PanelAutomationPort } from "./panelFeatures";
import { useTabPresence } from "./useTabPresence";

type Call = { command: string; ids: string[] };

/** A back end that records which tabs each call asked about; every tab runs nothing. */
function fakeBackEnd() {
  const calls: Call[] = [];
  const invoke = (async (command: string, args?: Record<string, unknown>) => {
    if (command === "term_foreground") {
      calls.push({ command, ids: [args!.id as string] });
      return null;
    }
    const ids = args!.ids as string[];
    calls.push({ command, ids: [...ids].sort() });
    return Object.fromEntries(ids.map((id) => [id, null]));
  }) as CommandInvoker;
  return { calls, query: createForegroundQuery(invoke) };
}

const automation = { agent: () => {} } as unknown as PanelAutomationPort;

function Panel({ id, ask }: { id: string; ask: (tabId: string) => Promise<ForegroundAgent | null> }) {
  // The panel keeps these for its life, as the real one does.
  const [core] = useState(() => ({ agent: null, term: null, draft: { length: 0, at: 0 } }) as unknown as PanelCore);
  const probe = useCallback(() => ask(`term:${id}`), [ask, id]);
  useTabPresence({
    desktop: true,
    panelId: id,
    core,
    automation,
    ready: true,
    end: null,
    noticeText: null,
    probe,
    write: async () => {},
    refitAndResize: () => {},
    onAgent: () => {},
  });
  return null;
}

function Panels({ ids, ask }: { ids: string[]; ask: (tabId: string) => Promise<ForegroundAgent | null> }) {
  return (
    <>
      {ids.map((id) => (
        <Panel key={id} id={id} ask={ask} />
      ))}
    </>
  );
}

let visibility: DocumentVisibilityState = "visible";
function setVisibility(next: DocumentVisibilityState) {
  visibility = next;
  document.dispatchEvent(new Event("visibilitychange"));
}

/**
 * Moves the clock on, and lets out the call that the last turn's questions
 * were batched into (a zero-delay timer, which waits at least 1 ms).
 */
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await vi.advanceTimersByTimeAsync(1);
  });

describe("foreground polling of the open panels", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (document as unknown as Record<string, unknown>).visibilityState;
    delete window.__ZEB_WINDOW_COVERED__;
  });

  it("asks every open tab once per period in one call, and a tab opened mid-period at once", async () => {
    const back = fakeBackEnd();
    const view = render(<Panels ids={["a", "b", "c"]} ask={back.query} />);
    await wait(0);
    back.calls.length = 0;

    await wait(FOREGROUND_POLL_MS * 3);
    const all = { command: "term_foregrounds", ids: ["term:a", "term:b", "term:c"] };
    expect(back.calls).toEqual([all, all, all]);

    back.calls.length = 0;
    await wait(FOREGROUND_POLL_MS / 2);
    view.rerender(<Panels ids={["a", "b", "c", "d"]} ask={back.query} />);
    await wait(0);
    expect(back.calls).toEqual([{ command: "term_foreground", ids: ["term:d"] }]);
    await wait(FOREGROUND_POLL_MS / 2);
    expect(back.calls.slice(1)).toEqual([{ command: "term_foregrounds", ids: ["term:a", "term:b", "term:c", "term:d"] }]);
  });

  it("leaves closed panels out of the tick, and stops the timer with the last one", async () => {
    const back = fakeBackEnd();
    const view = render(<Panels ids={["a", "b", "c"]} ask={back.query} />);
    await wait(0);
    view.rerender(<Panels ids={["b"]} ask={back.query} />);
    back.calls.length = 0;

    await wait(FOREGROUND_POLL_MS * 2);
    const b = { command: "term_foreground", ids: ["term:b"] };
    expect(back.calls).toEqual([b, b]);

    view.rerender(<Panels ids={[]} ask={back.query} />);
    back.calls.length = 0;
    expect(vi.getTimerCount()).toBe(0);
    await wait(FOREGROUND_POLL_MS * 5);
    expect(back.calls).toEqual([]);
  });

  it("asks nothing while the page is hidden, and every tab at once when it shows again", async () => {
    const back = fakeBackEnd();
    render(<Panels ids={["a", "b"]} ask={back.query} />);
    await wait(0);
    back.calls.length = 0;

    act(() => setVisibility("hidden"));
    expect(vi.getTimerCount()).toBe(0);
    await wait(FOREGROUND_POLL_MS * 20);
    expect(back.calls).toEqual([]);

    act(() => setVisibility("visible"));
    await wait(0);
    const both = { command: "term_foregrounds", ids: ["term:a", "term:b"] };
    expect(back.calls).toEqual([both]);
    await wait(FOREGROUND_POLL_MS);
    expect(back.calls).toEqual([both, both]);
  });

  it("keeps asking every tab while the window is only covered, and rests once it is minimized", async () => {
    const back = fakeBackEnd();
    render(<Panels ids={["a", "b"]} ask={back.query} />);
    await wait(0);
    back.calls.length = 0;
    const covered = (on: boolean) => {
      window.__ZEB_WINDOW_COVERED__ = on;
      document.dispatchEvent(new Event(WINDOW_COVER_EVENT));
    };

    act(() => {
      covered(true);
      setVisibility("hidden");
    });
    await wait(FOREGROUND_POLL_MS * 3);
    const both = { command: "term_foregrounds", ids: ["term:a", "term:b"] };
    expect(back.calls).toEqual([both, both, both]);

    back.calls.length = 0;
    act(() => covered(false));
    await wait(FOREGROUND_POLL_MS * 5);
    expect(back.calls).toEqual([]);
  });
});
