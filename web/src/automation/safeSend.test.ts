import { describe, expect, it } from "vitest";
import type { TabHandle } from "@/tabs/types";
import { PARTIAL_NOTE, safeSend, TEXTS, type SendHandle, type SendOptions } from "./safeSend";

const RULE = "─".repeat(40);
let nextPanel = 0;

/** A Claude tab drawn as its screen: an optional spinner or dialog above the input box. */
class FakeClaude {
  box = "";
  busy = false;
  dialog = false;
  draft = false;
  writes: string[] = [];
  /** What pressing Enter does to the box; by default an idle Claude takes the text. */
  onEnter: (tab: FakeClaude) => void = (tab) => {
    tab.box = "";
  };
  onType: (tab: FakeClaude) => void = () => {};
  readonly handle: SendHandle;

  constructor(kind = "claude") {
    this.handle = {
      panelId: `p${(nextPanel += 1)}`,
      agent: { kind, sessionId: "abcdef12-3456", status: "idle" },
      write: (text: string) => {
        this.writes.push(text);
        if (text === "\r") this.onEnter(this);
        else {
          this.box += text;
          this.onType(this);
        }
      },
      screenText: () => this.screen(),
      userDraft: () => this.draft,
    };
  }

  screen(): string {
    const top = this.dialog
      ? ["Do you want to proceed?", "❯ 1. Yes", "  2. No", "Esc to cancel"]
      : this.busy
        ? ["✻ Thinking… (3s · esc to interrupt)"]
        : ["● done"];
    return [...top, RULE, `❯ ${this.box}`, RULE, "  ? for shortcuts"].join("\n");
  }
}

function options(tab: FakeClaude, extra: Partial<SendOptions> = {}): SendOptions {
  const list: TabHandle[] = [tab.handle];
  return { list: () => list, sleep: async () => {}, ...extra };
}

describe("safeSend outcomes", () => {
  it("refuses 20,001 characters before typing and types exactly 20,000", async () => {
    const tab = new FakeClaude();
    await expect(safeSend(tab.handle, "x".repeat(20001), options(tab))).rejects.toThrow(TEXTS.tooLong);
    expect(tab.writes).toEqual([]);
    const ok = await safeSend(tab.handle, "x".repeat(20000), options(tab));
    expect(ok.outcome).toBe("submitted");
    expect(tab.writes).toEqual(["x".repeat(20000), "\r"]);
  });

  it("never offers a slash command to the routing, and ends at once when routing takes a message", async () => {
    const tab = new FakeClaude();
    const routed: string[] = [];
    const route = async (_p: string, text: string) => {
      routed.push(text);
      return true;
    };
    await safeSend(tab.handle, "/compact", options(tab, { route }));
    expect(routed).toEqual([]);
    const r = await safeSend(tab.handle, "do it", options(tab, { route }));
    expect(r).toMatchObject({ queued: true, outcome: "queued", note: TEXTS.routed });
    expect(routed).toEqual(["do it"]);
    expect(tab.writes).toEqual(["/compact", "\r"]);
  });

  it("reports submitted when idle and Claude's own queue when busy", async () => {
    const idle = new FakeClaude();
    expect((await safeSend(idle.handle, "hello\r\n", options(idle))).outcome).toBe("submitted");
    expect(idle.writes[0]).toBe("hello");

    const busy = new FakeClaude();
    busy.busy = true;
    const r = await safeSend(busy.handle, "later", options(busy));
    expect(r).toMatchObject({ outcome: "queued", note: TEXTS.claudeQueued });
  });

  it("answers a second send at once and types it only after the first settles", async () => {
    const tab = new FakeClaude();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => {
      release = resolve;
    });
    let gated = true;
    const sleep = async () => {
      if (gated) await gate;
    };
    const errors: string[] = [];
    const first = safeSend(tab.handle, "one", options(tab, { sleep }));
    const second = await safeSend(tab.handle, "two", options(tab, { sleep, onError: (t) => errors.push(t) }));
    expect(second).toMatchObject({ queued: true, outcome: "queued", note: TEXTS.waited });
    expect(tab.writes).not.toContain("two");
    gated = false;
    release();
    expect((await first).outcome).toBe("submitted");
    expect((await second.settled).outcome).toBe("submitted");
    expect(tab.writes).toEqual(["one", "\r", "two", "\r"]);
    expect(errors).toEqual([]);
  });

  it("stops with the partial note when a dialog opens between typing and Enter", async () => {
    const tab = new FakeClaude();
    tab.onType = (t) => {
      t.dialog = true;
    };
    await expect(safeSend(tab.handle, "risky", options(tab))).rejects.toThrow(`${PARTIAL_NOTE} ${TEXTS.dialogBeforeEnter}`);
    expect(tab.writes).toEqual(["risky"]);
    expect(tab.box).toBe("risky");
  });

  it("gives a non-Claude agent the text and one Enter without reading the screen", async () => {
    const tab = new FakeClaude("codex");
    tab.onEnter = () => {};
    const r = await safeSend(tab.handle, "fix it", options(tab));
    expect(r.outcome).toBe("submitted");
    expect(tab.writes).toEqual(["fix it", "\r"]);
  });

  it("waits out a user's draft for up to 20 seconds and leaves it alone", async () => {
    const tab = new FakeClaude();
    tab.draft = true;
    let slept = 0;
    const errors: string[] = [];
    const r = await safeSend(tab.handle, "mine", options(tab, { sleep: async (ms) => void (slept += ms), onError: (t) => errors.push(t) }));
    expect(r.outcome).toBe("queued");
    await expect(r.settled).rejects.toThrow(TEXTS.draft);
    expect(slept).toBeGreaterThanOrEqual(20000);
    expect(slept).toBeLessThan(22000);
    expect(tab.writes).toEqual([]);
    expect(errors).toEqual([TEXTS.draft]);
  });

  it("refuses a tab that waits for its restore turn or shows a dialog", async () => {
    const queued = new FakeClaude();
    queued.handle.restoreQueued = true;
    await expect(safeSend(queued.handle, "x", options(queued))).rejects.toThrow(TEXTS.restoreQueued);
    const dialog = new FakeClaude();
    dialog.dialog = true;
    await expect(safeSend(dialog.handle, "x", options(dialog))).rejects.toThrow(TEXTS.dialog);
    expect(dialog.writes).toEqual([]);
  });

  it("keeps pressing Enter for a busy Claude and answers early that the app will", async () => {
    const tab = new FakeClaude();
    tab.onEnter = (t) => {
      if (!t.busy) t.box = "";
    };
    // Busy only once the text is typed, so the send starts out expecting "submitted".
    tab.onType = (t) => {
      t.busy = true;
    };
    let polls = 0;
    const sleep = async (ms: number) => {
      if (ms === 2000 && (polls += 1) === 3) tab.busy = false;
    };
    const errors: string[] = [];
    const r = await safeSend(tab.handle, "queued up", options(tab, { sleep, onError: (t) => errors.push(t) }));
    expect(r).toMatchObject({ outcome: "queued", note: TEXTS.busyEnter });
    expect((await r.settled).outcome).toBe("submitted");
    expect(tab.box).toBe("");
    expect(errors).toEqual([]);
  });

  it("reports typed_only when Enter leaves the text in an idle box", async () => {
    const tab = new FakeClaude();
    tab.onEnter = () => {};
    const r = await safeSend(tab.handle, "stays", options(tab));
    expect(r).toMatchObject({ outcome: "typed_only", note: TEXTS.stuck });
    expect(tab.writes.filter((w) => w === "\r")).toHaveLength(3);
  });
});
