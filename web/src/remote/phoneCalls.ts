import type { SessionHelpers, Size } from "./sessionHelpers";
import { PHONE_ALIASES, type PhoneOperation } from "@/control/operations.generated";

/* What the phone's operations are made of: the context they run in, their texts and limits, the argument checks and the longer operations. */

export type OpResult = { ok: true; result: unknown } | { ok: false; error: string };

export interface PhonePanel {
  panelId: string;
  agent?: { kind?: string; status?: string | null; waitingFor?: string | null; cwd?: string | null; sessionId?: string | null } | null;
  write?: (text: string) => void;
  modelSettingsApplying?: boolean;
  conversationSwitching?: boolean;
  restoreQueued?: boolean;
}

export interface RouterSession {
  id: string;
  conversationId?: string | null;
  revision: unknown;
  activeProvider?: string | null;
  preferred?: string | null;
  phase?: string | null;
}

/** A panel conversation's model settings (the agents panel's). */
export interface ModelSettingsPort {
  /** The models and efforts to offer; `refresh` reads them again. */
  catalog: (refresh: boolean) => Promise<unknown>;
  read: (panelId: string) => unknown;
  revision: (panelId: string) => number;
  /** Saves the settings; fails with the text for the person when one is not allowed. */
  save: (panelId: string, settings: Record<string, unknown>) => void;
  /** Applies the stored settings to the conversation's running sessions; answers the outcomes. */
  apply: (panelId: string) => Promise<unknown>;
  runtime: (panelId: string) => unknown;
}

/** The router session's choice of the agent that leads it. */
export interface ControllerPort {
  isRouter: (panelId: string) => boolean;
  setPreferred: (panelId: string, preferred: string) => Promise<unknown>;
  /** Starts the switch; its outcome shows in the tab. */
  switchTo: (panelId: string, provider: string) => void;
  /** The agent is working or the user is typing in the tab. */
  busy: (panelId: string) => boolean;
}

/** The workspace as the executor sees it; the shell supplies the live one. */
export interface ExecutorContext {
  panels: () => PhonePanel[];
  tabIdOf: (panelId: string) => string;
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  tabSummaries: () => Promise<unknown[]>;
  /** check_usage with mac_memory added. */
  usage: () => Promise<unknown>;
  agentsSnapshot: () => Promise<unknown>;
  control: (method: string, params: Record<string, unknown>) => Promise<{ result: unknown } | { error: string }>;
  log: (text: string) => void;
  markActivity: (panelId?: string) => void;
  clearDone: (panelId: string) => void;
  routing: {
    read: (panelId: string) => Promise<unknown>;
    setPreferred: (panelId: string, preferred: string, expectedRevision: unknown) => Promise<unknown>;
  };
  jobGraph: (panelId: string, all: boolean) => Promise<unknown>;
  modelSettings: ModelSettingsPort;
  controller: ControllerPort;
  loadTranscript: (panelId: string, position: { sessionId: string | null; cursor: number | null; before: number | null }) => Promise<unknown>;
  answerQuestion: (panelId: string, sessionId: string, toolUseId: string, answers: unknown[]) => Promise<unknown>;
  routerSession: (panelId: string) => RouterSession | null;
  /** Absent: messages are sent to the tab as they are. */
  queueMessage?: (panelId: string, kind: string, text: string, messageId: string, routingRevision: number | undefined) => Promise<{ outcome?: unknown } | null | undefined>;
  randomId?: () => string;
  now?: () => number;
}

export const ALLOWED = [
  "tabs", "usage", "agents", "handoff", "term_attach", "term_input", "term_detach", "term_transcript", "question_answer",
  "term_claude_queue", "open_tab", "compact", "rc_refresh", "switch_account", "term_attach_file", "file_fetch", "file_text",
  "vav_ask", "push_register", "push_unregister", "screen_start", "screen_stop", "screen_ack", "screen_input", "screen_displays",
] as const;

// The phone's hand-over picks the pairing operation by the target agent.
export const HANDOFF_OPERATIONS = { claude: "pair_claude", codex: "pair_codex", agy: "pair_agy" } as const satisfies Record<string, PhoneOperation>;

export const TEXTS = {
  notAllowed: "허용되지 않은 명령: ",
  noConversation: "대화를 찾을 수 없습니다",
  badRecipient: "받을 AI를 확인하세요",
  badSettingsOp: "알 수 없는 설정 요청입니다",
  badAgentsAction: "알 수 없는 에이전트 요청입니다",
  handoffAgent: "Claude/Codex 대화에서 연결할 수 있습니다",
  handoffTarget: "현재와 다른 에이전트를 선택하세요",
  noTab: "탭을 찾을 수 없습니다",
  applying: "설정·코르반터 전환이 끝난 뒤 입력하세요",
  badInput: "입력이 없거나 너무 깁니다",
  restoreQueued: "앱 시작 복원 순서를 기다리는 중입니다. 복원이 끝난 뒤 다시 시도하세요",
  idleOnly: "쉬고 있는 Claude/Codex 세션에서만 변경할 수 있습니다",
  notWaiting: "이미 처리됐거나 권한 확인 중이 아닙니다",
  notQueued: "작업 접수 여부를 확인하지 못했습니다. 같은 메시지를 다시 보내지 마세요",
  badPosition: "위치 값이 올바르지 않습니다",
  badSessionId: "세션 id 가 올바르지 않습니다",
  badQuestion: "질문 정보를 확인하세요",
  noNative: "현재 native 대화를 확인하지 못했습니다",
  claudeOnly: "Claude 탭에서만 조회할 수 있습니다",
  pickTabs: "탭을 고르세요",
  compactIdle: "쉬고 있는 Claude/Codex 세션만 컴팩트할 수 있습니다",
  badFile: "파일 요청이 잘못됐습니다",
  noFolder: "이 탭의 폴더를 알 수 없습니다",
  badVav: "vav 질문은 1~4,000자로 입력해 주세요",
  badPush: "알림 등록 정보 오류",
  badPushPrefs: "알림 설정 오류",
  pushFailed: "알림 등록을 처리하지 못했습니다. 데스크톱 앱 버전과 연결을 확인하세요",
  badScreenStart: "화면 시작 인자가 올바르지 않습니다",
  badAck: "ack 번호가 올바르지 않습니다",
  badScreenInput: "입력이 올바르지 않습니다",
  noSession: "세션을 찾을 수 없습니다",
  readFailed: "파일을 읽지 못했습니다",
  workerUpdate: "데스크톱 앱 작업자 대화 업데이트",
  controllerOnly: "전용 코르반터에서만 선택할 수 있습니다",
  controllerChanged: "다른 기기에서 코르반터 상태가 바뀌었습니다. 다시 불러오세요",
  badController: "코르반터 선택을 확인하세요",
  badSettingsRevision: "설정 버전을 다시 확인하세요",
  settingsChanged: "다른 기기에서 설정이 바뀌었습니다. 다시 불러오세요",
} as const;

export const SNAPSHOT_KEEP = 196_608;
export const SNAPSHOT_LINE_WINDOW = 4_096;
export const FILE_READ_MAX = 196_608;

export type Args = Record<string, unknown>;
export interface Call {
  deviceId: string;
  args: Args;
  ctx: ExecutorContext;
  helpers: SessionHelpers;
}

export const ok = (result: unknown): OpResult => ({ ok: true, result });
export const fail = (error: string): OpResult => ({ ok: false, error });

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function errText(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
}

/** A back-end command whose failure text becomes the answer. */
export async function command(ctx: ExecutorContext, cmd: string, args: Args): Promise<OpResult> {
  try {
    return ok(await ctx.invoke(cmd, args));
  } catch (e) {
    return fail(errText(e));
  }
}

// Only the operations the table lets a phone reach (operations/table.json).
export async function controlCall(ctx: ExecutorContext, method: PhoneOperation, params: Args): Promise<OpResult> {
  let answer: { result: unknown } | { error: string };
  try {
    answer = await ctx.control(method, params);
  } catch (e) {
    return fail(errText(e));
  }
  return "error" in answer ? fail(answer.error) : ok(answer.result);
}

export function panelOf(ctx: ExecutorContext, args: Args): PhonePanel | null {
  const id = args.panelId;
  if (typeof id !== "string" || id.length > 200) return null;
  return ctx.panels().find((p) => p.panelId === id) ?? null;
}

export function panelIdsOf(args: Args): string[] {
  return Array.isArray(args.panelIds) ? args.panelIds.filter((x): x is string => typeof x === "string").slice(0, 100) : [];
}

export const kindOf = (p: PhonePanel | null | undefined) => p?.agent?.kind ?? null;
export const isClaudeOrCodex = (p: PhonePanel | null | undefined) => kindOf(p) === "claude" || kindOf(p) === "codex";
export const isIdle = (p: PhonePanel) => (p.agent?.status ?? "idle") === "idle";
export const isSafeNonNeg = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
export const absentOrNull = (v: unknown) => v === undefined || v === null;

/** The last 196,608 bytes of a base64 snapshot, starting after a line feed near their start. */
export function trimSnapshot(base64: string): string {
  if ((base64.length * 3) / 4 <= SNAPSHOT_KEEP) return base64;
  const bin = atob(base64);
  if (bin.length <= SNAPSHOT_KEEP) return base64;
  let tail = bin.slice(bin.length - SNAPSHOT_KEEP);
  const lf = tail.slice(0, SNAPSHOT_LINE_WINDOW).indexOf("\n");
  if (lf >= 0) tail = tail.slice(lf + 1);
  return btoa(tail);
}

export function sizeOf(args: Args): Size | null {
  const { cols, rows } = args;
  if (Number.isInteger(cols) && Number.isInteger(rows) && (cols as number) >= 20 && (cols as number) <= 200 && (rows as number) >= 8 && (rows as number) <= 120) {
    return { cols: cols as number, rows: rows as number };
  }
  return null;
}

export function cleanDiag(text: string): string {
  return Array.from(text.replace(/[\u0000-\u001f\u007f]+/g, " ").trim()).slice(0, 200).join("");
}

export function filePosition(args: Args): { offset: number; length: number } | null {
  const { offset, length } = args;
  if (!isSafeNonNeg(offset) || !Number.isSafeInteger(length) || (length as number) <= 0) return null;
  return { offset, length: Math.min(length as number, FILE_READ_MAX) };
}

export const badPathText = (p: unknown): p is string => typeof p === "string" && p.length <= 1024 && !/[\0\r\n]/.test(p);

export function permissionOf(answer: unknown): { screen: boolean; input: boolean; message?: string } | null {
  if (!isRecord(answer) || !isRecord(answer.permission)) return null;
  const p = answer.permission;
  const out: { screen: boolean; input: boolean; message?: string } = { screen: p.screen === true, input: p.input === true };
  if (typeof p.message === "string") out.message = p.message;
  return out;
}

export async function termInput({ args, ctx }: Call): Promise<OpResult> {
  const panel = panelOf(ctx, args);
  if (panel && (panel.modelSettingsApplying || panel.conversationSwitching)) return fail(TEXTS.applying);
  if (!panel) return fail(TEXTS.noTab);
  const data = args.data;
  if (typeof data !== "string" || data.length > 20_000) return fail(TEXTS.badInput);
  ctx.markActivity(panel.panelId);
  if (panel.restoreQueued) return fail(TEXTS.restoreQueued);
  if ((args.sessionAction === "model" || args.sessionAction === "rename") && !(isClaudeOrCodex(panel) && isIdle(panel))) return fail(TEXTS.idleOnly);

  if (args.permission === "allow" || args.permission === "deny") {
    if (kindOf(panel) !== "claude" || panel.agent?.waitingFor !== "permission") return fail(TEXTS.notWaiting);
    panel.write?.(args.permission === "allow" ? "\r" : "\x1b");
    return ok(null);
  }
  if (args.message === true) {
    if (!data.trimStart().startsWith("/") && ctx.queueMessage) {
      const messageId = typeof args.messageId === "string" && args.messageId.length <= 100 ? args.messageId : (ctx.randomId ?? (() => crypto.randomUUID()))();
      const revision = typeof args.routingRevision === "number" ? args.routingRevision : undefined;
      let answer: { outcome?: unknown } | null | undefined;
      try {
        answer = await ctx.queueMessage(panel.panelId, kindOf(panel) ?? "claude", data, messageId, revision);
      } catch (e) {
        const text = errText(e);
        if (!text.includes(TEXTS.workerUpdate)) return fail(text);
        answer = null;
      }
      if (answer) {
        return answer.outcome === "queued" ? ok({ sent: true, queued: true, outcome: "queued" }) : fail(TEXTS.notQueued);
      }
    }
    return controlCall(ctx, PHONE_ALIASES.term_input, { tab: panel.panelId, text: data });
  }
  panel.write?.(data);
  return ok(null);
}

export async function termAttach({ deviceId, args, ctx, helpers }: Call): Promise<OpResult> {
  const panel = panelOf(ctx, args);
  if (!panel) return fail(TEXTS.noTab);
  const id = ctx.tabIdOf(panel.panelId);
  try {
    await helpers.attach(deviceId, panel.panelId, sizeOf(args));
    const snap = await ctx.invoke("term_snapshot", { id });
    if (!isRecord(snap)) throw new Error(TEXTS.noSession);
    ctx.clearDone(panel.panelId);
    const snapshot = typeof snap.snapshot === "string" ? trimSnapshot(snap.snapshot) : "";
    return ok({ panelId: panel.panelId, ...snap, snapshot });
  } catch (e) {
    helpers.detach(deviceId, panel.panelId);
    return fail(errText(e));
  }
}

export async function agents({ args, ctx }: Call): Promise<OpResult> {
  const action = args.action;
  if (action === undefined) return ok(await ctx.agentsSnapshot());
  if (action !== "routing" && action !== "graph" && action !== "model-settings") return fail(TEXTS.badAgentsAction);
  const panel = panelOf(ctx, args);
  if (!panel) return fail(TEXTS.noConversation);
  if (action === "routing") {
    const preferred = args.preferred;
    if (preferred !== undefined && !["auto", "claude", "codex", "agy"].includes(preferred as string)) return fail(TEXTS.badRecipient);
    try {
      if (preferred !== undefined) await ctx.routing.setPreferred(panel.panelId, preferred as string, args.expectedRevision);
      return ok(await ctx.routing.read(panel.panelId));
    } catch (e) {
      return fail(errText(e));
    }
  }
  if (action === "graph") {
    try {
      return ok(await ctx.jobGraph(panel.panelId, args.scope === "all"));
    } catch (e) {
      return fail(errText(e));
    }
  }
  if (!["read", "save", "apply", "controller"].includes(args.operation as string)) return fail(TEXTS.badSettingsOp);
  try {
    return await modelSettingsOp(panel, args, ctx);
  } catch (e) {
    return fail(errText(e));
  }
}

export function controllerOf(ctx: ExecutorContext, panelId: string): Record<string, unknown> | null {
  if (!ctx.controller.isRouter(panelId)) return null;
  const s = ctx.routerSession(panelId);
  return s ? { revision: s.revision, activeProvider: s.activeProvider ?? null, preferred: s.preferred ?? null, phase: s.phase ?? null } : null;
}

/** agents "model-settings": read, save, apply, or the router session's choice of leading agent. */
export async function modelSettingsOp(panel: PhonePanel, args: Args, ctx: ExecutorContext): Promise<OpResult> {
  const id = panel.panelId;
  const settings = ctx.modelSettings;
  const catalog = await settings.catalog(args.refresh === true);
  let outcomes: unknown = null;
  if (args.operation === "controller") {
    if (!ctx.controller.isRouter(id)) return fail(TEXTS.controllerOnly);
    const session = ctx.routerSession(id);
    if (!session || args.controllerRevision !== session.revision) return fail(TEXTS.controllerChanged);
    const preferred = args.preferred;
    if (preferred !== "auto" && preferred !== "claude" && preferred !== "codex") return fail(TEXTS.badController);
    await ctx.controller.setPreferred(id, preferred);
    const active = ctx.routerSession(id)?.activeProvider ?? session.activeProvider;
    if (preferred !== "auto" && preferred !== active && !ctx.controller.busy(id)) ctx.controller.switchTo(id, preferred);
  } else if (args.operation === "save") {
    if (!isSafeNonNeg(args.expectedRevision)) return fail(TEXTS.badSettingsRevision);
    // A save over settings another device changed since this one read them would undo that change.
    if (settings.revision(id) !== args.expectedRevision) return fail(TEXTS.settingsChanged);
    if (!isRecord(args.settings)) return fail(TEXTS.badSettingsOp);
    settings.save(id, args.settings);
    if (args.applyCurrent !== false) outcomes = await settings.apply(id);
  } else if (args.operation === "apply") {
    if (settings.revision(id) !== args.expectedRevision) return fail(TEXTS.settingsChanged);
    outcomes = await settings.apply(id);
  }
  return ok({ settings: settings.read(id), catalog, runtime: settings.runtime(id), outcomes, controller: controllerOf(ctx, id) });
}

export async function screenStart({ deviceId, args, ctx, helpers }: Call): Promise<OpResult> {
  const q = args.quality;
  const quality = q === undefined || q === "normal" ? "normal" : q === "sharp" ? "sharp" : null;
  const d = args.displayId;
  const displayId = absentOrNull(d) ? null : isSafeNonNeg(d) ? d : undefined;
  if (quality === null || displayId === undefined) return fail(TEXTS.badScreenStart);
  let channel: string;
  try {
    channel = await helpers.screen.open(deviceId);
  } catch (e) {
    return fail(errText(e));
  }
  let answer: unknown;
  try {
    answer = await ctx.invoke("screen_start", { deviceId, displayId, quality, onFrame: channel });
  } catch (e) {
    helpers.screen.close(deviceId);
    return fail(errText(e));
  }
  if (!isRecord(answer) || answer.started !== true) {
    helpers.screen.close(deviceId);
    const perm = permissionOf(answer);
    if (perm) helpers.screen.permission(deviceId, perm);
  }
  return ok(answer);
}
