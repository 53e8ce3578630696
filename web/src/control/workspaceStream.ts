/**
 * The hosted service's workspace event stream (server-sent events) and the
 * GUI actions it carries: reconnection with the last sequence seen, gap
 * reports, reassembly of chunked agent output, and the dispatcher that acts
 * on panels, terminals and web views.
 */
import { serviceOrigin } from "@/bridge/service";
import { clearAuthDegraded, FAILURE_RUN_GAP_MS, FAILURE_RUN_LIMIT_MS, logoutService } from "@/auth/tracker";

export type StreamStatus = "connecting" | "reconnecting" | "connected" | "unauthorized" | "failed";

export interface StreamEvent {
  event: string;
  seq?: number;
  data: Record<string, unknown>;
}

export interface StreamHandlers {
  onEvent?: (event: StreamEvent) => void;
  onStatus?: (status: StreamStatus) => void;
  onError?: (error: unknown) => void;
  onGap?: (missing: number) => void;
  onReconnect?: () => void;
  onDisconnect?: () => void;
}

export interface StreamDeps {
  fetch?: typeof fetch;
  setTimer?: (fn: () => void, ms: number) => () => void;
  now?: () => number;
  signOut?: () => void;
  clearAuthTracking?: () => void;
}

export const LOG_PREFIX = "[devizared-bridge]";

export function unauthorizedDelay(n: number): number {
  return Math.min(1000 * 2 ** Math.min(n, 5), 30000);
}

export function failureDelay(n: number): number {
  return Math.min(1000 * 2 ** Math.min(n, 6), 30000);
}

/** True when a 401's reason means the sign-in is gone for good. */
export function isFinalUnauthorized(reason: string): boolean {
  const text = reason.toLowerCase();
  return text.includes("revoked") || (text.includes("expired") && !text.includes("invalid"));
}

async function reasonOf(response: Response): Promise<string> {
  let text = "";
  try {
    text = await response.text();
  } catch {
    return "";
  }
  try {
    const detail = (JSON.parse(text) as { detail?: unknown } | null)?.detail;
    if (typeof detail === "string") return detail;
  } catch {
    // Not JSON: the text is the reason.
  }
  return text;
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException ? error.name === "AbortError" : (error as { name?: unknown } | null)?.name === "AbortError";
}

interface ChunkBuffer {
  total: number;
  parts: Map<number, string>;
}

/** Opens the stream; it reconnects by itself until `disconnect` or a final failure. */
export function openEventStream(
  path: string,
  token: string,
  handlers: StreamHandlers,
  maxFailures = 10,
  deps: StreamDeps = {},
): { disconnect: () => void } {
  const doFetch = deps.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));
  const setTimer =
    deps.setTimer ??
    ((fn: () => void, ms: number) => {
      const id = setTimeout(fn, ms);
      return () => clearTimeout(id);
    });
  const now = deps.now ?? Date.now;
  const signOut = deps.signOut ?? logoutService;
  const clearAuth = deps.clearAuthTracking ?? clearAuthDegraded;

  let stopped = false;
  let attempts = 0;
  let failures = 0;
  let unauthorized = 0;
  let firstUnauthorizedAt: number | null = null;
  let lastUnauthorizedAt: number | null = null;
  let lastSeq: number | null = null;
  let gapSeq: number | null = null;
  let chunks = new Map<number, ChunkBuffer>();
  let controller: AbortController | null = null;
  let cancelTimer: (() => void) | null = null;

  const status = (s: StreamStatus) => handlers.onStatus?.(s);

  function schedule(ms: number): void {
    if (stopped) return;
    cancelTimer = setTimer(() => {
      cancelTimer = null;
      if (stopped) return;
      handlers.onReconnect?.();
      void connect();
    }, ms);
  }

  function deliver(event: StreamEvent): void {
    const data = event.data;
    if (event.event === "agent_output" && typeof data.chunk_id === "number") {
      const index = typeof data.chunk_index === "number" ? data.chunk_index : 0;
      const total = typeof data.chunk_total === "number" ? data.chunk_total : 1;
      const buffer = chunks.get(data.chunk_id) ?? { total, parts: new Map<number, string>() };
      chunks.set(data.chunk_id, buffer);
      buffer.parts.set(index, typeof data.content === "string" ? data.content : "");
      if (buffer.parts.size < buffer.total) return;
      chunks.delete(data.chunk_id);
      const content = [...buffer.parts.entries()]
        .sort((a, b) => a[0] - b[0])
        .map((e) => e[1])
        .join("");
      const { chunk_id: _i, chunk_index: _x, chunk_total: _t, ...rest } = data;
      handlers.onEvent?.({ ...event, data: { ...rest, content } });
      return;
    }
    handlers.onEvent?.(event);
  }

  function handleData(text: string): void {
    if (text.trim() === "") return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return;
    }
    if (!parsed || typeof parsed !== "object") return;
    const raw = parsed as Record<string, unknown>;
    const name = typeof raw.event === "string" ? raw.event : "";
    if (name === "ping") return;
    const seq = typeof raw.seq === "number" && Number.isFinite(raw.seq) ? raw.seq : undefined;
    if (seq !== undefined) {
      if (gapSeq !== null && seq > gapSeq + 1) handlers.onGap?.(seq - gapSeq - 1);
      if (gapSeq === null || seq > gapSeq) gapSeq = seq;
      if (lastSeq === null || seq > lastSeq) lastSeq = seq;
    }
    const data = raw.data && typeof raw.data === "object" && !Array.isArray(raw.data) ? (raw.data as Record<string, unknown>) : {};
    deliver({ event: name, ...(seq !== undefined ? { seq } : {}), data });
  }

  function handleBlock(block: string): void {
    for (const line of block.split("\n")) {
      if (line.startsWith("data:")) handleData(line.slice(5).trimStart());
    }
  }

  async function onUnauthorized(response: Response): Promise<void> {
    const reason = await reasonOf(response);
    const at = now();
    if (firstUnauthorizedAt === null || lastUnauthorizedAt === null || at - lastUnauthorizedAt > FAILURE_RUN_GAP_MS) firstUnauthorizedAt = at;
    lastUnauthorizedAt = at;
    unauthorized += 1;
    if (isFinalUnauthorized(reason) || at - firstUnauthorizedAt >= FAILURE_RUN_LIMIT_MS) {
      stopped = true;
      signOut();
      status("unauthorized");
      return;
    }
    handlers.onError?.(new Error(`SSE HTTP 401${reason ? `: ${reason}` : ""}`));
    schedule(unauthorizedDelay(unauthorized));
  }

  async function connect(): Promise<void> {
    if (stopped) return;
    status(attempts === 0 ? "connecting" : "reconnecting");
    attempts += 1;
    controller = new AbortController();
    const headers: Record<string, string> = { Authorization: `Bearer ${token}`, Accept: "text/event-stream" };
    if (lastSeq !== null) headers["Last-Event-ID"] = String(lastSeq);
    try {
      const response = await doFetch(`${serviceOrigin()}/api${path}`, { headers, signal: controller.signal });
      if (stopped) return;
      if (response.status === 401) {
        await onUnauthorized(response);
        return;
      }
      if (!response.ok) throw new Error(`SSE HTTP ${response.status}`);
      failures = 0;
      unauthorized = 0;
      firstUnauthorizedAt = null;
      lastUnauthorizedAt = null;
      clearAuth();
      gapSeq = lastSeq;
      chunks = new Map();
      status("connected");
      const reader = response.body?.getReader();
      if (reader) {
        const decoder = new TextDecoder();
        let pending = "";
        for (;;) {
          const { done, value } = await reader.read();
          if (stopped) return;
          if (done) break;
          pending += decoder.decode(value, { stream: true }).replace(/\r\n?/g, "\n");
          let end = pending.indexOf("\n\n");
          while (end >= 0) {
            handleBlock(pending.slice(0, end));
            pending = pending.slice(end + 2);
            end = pending.indexOf("\n\n");
          }
        }
        pending += decoder.decode();
        if (pending.trim() !== "") handleBlock(pending);
      }
      schedule(1000);
    } catch (error) {
      if (stopped || isAbort(error)) return;
      handlers.onError?.(error);
      failures += 1;
      if (failures >= maxFailures) {
        stopped = true;
        status("failed");
        return;
      }
      schedule(failureDelay(failures));
    }
  }

  void connect();
  return {
    disconnect() {
      if (stopped && !controller && !cancelTimer) return;
      stopped = true;
      cancelTimer?.();
      cancelTimer = null;
      controller?.abort();
      controller = null;
      handlers.onDisconnect?.();
    },
  };
}

/** Accepts each GUI action's sequence number once, in rising order only. */
export class GuiActionSequence {
  private highest: number | null = null;

  accept(seq: unknown): boolean {
    if (typeof seq !== "number" || !Number.isFinite(seq)) return false;
    if (this.highest !== null && seq <= this.highest) return false;
    this.highest = seq;
    return true;
  }

  reset(): void {
    this.highest = null;
  }
}

export const GUI_PANEL_COMPONENTS = ["projects", "agents", "workflow", "metrics", "triggers", "paletteCard", "files", "skills"] as const;
const DIRECTIONS: Record<string, "left" | "right" | "above" | "below"> = { left: "left", right: "right", up: "above", down: "below" };
const RUNS = ["claude", "codex", "gemini", "agy"];

/** What `performGuiAction` needs of the docking layout. */
export interface GuiDock {
  getPanel(id: string): { api: { setActive(): void; close(): void; setTitle(title: string): void } } | undefined;
  addPanel(options: { id: string; component: string; title: string; position?: unknown }): unknown;
}

export interface GuiCallbacks {
  spawnCard?: (kind: string, ref: string, title: string) => void;
  toast?: (message: string, level: "info" | "warn" | "error") => void;
  filesChanged?: (paths: string[], summary: string | null) => void;
  openTerminal?: (options: { projectId: string | null; title: string | null; run: string | null }) => void;
  compactAll?: () => void;
  /** Asks the application for a web view window; null when it refused. */
  openWebview?: (url: string, label: string, title: string | null) => Promise<unknown>;
  openWindow?: (url: string) => void;
  now?: () => number;
  random?: () => number;
  origin?: string;
}

export interface GuiAction {
  seq?: unknown;
  id?: unknown;
  action?: unknown;
  params?: unknown;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function newPanelId(prefix: string, callbacks: GuiCallbacks): string {
  const now = (callbacks.now ?? Date.now)();
  const random = callbacks.random ?? Math.random;
  let tail = "";
  for (let i = 0; i < 5; i += 1) tail += Math.floor(random() * 36).toString(36);
  return `${prefix}-${now.toString(36)}-${tail}`;
}

/** Carries out one GUI action; anything it does not know or cannot check is ignored. */
export async function performGuiAction(dock: GuiDock, action: GuiAction, callbacks: GuiCallbacks = {}): Promise<void> {
  const params = action.params && typeof action.params === "object" ? (action.params as Record<string, unknown>) : {};
  switch (action.action) {
    case "open_panel": {
      const component = text(params.component);
      if (!component || !(GUI_PANEL_COMPONENTS as readonly string[]).includes(component)) return;
      const id = text(action.id) ?? newPanelId(component, callbacks);
      const existing = dock.getPanel(id);
      if (existing) {
        existing.api.setActive();
        return;
      }
      const position = params.position && typeof params.position === "object" ? params.position : undefined;
      dock.addPanel({ id, component, title: text(params.title) ?? component, ...(position ? { position } : {}) });
      return;
    }
    case "spawn_card": {
      const kind = text(params.kind);
      const ref = text(params.ref);
      if (kind && ref) callbacks.spawnCard?.(kind, ref, text(params.title) ?? ref);
      return;
    }
    case "split": {
      const target = text(params.target_id);
      const direction = typeof params.direction === "string" ? DIRECTIONS[params.direction] : undefined;
      if (!target || !direction || !dock.getPanel(target)) return;
      const id = text(action.id) ?? newPanelId("split", callbacks);
      const existing = dock.getPanel(id);
      if (existing) {
        existing.api.setActive();
        return;
      }
      dock.addPanel({ id, component: "paletteCard", title: text(params.title) ?? target, position: { referencePanel: target, direction } });
      return;
    }
    case "focus":
    case "close":
    case "set_title": {
      const id = text(params.id);
      const panel = id ? dock.getPanel(id) : undefined;
      if (!panel) return;
      if (action.action === "focus") panel.api.setActive();
      else if (action.action === "close") panel.api.close();
      else {
        const title = text(params.title);
        if (title) panel.api.setTitle(title);
      }
      return;
    }
    case "open_webview": {
      const url = text(params.url);
      const label = text(params.label);
      if (!url || !label) return;
      const answer = callbacks.openWebview ? await callbacks.openWebview(url, label, text(params.title)) : null;
      if (answer !== null && answer !== undefined) return;
      const origin = callbacks.origin ?? (typeof window !== "undefined" ? window.location.origin : "");
      let sameOrigin = false;
      try {
        sameOrigin = new URL(url).origin === origin;
      } catch {
        sameOrigin = false;
      }
      if (sameOrigin) (callbacks.openWindow ?? ((u: string) => void window.open(u, "_blank", "noopener")))(url);
      return;
    }
    case "files_changed": {
      const paths = Array.isArray(params.paths) ? params.paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
      if (paths.length > 0) callbacks.filesChanged?.(paths, text(params.summary));
      return;
    }
    case "open_terminal": {
      const run = text(params.run);
      callbacks.openTerminal?.({ projectId: text(params.project_id), title: text(params.title), run: run && RUNS.includes(run) ? run : null });
      return;
    }
    case "compact_all":
      callbacks.compactAll?.();
      return;
    case "toast": {
      const message = text(params.message);
      if (!message) return;
      const level = params.level === "warn" || params.level === "error" ? params.level : "info";
      callbacks.toast?.(message, level);
      return;
    }
    default:
      return;
  }
}

/**
 * The workspace's use of the stream: GUI actions with a rising sequence are
 * performed on the layout; errors are logged.
 */
export function startWorkspaceStream(
  dock: () => GuiDock | null,
  token: string,
  callbacks: GuiCallbacks,
  deps: StreamDeps = {},
): { disconnect: () => void } {
  const sequence = new GuiActionSequence();
  return openEventStream(
    "/workspace/stream",
    token,
    {
      onEvent: (event) => {
        if (event.event !== "gui_action") return;
        const action = event.data as GuiAction;
        const layout = dock();
        if (!layout || !sequence.accept(action.seq)) return;
        void performGuiAction(layout, action, callbacks).catch((error: unknown) => console.error(LOG_PREFIX, error));
      },
      onError: (error) => console.error(LOG_PREFIX, error),
    },
    10,
    deps,
  );
}
