/**
 * The Mac's side of the phone relay: one WebSocket to the hosted relay,
 * signed in with the service token and the Mac's identity, kept alive by a
 * heartbeat the relay echoes back, reconnected with back-off. Every text a
 * phone sends is a sealed envelope opened by the back end; replies and live
 * events are sealed there too. Nothing here is shown to the user: problems go
 * to the application log through a throttled writer.
 */
import {
  ECHO_TIMEOUT_MS,
  FIRST_DELAY_MS,
  HEARTBEAT_MS,
  HIDDEN_ACCOUNTS_MS,
  LOG_REPEAT_MS,
  MAC_NAME,
  MAX_DELAY_MS,
  MAX_ENVELOPE,
  OPEN,
  relayUrl,
  SNAPSHOT_POLL_MS,
  SNAPSHOT_STALE_MS,
  intervalWhile,
  TAB_PUSH_DELAY_MS,
  cut,
  errText,
  isRecord,
  validId,
  type CommandResult,
  type SocketLike,
} from "./relaySocket";
import { SessionHelpers, type HelperPorts } from "./sessionHelpers";

export interface RelayDeps {
  /** A back-end command; rejects with the back end's error text. */
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** The hosted-service session token, or null when not signed in. */
  token: () => string | null;
  /** The hosted service's origin ("https://…"). */
  origin: () => string;
  openSocket: (url: string) => SocketLike;
  /** A desktop notification. */
  notify: (title: string, body: string) => void;
  /** Runs one phone command (the executor); may throw. */
  execute: (client: RelayClient, deviceId: string, cmd: string, args: Record<string, unknown>) => Promise<CommandResult>;
  /** The tab summaries pushed to phones as "tabs". */
  tabSummaries: () => unknown[] | Promise<unknown[]>;
  /** Subscribes to everything that may change the tab list. */
  watchTabs: (changed: () => void) => () => void;
  /** The agents snapshot: time of its last refresh and a refresh. */
  snapshotAge?: () => number;
  refreshSnapshot?: () => unknown;
  /** Refreshes the hidden Claude account folders. */
  refreshHiddenAccounts?: () => unknown;
  /** Ports of the session helpers (terminal output, screen frames). */
  helpers: Omit<HelperPorts, "send" | "isOnline" | "buffered" | "stopped">;
  console?: (text: string) => void;
  now?: () => number;
  /** Online/offline notices of the browser. */
  watchOnline?: (online: () => void) => () => void;
}

export class RelayClient {
  readonly helpers: SessionHelpers;
  private socket: SocketLike | null = null;
  private stopped = false;
  private started = false;
  private macId: string | null = null;
  private macPub: string | null = null;
  private delay = FIRST_DELAY_MS;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private echoTimer: ReturnType<typeof setTimeout> | null = null;
  private counter = 0;
  private online = new Set<string>();
  private onlineObservers = new Set<(on: boolean) => void>();
  private announced = new Set<string>();
  private logged = new Map<string, number>();
  private tabPush: ReturnType<typeof setTimeout> | null = null;
  private cleanups: Array<() => void> = [];

  constructor(private readonly deps: RelayDeps) {
    this.helpers = new SessionHelpers({
      ...deps.helpers,
      send: (deviceId, payload) => this.send(deviceId, payload),
      isOnline: (deviceId) => this.online.has(deviceId),
      buffered: () => this.socket?.bufferedAmount ?? 0,
      stopped: () => this.stopped,
    });
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  // ---- lifecycle ----

  start(): void {
    if (this.started) return;
    this.started = true;
    this.stopped = false;
    this.cleanups.push(this.deps.watchTabs(() => this.scheduleTabPush()));
    if (this.deps.watchOnline) {
      this.cleanups.push(
        this.deps.watchOnline(() => {
          if (!this.socket) {
            this.delay = FIRST_DELAY_MS;
            this.clearReconnect();
            void this.connect();
          } else this.beat();
        }),
      );
    }
    if (this.deps.refreshSnapshot) {
      // Only a phone online reads the snapshot: while none is, no timer
      // wakes the page for it.
      const follow = intervalWhile(() => {
        const age = this.now() - (this.deps.snapshotAge?.() ?? 0);
        if (age >= SNAPSHOT_STALE_MS) void Promise.resolve().then(() => this.deps.refreshSnapshot?.()).catch(() => {});
      }, SNAPSHOT_POLL_MS);
      this.onlineObservers.add(follow);
      follow(this.online.size > 0);
      this.cleanups.push(() => void (this.onlineObservers.delete(follow), follow(false)));
    }
    if (this.deps.refreshHiddenAccounts) {
      const refresh = () => void Promise.resolve().then(() => this.deps.refreshHiddenAccounts?.()).catch(() => {});
      refresh();
      const timer = setInterval(refresh, HIDDEN_ACCOUNTS_MS);
      this.cleanups.push(() => clearInterval(timer));
    }
    void this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.started = false;
    for (const c of this.cleanups.splice(0)) c();
    this.clearReconnect();
    this.clearHeartbeat();
    if (this.tabPush) clearTimeout(this.tabPush);
    this.tabPush = null;
    this.helpers.stopAll();
    this.setOnline(new Set());
    const socket = this.socket;
    this.socket = null;
    if (socket) this.closeSocket(socket);
  }

  /** Connects now (delay reset) when no socket exists. */
  ensureConnected(): void {
    this.delay = FIRST_DELAY_MS;
    if (this.socket || this.stopped) return;
    this.clearReconnect();
    void this.connect();
  }

  phoneOnline(): boolean {
    return this.online.size > 0;
  }

  onlinePhones(): string[] {
    return [...this.online];
  }

  watchPhoneOnline(observer: (on: boolean) => void): () => void {
    this.onlineObservers.add(observer);
    return () => this.onlineObservers.delete(observer);
  }

  /** The delay before the next reconnect (for tests and diagnostics). */
  currentDelay(): number {
    return this.delay;
  }

  // ---- connection ----

  private async connect(): Promise<void> {
    if (this.stopped || this.socket) return;
    const token = this.deps.token();
    if (!token) {
      this.scheduleReconnect();
      return;
    }
    if (!this.macId || !this.macPub) {
      try {
        const id = await this.deps.invoke("remote_identity");
        if (!isRecord(id) || typeof id.macId !== "string" || !id.macId || typeof id.macPub !== "string" || !id.macPub) {
          this.scheduleReconnect();
          return;
        }
        this.macId = id.macId;
        this.macPub = id.macPub;
      } catch (e) {
        this.log(`identity 실패(${cut(errText(e), 60)})`);
        this.scheduleReconnect();
        return;
      }
      if (this.stopped || this.socket) return;
    }
    const url = relayUrl(this.deps.origin());
    let socket: SocketLike;
    try {
      socket = this.deps.openSocket(url);
    } catch (e) {
      this.log(`중계 연결 실패(${cut(errText(e), 60)})`);
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      try {
        socket.send(JSON.stringify({ type: "auth", token, role: "mac", id: this.macId, pub: this.macPub }));
      } catch {
        this.drop(socket, true);
      }
    };
    socket.onmessage = (ev) => this.onFrame(socket, ev.data);
    socket.onclose = (ev) => {
      if (this.socket !== socket) return;
      const code = typeof ev?.code === "number" ? String(ev.code) : "?";
      const reason = typeof ev?.reason === "string" && ev.reason ? ` ${cut(ev.reason, 40)}` : "";
      this.log(`중계 연결 끊김 code=${code}${reason}`);
      this.drop(socket, false);
    };
    socket.onerror = () => {};
  }

  private scheduleReconnect(): void {
    if (this.stopped || this.reconnectTimer) return;
    const wait = this.delay;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect();
    }, wait);
    this.delay = Math.min(this.delay * 2, MAX_DELAY_MS);
  }

  private clearReconnect(): void {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private clearHeartbeat(): void {
    if (this.heartbeat) clearInterval(this.heartbeat);
    if (this.echoTimer) clearTimeout(this.echoTimer);
    this.heartbeat = null;
    this.echoTimer = null;
  }

  private closeSocket(socket: SocketLike): void {
    socket.onopen = null;
    socket.onmessage = null;
    socket.onclose = null;
    socket.onerror = null;
    try {
      socket.close();
    } catch {
      // Closing a socket that never opened may throw; it is gone either way.
    }
  }

  private drop(socket: SocketLike, resetDelay: boolean): void {
    if (this.socket !== socket) return;
    this.socket = null;
    this.clearHeartbeat();
    this.closeSocket(socket);
    this.setOnline(new Set());
    this.helpers.detachAll();
    this.helpers.screen.stop();
    if (resetDelay) this.delay = FIRST_DELAY_MS;
    this.scheduleReconnect();
  }

  private beat(): void {
    const socket = this.socket;
    if (!socket || !this.macId || this.echoTimer) return;
    this.counter += 1;
    try {
      socket.send(JSON.stringify({ to: this.macId, data: `hb:${this.counter}` }));
    } catch {
      this.drop(socket, true);
      return;
    }
    this.echoTimer = setTimeout(() => {
      this.echoTimer = null;
      (this.deps.console ?? ((t: string) => console.warn(t)))("[remote] 중계 메아리가 돌아오지 않아 다시 연결합니다");
      this.drop(socket, true);
    }, ECHO_TIMEOUT_MS);
  }

  private setOnline(next: Set<string>): void {
    const was = this.online.size > 0;
    this.online = next;
    const is = next.size > 0;
    if (was !== is) for (const o of [...this.onlineObservers]) o(is);
  }

  // ---- frames ----

  private onFrame(socket: SocketLike, raw: unknown): void {
    if (this.socket !== socket || typeof raw !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(raw);
    } catch {
      return;
    }
    if (!isRecord(frame)) return;
    if (frame.type === "ready") {
      this.delay = FIRST_DELAY_MS;
      this.clearHeartbeat();
      this.heartbeat = setInterval(() => this.beat(), HEARTBEAT_MS);
      return;
    }
    if (frame.type === "undeliverable") {
      if (frame.to === this.macId) this.drop(socket, true);
      return;
    }
    if (frame.type === "peers") {
      if (Array.isArray(frame.peers)) this.onPeers(frame.peers);
      return;
    }
    if (typeof frame.from === "string" && typeof frame.data === "string") {
      if (frame.from === this.macId && frame.data.startsWith("hb:")) {
        if (this.echoTimer) clearTimeout(this.echoTimer);
        this.echoTimer = null;
        return;
      }
      void this.onEnvelope(frame.data);
    }
  }

  private onPeers(peers: unknown[]): void {
    const phones = new Set<string>();
    for (const p of peers) if (isRecord(p) && p.role === "phone" && typeof p.id === "string") phones.add(p.id);
    const gone = [...this.online].filter((id) => !phones.has(id));
    this.setOnline(phones);
    for (const id of gone) {
      this.helpers.detach(id);
      this.helpers.screen.stop(id);
    }
    this.scheduleTabPush();
  }

  private async onEnvelope(data: string): Promise<void> {
    let opened: unknown;
    try {
      opened = await this.deps.invoke("remote_unseal", { data });
    } catch (e) {
      this.log(`unseal 실패(${cut(errText(e), 60)})`);
      return;
    }
    if (!isRecord(opened) || typeof opened.deviceId !== "string" || !isRecord(opened.payload)) return;
    const deviceId = opened.deviceId;
    const payload = opened.payload;
    if (opened.kind === "paired" || payload.kind === "paired") {
      const next = new Set(this.online);
      next.add(deviceId);
      this.setOnline(next);
      const auto = payload.auto === true;
      await this.send(deviceId, { kind: "paired", macName: MAC_NAME, auto });
      if (auto && !this.announced.has(deviceId)) {
        this.announced.add(deviceId);
        const name = typeof payload.name === "string" && payload.name ? payload.name : "Phone";
        try {
          this.deps.notify("ZEB KORVANE", `새 폰이 같은 계정으로 연결됨: ${name} — 설정 → 폰 연결에서 해제 가능`);
        } catch {
          // A refused notification changes nothing about the pairing.
        }
      }
      if (typeof window !== "undefined") window.dispatchEvent(new Event("zeb-remote-paired"));
      this.scheduleTabPush();
      return;
    }
    if (payload.kind !== "cmd") return;
    const { id, cmd } = payload;
    if (!validId(id) || !validId(cmd)) return;
    const args = isRecord(payload.args) ? payload.args : {};
    const started = this.now();
    let result: CommandResult;
    try {
      result = await this.deps.execute(this, deviceId, cmd, args);
    } catch (e) {
      result = { ok: false, error: cut(errText(e), 200) };
    }
    const took = this.now() - started;
    if (took > 5_000 || !result.ok) {
      this.log(`${cmd} ${took}ms${result.ok ? "" : ` 실패(${cut(result.error, 60)})`}`);
    }
    await this.send(deviceId, result.ok ? { kind: "res", id, ok: true, result: result.result } : { kind: "res", id, ok: false, error: result.error });
  }

  // ---- sending ----

  /** Seals `payload` for the phone and sends it; never throws, never retries. */
  async send(deviceId: string, payload: Record<string, unknown>): Promise<void> {
    let envelope: unknown;
    try {
      envelope = await this.deps.invoke("remote_seal", { deviceId, payload });
    } catch (e) {
      this.log(`seal 실패(${cut(errText(e), 60)})`);
      return;
    }
    if (typeof envelope !== "string") return;
    if (envelope.length > MAX_ENVELOPE) {
      const what = payload.kind === "event" && typeof payload.event === "string" ? payload.event : "res";
      this.log(`보낼 글이 너무 큼 ${Math.round(envelope.length / 1024)}KB ${what}`);
      return;
    }
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) {
      this.log("보내기 건너뜀 — 중계 연결 없음");
      return;
    }
    try {
      socket.send(JSON.stringify({ to: deviceId, data: envelope }));
    } catch (e) {
      this.log(`보내기 실패(${cut(errText(e), 60)})`);
    }
  }

  /** Pushes a live event to one phone. */
  pushEvent(deviceId: string, event: string, data: unknown): Promise<void> {
    return this.send(deviceId, { kind: "event", event, data });
  }

  // ---- tab list ----

  scheduleTabPush(): void {
    if (this.stopped || this.online.size === 0 || this.tabPush) return;
    this.tabPush = setTimeout(() => {
      this.tabPush = null;
      void this.pushTabs();
    }, TAB_PUSH_DELAY_MS);
  }

  /** Builds the tab summaries and logs one line about them. */
  async buildTabs(): Promise<unknown[]> {
    const list = await this.deps.tabSummaries();
    const claude = list.filter((t) => isRecord(t) && t.kind === "claude") as Record<string, unknown>[];
    const missing = (field: string) => claude.filter((t) => t[field] === undefined || t[field] === null || t[field] === "").length;
    this.log(`탭 목록 ${list.length}개(claude ${claude.length}, status 없음 ${missing("status")}, folder 없음 ${missing("folder")}, account 없음 ${missing("account")})`);
    return list;
  }

  private async pushTabs(): Promise<void> {
    let list: unknown[];
    try {
      list = await this.buildTabs();
    } catch (e) {
      this.log(`탭 목록 만들기 실패(${cut(errText(e), 80)})`);
      return;
    }
    for (const id of [...this.online]) void this.pushEvent(id, "tabs", list);
  }

  // ---- log ----

  /** Hands a line to the application log, the same text at most once a minute. */
  log(text: string): void {
    const now = this.now();
    const last = this.logged.get(text);
    if (last !== undefined && now - last < LOG_REPEAT_MS) return;
    if (this.logged.size > 50) this.logged.clear();
    this.logged.set(text, now);
    void this.deps.invoke("account_failover_log", { line: `remote: ${text}` }).catch(() => {});
  }
}

/** The relay's address: the service origin with ws(s) and "/ws/remote". */
