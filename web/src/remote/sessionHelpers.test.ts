import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FRAME_PART, SessionHelpers, TEXT, UPLOAD_PART, type HelperPorts } from "./sessionHelpers";

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function rig(over: Partial<HelperPorts> = {}) {
  const sent: Array<{ to: string; payload: Record<string, unknown> }> = [];
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const marks: Array<[string, boolean]> = [];
  const online = new Set(["ph-a", "ph-b"]);
  const channels: Array<{ onMessage: (m: unknown) => void; closed: boolean }> = [];
  const written: string[] = [];
  const state = { buffered: 0, refit: true, stopped: false };
  const ports: HelperPorts = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "term_snapshot") return { cols: 120, rows: 40, snapshot: "" };
      if (cmd === "term_save_drop") return "/tmp/drops/my file.png";
      return null;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    createChannel: (onMessage) => {
      const ch = { onMessage, closed: false };
      channels.push(ch);
      return { arg: `__CHANNEL__:${channels.length}`, close: () => void (ch.closed = true) };
    },
    send: (to, payload) => void sent.push({ to, payload }),
    isOnline: (id) => online.has(id),
    buffered: () => state.buffered,
    stopped: () => state.stopped,
    panelOfTab: (id) => (id.startsWith("term:") ? id.slice(5) : null),
    tabOf: (p) => `term:${p}`,
    markPhoneSized: (p, on) => void marks.push([p, on]),
    refit: () => state.refit,
    ...over,
  };
  const helpers = new SessionHelpers(ports);
  const resizes = () => calls.filter(([c]) => c === "term_resize").map(([, a]) => a);
  return { helpers, sent, calls, handlers, marks, online, channels, written, state, resizes };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("attachments and sizes", () => {
  it("two phones' sizes: the newest wins, the other's returns, then the panel's own size", async () => {
    const r = rig();
    r.state.refit = false;
    await r.helpers.attach("ph-a", "p1", { cols: 80, rows: 24 });
    await r.helpers.attach("ph-b", "p1", { cols: 60, rows: 30 });
    await flush();
    r.helpers.detach("ph-b", "p1");
    await flush();
    r.helpers.detach("ph-a");
    await flush();
    expect(r.resizes()).toEqual([
      { id: "term:p1", cols: 80, rows: 24 },
      { id: "term:p1", cols: 60, rows: 30 },
      { id: "term:p1", cols: 80, rows: 24 },
      { id: "term:p1", cols: 120, rows: 40 },
    ]);
    // The panel's own size was read once, before the first phone resize.
    expect(r.calls.filter(([c]) => c === "term_snapshot")).toHaveLength(1);
    expect(r.marks.at(-1)).toEqual(["p1", false]);
  });

  it("after the last phone leaves, a view that refits itself needs no resize", async () => {
    const r = rig();
    await r.helpers.attach("ph-a", "p1", { cols: 80, rows: 24 });
    r.helpers.detach("ph-a", "p1");
    await flush();
    expect(r.resizes()).toEqual([{ id: "term:p1", cols: 80, rows: 24 }]);
  });

  it("an attach the client stopped during fails", async () => {
    const r = rig();
    r.state.stopped = true;
    await expect(r.helpers.attach("ph-a", "p1", null)).rejects.toThrow(TEXT.ended);
  });

  it("batches output per 25 ms; 200,000 characters in one event go at once", async () => {
    const r = rig();
    await r.helpers.attach("ph-a", "p1", null);
    const out = r.handlers.get("term-output")!;
    out({ id: "term:p1", seq: 1, data: "a" });
    out({ id: "term:p1", seq: 2, data: "b" });
    out({ id: "term:other", seq: 1, data: "x" });
    expect(r.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(25);
    expect(r.sent).toEqual([{ to: "ph-a", payload: { kind: "event", event: "term_output", data: { panelId: "p1", chunks: [{ seq: 1, data: "a" }, { seq: 2, data: "b" }] } } }]);
    out({ id: "term:p1", seq: 3, data: "z".repeat(200_000) });
    expect(r.sent).toHaveLength(2);
    // Detaching drops the subscription and nothing more is sent.
    r.helpers.detach("ph-a");
    await flush();
    expect(r.handlers.has("term-output")).toBe(false);
  });

  it("sends output that came as raw bytes to the phone as Base64, in order with text output", async () => {
    const r = rig();
    await r.helpers.attach("ph-a", "p1", null);
    const out = r.handlers.get("term-output")!;
    // "héllo\n" in UTF-8, then bytes that are no text at all.
    out({ id: "term:p1", seq: 1, data: new Uint8Array([0x68, 0xc3, 0xa9, 0x6c, 0x6c, 0x6f, 0x0a]) });
    out({ id: "term:p1", seq: 2, data: "YQ==" });
    out({ id: "term:p1", seq: 3, data: new Uint8Array([0x00, 0xff, 0xfe]) });
    out({ id: "term:p1", seq: 4, data: 42 });
    await vi.advanceTimersByTimeAsync(25);
    expect(r.sent).toEqual([
      {
        to: "ph-a",
        payload: {
          kind: "event",
          event: "term_output",
          data: { panelId: "p1", chunks: [{ seq: 1, data: "aMOpbGxvCg==" }, { seq: 2, data: "YQ==" }, { seq: 3, data: "AP/+" }] },
        },
      },
    ]);
    // A large event of bytes goes at once, as its Base64 length counts.
    out({ id: "term:p1", seq: 5, data: new Uint8Array(160_000) });
    expect(r.sent).toHaveLength(2);
  });
});

describe("screen session", () => {
  const frame = (jpegLength: number, extra: Record<string, unknown> = {}) => ({
    seq: 1, displayId: 0, width: 100, height: 50, pointWidth: 100, pointHeight: 50, scale: 1, jpeg: "A".repeat(jpegLength), ...extra,
  });

  it("cuts a 300,000-character jpeg into 262,144 + 37,856 and drops one of 546,137", async () => {
    const r = rig();
    await r.helpers.screen.open("ph-a");
    const ch = r.channels[0];
    ch.onMessage(frame(300_000));
    const parts = r.sent.map((s) => s.payload.data as Record<string, unknown>);
    expect(parts.map((p) => [p.part, p.parts, (p.data as string).length])).toEqual([[0, 2, FRAME_PART], [1, 2, 37_856]]);
    r.sent.length = 0;
    ch.onMessage(frame(546_137));
    ch.onMessage(frame(546_140)); // a multiple of 4, still over the limit
    expect(r.sent).toHaveLength(0);
    ch.onMessage(frame(546_136));
    expect(r.sent).toHaveLength(3);
    // The streamer hands each frame over as its JSON text.
    r.sent.length = 0;
    ch.onMessage(JSON.stringify(frame(8)));
    ch.onMessage("{not json");
    expect(r.sent).toHaveLength(1);
  });

  it.each([
    ["seq 0", { seq: 0 }],
    ["a width of 0", { width: 0 }],
    ["a fractional height", { height: 1.5 }],
    ["an infinite scale", { scale: Infinity }],
    ["characters outside base64", { jpeg: "AA-A" }],
    ["three padding characters", { jpeg: "A===" }],
  ])("drops a frame with %s", async (_n, extra) => {
    const r = rig();
    await r.helpers.screen.open("ph-a");
    r.channels[0].onMessage(frame(8, extra));
    expect(r.sent).toHaveLength(0);
  });

  it("drops frames while the socket holds more than 2 MB, or when the viewer is offline", async () => {
    const r = rig();
    await r.helpers.screen.open("ph-a");
    r.state.buffered = 2_097_153;
    r.channels[0].onMessage(frame(8));
    r.state.buffered = 0;
    r.online.delete("ph-a");
    r.channels[0].onMessage(frame(8));
    expect(r.sent).toHaveLength(0);
  });

  it("a second phone is refused while one watches", async () => {
    const r = rig();
    await r.helpers.screen.open("ph-a");
    await expect(r.helpers.screen.open("ph-b")).rejects.toThrow("다른 폰이 이 컴퓨터 화면을 보고 있습니다");
  });

  it("settings reaches no phone; stopped is forwarded and ends the session", async () => {
    const r = rig();
    await r.helpers.screen.open("ph-a");
    const status = r.handlers.get("screen-status")!;
    status({ state: "settings", reason: null });
    status({ state: "input", reason: "bogus" });
    status({ state: "stopped", reason: "requested" });
    expect(r.sent.map((s) => s.payload.data)).toEqual([{ state: "input", reason: null }, { state: "stopped", reason: "requested" }]);
    expect(r.helpers.screen.viewerId()).toBeNull();
    expect(r.channels[0].closed).toBe(true);
    await flush();
    expect(r.handlers.has("screen-status")).toBe(false);
  });

  it("stop tells the back end and ignores its failure", async () => {
    const r = rig({ invoke: async (cmd) => { if (cmd === "screen_stop") throw new Error("gone"); return null; } });
    await r.helpers.screen.open("ph-a");
    r.helpers.screen.stop();
    await flush();
    expect(r.helpers.screen.viewerId()).toBeNull();
  });
});

describe("uploads", () => {
  const panel = (written: string[]) => ({ panelId: "p1", write: (t: string) => void written.push(t) });
  const full = "A".repeat(UPLOAD_PART);

  it("collects parts in order, saves and types the path quoted with a blank after it", async () => {
    const r = rig();
    const p = panel(r.written);
    expect(await r.helpers.upload("ph-a", { uploadId: "u", name: "f.png", index: 0, total: 2, data: full }, p, 0)).toEqual({ ok: true, result: { received: 1 } });
    expect(await r.helpers.upload("ph-a", { uploadId: "u", name: "f.png", index: 1, total: 2, data: "QUJD" }, p, 1)).toEqual({ ok: true, result: { path: "/tmp/drops/my file.png" } });
    expect(r.written).toEqual(["'/tmp/drops/my file.png' "]);
    const saved = r.calls.find(([c]) => c === "term_save_drop")![1]!;
    expect((saved.data as string).length).toBe(UPLOAD_PART + 4);
  });

  it.each([
    ["part 1 before part 0", { index: 1, total: 3, data: full }, TEXT.order],
    ["an index past the total", { index: 3, total: 3, data: full }, TEXT.badPart],
    ["a total over 342", { index: 0, total: 343, data: full }, TEXT.badPart],
    ["a short middle part", { index: 0, total: 3, data: "QUJD" }, TEXT.badSize],
    ["a last part not a multiple of 4", { index: 0, total: 1, data: "QUJ" }, TEXT.badSize],
    ["an empty last part", { index: 0, total: 1, data: "" }, TEXT.badSize],
  ])("refuses %s", async (_n, args, error) => {
    const r = rig();
    expect(await r.helpers.upload("ph-a", { uploadId: "u", name: "f", ...args }, panel(r.written), 0)).toEqual({ ok: false, error });
  });

  it("a fifth upload in progress from one phone is refused; uploads idle for 300 s are forgotten", async () => {
    const r = rig();
    const p = panel(r.written);
    for (const id of ["1", "2", "3", "4"]) {
      expect((await r.helpers.upload("ph-a", { uploadId: id, name: "f", index: 0, total: 2, data: full }, p, 0)).ok).toBe(true);
    }
    expect(await r.helpers.upload("ph-a", { uploadId: "5", name: "f", index: 0, total: 2, data: full }, p, 0)).toEqual({ ok: false, error: TEXT.tooMany });
    // Another phone is not held back.
    expect((await r.helpers.upload("ph-b", { uploadId: "5", name: "f", index: 0, total: 2, data: full }, p, 0)).ok).toBe(true);
    expect((await r.helpers.upload("ph-a", { uploadId: "5", name: "f", index: 0, total: 2, data: full }, p, 300_001)).ok).toBe(true);
  });

  it("deferWrite saves without typing", async () => {
    const r = rig();
    const res = await r.helpers.upload("ph-a", { uploadId: "u", name: "f", index: 0, total: 1, data: "QUJD", deferWrite: true }, panel(r.written), 0);
    expect(res.ok).toBe(true);
    expect(r.written).toEqual([]);
  });
});
