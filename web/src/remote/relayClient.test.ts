import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RelayClient, type RelayDeps } from "./relayClient";
import { relayUrl, type CommandResult, type SocketLike } from "./relaySocket";

class FakeSocket implements SocketLike {
  readyState = 0;
  bufferedAmount = 0;
  sent: unknown[] = [];
  closed = false;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code?: number; reason?: string }) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  frame(value: unknown) {
    this.onmessage?.({ data: typeof value === "string" ? value : JSON.stringify(value) });
  }
}

interface Rig {
  client: RelayClient;
  sockets: FakeSocket[];
  logs: string[];
  notes: string[];
  console: string[];
  token: { value: string | null; reads: number };
  execute: ReturnType<typeof vi.fn>;
  sealSize: { value: number | null };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function rig(overrides: Partial<RelayDeps> = {}): Rig {
  const sockets: FakeSocket[] = [];
  const logs: string[] = [];
  const notes: string[] = [];
  const consoleLines: string[] = [];
  const token = { value: "tok" as string | null, reads: 0 };
  const sealSize = { value: null as number | null };
  const execute = vi.fn(async (_c: RelayClient, _d: string, cmd: string): Promise<CommandResult> => ({ ok: true, result: { ran: cmd } }));
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    switch (cmd) {
      case "remote_identity":
        return { macId: "mac-1", macPub: "cHVi" };
      case "remote_seal":
        return sealSize.value !== null ? "x".repeat(sealSize.value) : JSON.stringify({ for: args.deviceId, payload: args.payload });
      case "remote_unseal": {
        const data = String(args.data);
        if (data.startsWith("bad")) throw new Error("envelope signature does not verify");
        return JSON.parse(data);
      }
      case "account_failover_log":
        logs.push(String(args.line));
        return null;
      default:
        return null;
    }
  });
  const client = new RelayClient({
    invoke,
    token: () => (token.reads++, token.value),
    origin: () => "https://relay.test",
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    notify: (title, body) => notes.push(`${title}|${body}`),
    execute,
    tabSummaries: () => [{ panelId: "p1", kind: "claude", status: "idle" }],
    watchTabs: () => () => {},
    helpers: {
      invoke,
      listen: async () => () => {},
      createChannel: () => ({ arg: "__CHANNEL__:1", close: () => {} }),
      panelOfTab: (id) => (id.startsWith("term:") ? id.slice(5) : null),
      tabOf: (p) => `term:${p}`,
      markPhoneSized: () => {},
      refit: () => true,
    },
    console: (t) => consoleLines.push(t),
    ...overrides,
  });
  return { client, sockets, logs, notes, console: consoleLines, token, execute, sealSize };
}

const messagesTo = (s: FakeSocket, to: string) =>
  s.sent.filter((f): f is { to: string; data: string } => typeof f === "object" && f !== null && (f as { to?: string }).to === to).map((f) => JSON.parse(f.data).payload);

async function connected(r: Rig): Promise<FakeSocket> {
  r.client.start();
  await flush();
  const s = r.sockets[r.sockets.length - 1];
  s.open();
  s.frame({ type: "ready" });
  return s;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("connecting", () => {
  it("derives the relay address from the service origin", () => {
    expect(relayUrl("https://app.example.com")).toBe("wss://app.example.com/ws/remote");
    expect(relayUrl("http://127.0.0.1:4000/")).toBe("ws://127.0.0.1:4000/ws/remote");
  });

  it("sends the auth frame first with the token and the Mac's identity", async () => {
    const r = rig();
    r.client.start();
    await flush();
    expect(r.sockets).toHaveLength(1);
    expect(r.sockets[0].url).toBe("wss://relay.test/ws/remote");
    r.sockets[0].open();
    expect(r.sockets[0].sent[0]).toEqual({ type: "auth", token: "tok", role: "mac", id: "mac-1", pub: "cHVi" });
    r.client.stop();
  });

  it("opens no socket while signed out and retries after 1, 2, 4 … 60 s until a token appears", async () => {
    const r = rig();
    r.token.value = null;
    r.client.start();
    await flush();
    const waits = [1_000, 2_000, 4_000, 8_000, 16_000, 32_000, 60_000, 60_000];
    expect(r.token.reads).toBe(1);
    for (const [i, wait] of waits.entries()) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(r.token.reads).toBe(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(r.token.reads).toBe(i + 2);
      expect(r.sockets).toHaveLength(0);
    }
    r.token.value = "tok";
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.sockets).toHaveLength(1);
    r.client.stop();
  });

  it("heartbeats every 25 s after ready, addressed to the Mac itself", async () => {
    const r = rig();
    const s = await connected(r);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(s.sent.at(-1)).toEqual({ to: "mac-1", data: "hb:1" });
    s.frame({ from: "mac-1", data: "hb:1" });
    await vi.advanceTimersByTimeAsync(25_000);
    expect(s.sent.at(-1)).toEqual({ to: "mac-1", data: "hb:2" });
    r.client.stop();
  });

  it("reconnects 10 s after the first heartbeat when the relay never echoes", async () => {
    const r = rig();
    const s = await connected(r);
    await vi.advanceTimersByTimeAsync(25_000);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(s.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.closed).toBe(true);
    expect(r.console).toEqual(["[remote] 중계 메아리가 돌아오지 않아 다시 연결합니다"]);
    // The delay was reset: the next socket opens 1 s later.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(r.sockets).toHaveLength(2);
    r.client.stop();
  });

  it("reconnects at once (delay reset) on undeliverable; a close is logged with its code and reason", async () => {
    const r = rig();
    const s = await connected(r);
    s.frame({ type: "undeliverable", to: "mac-1" });
    expect(s.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(r.sockets).toHaveLength(2);
    const s2 = r.sockets[1];
    s2.open();
    s2.onclose?.({ code: 1006, reason: "x".repeat(50) });
    await flush();
    expect(r.logs).toContain(`remote: 중계 연결 끊김 code=1006 ${"x".repeat(40)}`);
    r.client.stop();
  });

  it("stop closes the socket and schedules nothing", async () => {
    const r = rig();
    const s = await connected(r);
    r.client.stop();
    expect(s.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(r.sockets).toHaveLength(1);
  });
});

describe("phones", () => {
  it("two peers frames: a phone that left is detached and its screen share stopped", async () => {
    const r = rig();
    const s = await connected(r);
    const seen: boolean[] = [];
    r.client.watchPhoneOnline((on) => seen.push(on));
    s.frame({ type: "peers", peers: [{ id: "ph-a", role: "phone" }, { id: "ph-b", role: "phone" }, { id: "mac-1", role: "mac" }] });
    expect(r.client.onlinePhones().sort()).toEqual(["ph-a", "ph-b"]);
    await r.client.helpers.attach("ph-a", "p1", null);
    await r.client.helpers.screen.open("ph-a");
    const stop = vi.spyOn(r.client.helpers.screen, "stop");
    s.frame({ type: "peers", peers: [{ id: "ph-b", role: "phone" }] });
    expect(r.client.helpers.attachedPanels("ph-a")).toEqual([]);
    expect(stop).toHaveBeenCalledWith("ph-a");
    expect(r.client.helpers.screen.viewerId()).toBeNull();
    s.frame({ type: "peers", peers: [] });
    expect(seen).toEqual([true, false]);
    r.client.stop();
  });

  it("reads a stale snapshot every 10 s only while a phone is online", async () => {
    const refreshSnapshot = vi.fn(async () => {});
    const r = rig({ refreshSnapshot, snapshotAge: () => 0 });
    const s = await connected(r);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(refreshSnapshot).not.toHaveBeenCalled();
    s.frame({ type: "peers", peers: [{ id: "ph-a", role: "phone" }] });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(refreshSnapshot).toHaveBeenCalledTimes(1);
    s.frame({ from: "mac-1", data: "hb:1" });
    s.frame({ type: "peers", peers: [] });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(refreshSnapshot).toHaveBeenCalledTimes(1);
    r.client.stop();
  });

  it("answers a command with its id; ids of 64 characters are answered, 65 dropped", async () => {
    const r = rig();
    const s = await connected(r);
    const cmd = (id: string) => ({ from: "ph-a", data: JSON.stringify({ deviceId: "ph-a", kind: "cmd", payload: { kind: "cmd", cmd: "usage", id, ts: 1 } }) });
    s.frame(cmd("a".repeat(64)));
    s.frame(cmd("b".repeat(65)));
    await flush();
    expect(messagesTo(s, "ph-a")).toEqual([{ kind: "res", id: "a".repeat(64), ok: true, result: { ran: "usage" } }]);
    expect(r.execute).toHaveBeenCalledTimes(1);
    r.client.stop();
  });

  it("an executor that throws answers ok false with the message cut to 200 characters", async () => {
    const r = rig();
    r.execute.mockImplementation(async () => {
      throw new Error("y".repeat(300));
    });
    const s = await connected(r);
    s.frame({ from: "ph-a", data: JSON.stringify({ deviceId: "ph-a", kind: "cmd", payload: { kind: "cmd", cmd: "tabs", id: "1" } }) });
    await flush();
    expect(messagesTo(s, "ph-a")).toEqual([{ kind: "res", id: "1", ok: false, error: "y".repeat(200) }]);
    expect(r.logs.some((l) => l.startsWith("remote: tabs ") && l.includes(" 실패(" + "y".repeat(60) + ")"))).toBe(true);
    r.client.stop();
  });

  it("a failed unseal sends nothing and logs one line", async () => {
    const r = rig();
    const s = await connected(r);
    const before = s.sent.length;
    s.frame({ from: "ph-a", data: "bad envelope" });
    await flush();
    expect(s.sent.length).toBe(before);
    expect(r.logs).toEqual(["remote: unseal 실패(envelope signature does not verify)"]);
    r.client.stop();
  });

  it("one desktop notification per autopaired device per run, none for a code pairing", async () => {
    const r = rig();
    const s = await connected(r);
    const paired = vi.fn();
    window.addEventListener("zeb-remote-paired", paired);
    const pair = (deviceId: string, auto: boolean) =>
      s.frame({ from: deviceId, data: JSON.stringify({ deviceId, kind: "paired", payload: { kind: "paired", deviceId, name: "Pixel", auto } }) });
    pair("ph-auto", true);
    await flush();
    pair("ph-auto", true);
    await flush();
    pair("ph-code", false);
    await flush();
    expect(r.notes).toEqual(["ZEB KORVANE|새 폰이 같은 계정으로 연결됨: Pixel — 설정 → 폰 연결에서 해제 가능"]);
    expect(paired).toHaveBeenCalledTimes(3);
    expect(messagesTo(s, "ph-code")).toEqual([{ kind: "paired", macName: "Zeb Korvane", auto: false }]);
    expect(r.client.phoneOnline()).toBe(true);
    window.removeEventListener("zeb-remote-paired", paired);
    r.client.stop();
  });

  it("a reply sealed over 500,000 characters is not sent and is logged", async () => {
    const r = rig();
    const s = await connected(r);
    r.sealSize.value = 500_001;
    const before = s.sent.length;
    await r.client.send("ph-a", { kind: "event", event: "tabs", data: [] });
    expect(s.sent.length).toBe(before);
    expect(r.logs).toEqual(["remote: 보낼 글이 너무 큼 488KB tabs"]);
    r.sealSize.value = 500_000;
    await r.client.send("ph-a", { kind: "res", id: "1", ok: true, result: null });
    expect(s.sent.length).toBe(before + 1);
    r.client.stop();
  });

  it("logs the same text at most once per 60,000 ms", async () => {
    const r = rig();
    r.client.log("same");
    r.client.log("same");
    await vi.advanceTimersByTimeAsync(59_999);
    r.client.log("same");
    await vi.advanceTimersByTimeAsync(1);
    r.client.log("same");
    await flush();
    expect(r.logs).toEqual(["remote: same", "remote: same"]);
  });

  it("pushes the tab list 500 ms after a change while a phone is online", async () => {
    const r = rig();
    const s = await connected(r);
    s.frame({ type: "peers", peers: [{ id: "ph-a", role: "phone" }] });
    await vi.advanceTimersByTimeAsync(499);
    expect(messagesTo(s, "ph-a")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(messagesTo(s, "ph-a")).toEqual([{ kind: "event", event: "tabs", data: [{ panelId: "p1", kind: "claude", status: "idle" }] }]);
    expect(r.logs.some((l) => l.startsWith("remote: 탭 목록 1개(claude 1"))).toBe(true);
    r.client.stop();
  });
});
