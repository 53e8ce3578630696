/**
 * Per-phone state that outlives one command: phones attached to terminal tabs
 * (their output and their terminal sizes), the one phone watching the screen
 * and its frames cut into envelope-sized parts, and files arriving in parts.
 */
import { bytesToBase64 } from "@/terminal/bytes";
import { quoteDropPath } from "@/terminal/shellQuote";

export const OUTPUT_FLUSH_MS = 25;
export const OUTPUT_FLUSH_CHARS = 163_840;
export const FRAME_PART = 262_144;
export const MAX_FRAME_JPEG = 546_136;
export const MAX_SOCKET_BACKLOG = 2_097_152;
export const UPLOAD_IDLE_MS = 300_000;
export const UPLOAD_PART = 262_144;
export const UPLOAD_MAX_PARTS = 342;
export const UPLOADS_PER_PHONE = 4;
export const UPLOAD_TOTAL_CHARS = 134_217_728;

export const TEXT = {
  ended: "폰 연결이 종료되었습니다",
  screenTaken: "다른 폰이 이 컴퓨터 화면을 보고 있습니다",
  badPart: "첨부 조각이 잘못됐습니다",
  badSize: "첨부 조각 크기가 맞지 않습니다",
  tooMany: "동시에 보내는 첨부가 너무 많습니다",
  order: "첨부 순서가 어긋났습니다. 다시 보내 주세요",
  full: "이 컴퓨터가 받아 두는 첨부가 너무 많습니다. 잠시 뒤 다시 보내 주세요",
  saveFailed: "파일을 저장하지 못했습니다",
} as const;

export interface Size {
  cols: number;
  rows: number;
}

export interface FrameChannel {
  arg: string;
  close: () => void;
}

export interface HelperPorts {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  createChannel: (onMessage: (message: unknown) => void) => FrameChannel | null;
  send: (deviceId: string, payload: Record<string, unknown>) => unknown;
  isOnline: (deviceId: string) => boolean;
  /** Bytes the socket holds that it has not sent yet. */
  buffered: () => number;
  stopped: () => boolean;
  /** The panel of a back-end tab id ("term:<panel>"), or null. */
  panelOfTab: (tabId: string) => string | null;
  tabOf: (panelId: string) => string;
  markPhoneSized: (panelId: string, on: boolean) => void;
  /** Asks the panel's terminal view to fit itself again; false when it could not. */
  refit: (panelId: string) => boolean;
  /** Calls back with a panel whose terminal view was made anew. */
  watchRecreated?: (recreated: (panelId: string) => void) => () => void;
}

export type OpResult = { ok: true; result: unknown } | { ok: false; error: string };

interface Upload {
  panelId: string;
  name: string;
  total: number;
  parts: string[];
  chars: number;
  lastAt: number;
}

const STATES = new Set(["running", "locked", "stopped", "input", "settings"]);
const REASONS = new Set(["requested", "disabled", "ack_timeout", "unpaired", "permission_lost", "capture_failed", "replaced", "frame_sink_lost"]);
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const safeInt = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function errText(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
}

export class SessionHelpers {
  // Attachments.
  private byPhone = new Map<string, Set<string>>();
  private sizes = new Map<string, Array<{ deviceId: string; size: Size }>>();
  private kept = new Map<string, Size>();
  private queues = new Map<string, Promise<void>>();
  private buffers = new Map<string, { deviceId: string; panelId: string; chunks: Array<{ seq: unknown; data: string }>; chars: number }>();
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private outputSub: Promise<() => void> | null = null;
  private recreatedSub: (() => void) | null = null;

  // Uploads live for the page, not for the socket.
  private uploads = new Map<string, Upload>();

  readonly screen: ScreenSession;

  constructor(private readonly ports: HelperPorts) {
    this.screen = new ScreenSession(ports);
  }

  attachedPanels(deviceId: string): string[] {
    return [...(this.byPhone.get(deviceId) ?? [])];
  }

  private attachmentCount(): number {
    let n = 0;
    for (const set of this.byPhone.values()) n += set.size;
    return n;
  }

  async attach(deviceId: string, panelId: string, size: Size | null): Promise<void> {
    let set = this.byPhone.get(deviceId);
    if (!set) this.byPhone.set(deviceId, (set = new Set()));
    set.add(panelId);
    await this.subscribeOutput();
    if (this.ports.stopped() || !this.byPhone.get(deviceId)?.has(panelId)) throw new Error(TEXT.ended);
    if (!size) return;
    const list = (this.sizes.get(panelId) ?? []).filter((s) => s.deviceId !== deviceId);
    list.push({ deviceId, size });
    this.sizes.set(panelId, list);
    this.ports.markPhoneSized(panelId, true);
    await this.reevaluate(panelId);
  }

  private subscribeOutput(): Promise<() => void> {
    if (!this.outputSub) {
      this.outputSub = this.ports.listen("term-output", (p) => this.onOutput(p));
      if (this.ports.watchRecreated && !this.recreatedSub) {
        this.recreatedSub = this.ports.watchRecreated((panelId) => {
          if (!this.sizes.has(panelId) && !this.kept.has(panelId)) return;
          this.sizes.delete(panelId);
          this.ports.markPhoneSized(panelId, false);
          void this.reevaluate(panelId);
        });
      }
    }
    return this.outputSub;
  }

  private unsubscribeOutputIfIdle(): void {
    if (this.attachmentCount() > 0 || !this.outputSub) return;
    const sub = this.outputSub;
    this.outputSub = null;
    void sub.then((off) => off()).catch(() => {});
    this.recreatedSub?.();
    this.recreatedSub = null;
  }

  /** Detaches a phone from one panel or (without one) from all. */
  detach(deviceId: string, panelId?: string | null): void {
    const set = this.byPhone.get(deviceId);
    const panels = panelId ? (set?.has(panelId) ? [panelId] : []) : [...(set ?? [])];
    for (const p of panels) {
      set?.delete(p);
      this.buffers.delete(`${deviceId}\n${p}`);
    }
    if (set && set.size === 0) this.byPhone.delete(deviceId);
    this.unsubscribeOutputIfIdle();
    // A phone's sizes go with it, including those of panels it attached to and left already.
    const touched = new Set(panels);
    for (const [p, list] of this.sizes) {
      if (panelId && p !== panelId) continue;
      if (list.some((s) => s.deviceId === deviceId)) touched.add(p);
    }
    for (const p of touched) {
      const list = (this.sizes.get(p) ?? []).filter((s) => s.deviceId !== deviceId);
      if (list.length) this.sizes.set(p, list);
      else this.sizes.delete(p);
      void this.reevaluate(p);
    }
  }

  detachAll(): void {
    for (const id of [...this.byPhone.keys()]) this.detach(id);
    for (const p of [...this.sizes.keys()]) {
      this.sizes.delete(p);
      void this.reevaluate(p);
    }
  }

  /** Ends everything the relay client held; used when it stops. */
  stopAll(): void {
    this.detachAll();
    this.screen.stop();
  }

  /** Runs the panel's size decision after the ones queued before it. */
  reevaluate(panelId: string): Promise<void> {
    const prev = this.queues.get(panelId) ?? Promise.resolve();
    const next = prev.then(() => this.applySize(panelId)).catch(() => {});
    this.queues.set(panelId, next);
    void next.then(() => {
      if (this.queues.get(panelId) === next) this.queues.delete(panelId);
    });
    return next;
  }

  private async applySize(panelId: string): Promise<void> {
    const id = this.ports.tabOf(panelId);
    const list = this.sizes.get(panelId) ?? [];
    if (list.length > 0) {
      const newest = list[list.length - 1].size;
      if (!this.kept.has(panelId)) {
        const snap = await this.ports.invoke("term_snapshot", { id });
        if (isRecord(snap) && safeInt(snap.cols) && safeInt(snap.rows)) this.kept.set(panelId, { cols: snap.cols, rows: snap.rows });
      }
      await this.ports.invoke("term_resize", { id, cols: newest.cols, rows: newest.rows });
      return;
    }
    this.ports.markPhoneSized(panelId, false);
    const kept = this.kept.get(panelId);
    if (!kept) return;
    this.kept.delete(panelId);
    let fitted = false;
    try {
      fitted = this.ports.refit(panelId);
    } catch {
      fitted = false;
    }
    if (!fitted) await this.ports.invoke("term_resize", { id, cols: kept.cols, rows: kept.rows });
  }

  private onOutput(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.id !== "string") return;
    if (typeof payload.data !== "string" && !(payload.data instanceof Uint8Array)) return;
    const panelId = this.ports.panelOfTab(payload.id);
    if (!panelId) return;
    // Phones take the bytes as Base64 text.
    const data = typeof payload.data === "string" ? payload.data : bytesToBase64(payload.data);
    let big = false;
    for (const [deviceId, set] of this.byPhone) {
      if (!set.has(panelId)) continue;
      const key = `${deviceId}\n${panelId}`;
      let buf = this.buffers.get(key);
      if (!buf) this.buffers.set(key, (buf = { deviceId, panelId, chunks: [], chars: 0 }));
      buf.chunks.push({ seq: payload.seq, data });
      buf.chars += data.length;
      if (buf.chars > OUTPUT_FLUSH_CHARS) big = true;
    }
    if (this.buffers.size === 0) return;
    if (big) this.flush();
    else if (!this.flushTimer) this.flushTimer = setTimeout(() => this.flush(), OUTPUT_FLUSH_MS);
  }

  private flush(): void {
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    const all = [...this.buffers.values()];
    this.buffers.clear();
    for (const buf of all) {
      if (buf.chunks.length === 0) continue;
      void this.ports.send(buf.deviceId, { kind: "event", event: "term_output", data: { panelId: buf.panelId, chunks: buf.chunks } });
    }
  }

  /** One part of a file a phone attaches to a tab. */
  async upload(deviceId: string, args: Record<string, unknown>, panel: { panelId: string; write: (text: string) => void }, now: number): Promise<OpResult> {
    for (const [key, u] of this.uploads) if (now - u.lastAt > UPLOAD_IDLE_MS) this.uploads.delete(key);
    const { uploadId, name, index, total, data } = args;
    if (
      typeof uploadId !== "string" || uploadId.length > 64 ||
      typeof name !== "string" || name.length > 255 ||
      !Number.isInteger(index) || !Number.isInteger(total) ||
      typeof data !== "string" || data.length > UPLOAD_PART ||
      (total as number) < 1 || (total as number) > UPLOAD_MAX_PARTS ||
      (index as number) < 0 || (index as number) >= (total as number)
    ) {
      return { ok: false, error: TEXT.badPart };
    }
    const i = index as number;
    const n = total as number;
    const last = i === n - 1;
    if (last ? data.length === 0 || data.length % 4 !== 0 : data.length !== UPLOAD_PART || data.includes("=")) {
      return { ok: false, error: TEXT.badSize };
    }
    const key = `${deviceId}\n${uploadId}`;
    if (i === 0) {
      this.uploads.delete(key);
      const mine = [...this.uploads.keys()].filter((k) => k.startsWith(`${deviceId}\n`)).length;
      if (mine >= UPLOADS_PER_PHONE) return { ok: false, error: TEXT.tooMany };
      this.uploads.set(key, { panelId: panel.panelId, name, total: n, parts: [], chars: 0, lastAt: now });
    }
    const up = this.uploads.get(key);
    if (!up || up.panelId !== panel.panelId || up.name !== name || up.total !== n || up.parts.length !== i) {
      this.uploads.delete(key);
      return { ok: false, error: TEXT.order };
    }
    let held = 0;
    for (const u of this.uploads.values()) held += u.chars;
    if (held + data.length > UPLOAD_TOTAL_CHARS) {
      this.uploads.delete(key);
      return { ok: false, error: TEXT.full };
    }
    up.parts.push(data);
    up.chars += data.length;
    up.lastAt = now;
    if (!last) return { ok: true, result: { received: i + 1 } };
    this.uploads.delete(key);
    let path: unknown;
    try {
      path = await this.ports.invoke("term_save_drop", { name, data: up.parts.join("") });
    } catch (e) {
      return { ok: false, error: errText(e) };
    }
    if (typeof path !== "string" || path === "") return { ok: false, error: TEXT.saveFailed };
    if (args.deferWrite !== true) panel.write(`${quoteDropPath(path)} `);
    return { ok: true, result: { path } };
  }
}

/** The one phone watching the Mac's screen and the forwarding of its frames. */
export class ScreenSession {
  private viewer: string | null = null;
  private channel: FrameChannel | null = null;
  private statusSub: Promise<() => void> | null = null;

  constructor(private readonly ports: HelperPorts) {}

  viewerId(): string | null {
    return this.viewer;
  }

  async open(deviceId: string): Promise<string> {
    if (this.viewer && this.viewer !== deviceId) throw new Error(TEXT.screenTaken);
    this.viewer = deviceId;
    this.channel?.close();
    const channel = this.ports.createChannel((m) => this.forward(m));
    this.channel = channel;
    if (!channel) {
      this.viewer = null;
      throw new Error(TEXT.ended);
    }
    if (!this.statusSub) this.statusSub = this.ports.listen("screen-status", (p) => this.onStatus(p));
    await this.statusSub;
    if (this.ports.stopped() || this.viewer !== deviceId) {
      if (this.viewer === deviceId) this.close(deviceId);
      throw new Error(TEXT.ended);
    }
    return channel.arg;
  }

  close(deviceId?: string): void {
    if (!this.viewer || (deviceId !== undefined && deviceId !== this.viewer)) return;
    this.viewer = null;
    const sub = this.statusSub;
    this.statusSub = null;
    void sub?.then((off) => off()).catch(() => {});
    this.channel?.close();
    this.channel = null;
  }

  permission(deviceId: string, data: unknown): void {
    void this.ports.send(deviceId, { kind: "event", event: "screen_permission", data });
  }

  /** Ends the session of that phone (or of whoever watches) and tells the back end. */
  stop(deviceId?: string): void {
    const who = deviceId ?? this.viewer;
    if (!who || (deviceId !== undefined && this.viewer !== deviceId)) return;
    this.close(who);
    void this.ports.invoke("screen_stop", { deviceId: who }).catch(() => {});
  }

  private forward(message: unknown): void {
    const viewer = this.viewer;
    if (!viewer || !this.ports.isOnline(viewer) || this.ports.buffered() > MAX_SOCKET_BACKLOG) return;
    // The streamer sends each frame as its JSON text.
    let m = message;
    if (typeof m === "string") {
      try {
        m = JSON.parse(m);
      } catch {
        return;
      }
    }
    if (!isRecord(m)) return;
    const { seq, displayId, width, height, pointWidth, pointHeight, scale, jpeg } = m;
    if (!safeInt(seq) || seq < 1 || !safeInt(displayId) || !safeInt(width) || width < 1 || !safeInt(height) || height < 1) return;
    if (!finite(pointWidth) || !finite(pointHeight) || !finite(scale)) return;
    if (typeof jpeg !== "string" || jpeg.length === 0 || jpeg.length > MAX_FRAME_JPEG || jpeg.length % 4 !== 0 || !BASE64.test(jpeg)) return;
    const parts = Math.ceil(jpeg.length / FRAME_PART);
    for (let part = 0; part < parts; part++) {
      const data = jpeg.slice(part * FRAME_PART, (part + 1) * FRAME_PART);
      void this.ports.send(viewer, {
        kind: "event",
        event: "screen_frame",
        data: { seq, part, parts, displayId, width, height, pointWidth, pointHeight, scale, data },
      });
    }
  }

  private onStatus(p: unknown): void {
    if (!isRecord(p) || typeof p.state !== "string" || !STATES.has(p.state)) return;
    const reason = typeof p.reason === "string" && REASONS.has(p.reason) ? p.reason : null;
    const viewer = this.viewer;
    if (p.state !== "settings" && viewer) void this.ports.send(viewer, { kind: "event", event: "screen_state", data: { state: p.state, reason } });
    if (p.state === "stopped" && viewer) this.close(viewer);
  }
}
