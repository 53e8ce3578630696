/**
 * What a paired phone may ask of the workspace: one row per operation, each
 * checking its arguments in order and answering {ok, result} or {ok: false,
 * error} with the text the phone shows. Per-phone state (attachments, the
 * screen viewer, uploads) lives in the session helpers.
 */
import type { SessionHelpers } from "./sessionHelpers";
import { PHONE_ALIASES } from "@/control/operations.generated";
import {
  absentOrNull,
  agents,
  ALLOWED,
  type Args,
  badPathText,
  type Call,
  cleanDiag,
  command,
  controlCall,
  errText,
  type ExecutorContext,
  fail,
  filePosition,
  HANDOFF_OPERATIONS,
  isClaudeOrCodex,
  isIdle,
  isRecord,
  isSafeNonNeg,
  kindOf,
  ok,
  type OpResult,
  panelIdsOf,
  panelOf,
  permissionOf,
  screenStart,
  termAttach,
  termInput,
  TEXTS,
} from "./phoneCalls";

type Row = (call: Call) => Promise<OpResult>;

type PhoneCommand = (typeof ALLOWED)[number];
// Every phone name the table gives an operation is a command of the phone.
const ALIASES_ARE_COMMANDS: Exclude<keyof typeof PHONE_ALIASES, PhoneCommand> extends never ? true : never = true;
void ALIASES_ARE_COMMANDS;

// The phone's own names for operations are rows of their own: each checks the
// phone's arguments, then calls the operation the table names for it.
const ROWS: Record<PhoneCommand, Row> = {
  tabs: async ({ args, ctx }) => {
    if (Array.isArray(args.diag)) {
      for (const item of args.diag.slice(0, 10)) if (typeof item === "string") ctx.log(`폰: ${cleanDiag(item)}`);
    }
    return ok(await ctx.tabSummaries());
  },
  usage: async ({ ctx }) => ok(await ctx.usage()),
  agents,
  handoff: async ({ args, ctx }) => {
    const panel = panelOf(ctx, args);
    if (!panel || !isClaudeOrCodex(panel)) return fail(TEXTS.handoffAgent);
    const target = args.target;
    if (!["claude", "codex", "agy"].includes(target as string) || target === kindOf(panel)) return fail(TEXTS.handoffTarget);
    return controlCall(ctx, HANDOFF_OPERATIONS[target as keyof typeof HANDOFF_OPERATIONS], { tab: panel.panelId, writable: false, compactFirst: false });
  },
  term_attach: termAttach,
  term_input: termInput,
  term_detach: async ({ deviceId, args, helpers }) => {
    helpers.detach(deviceId, typeof args.panelId === "string" ? args.panelId : null);
    return ok(null);
  },
  term_transcript: async ({ args, ctx }) => {
    const panel = panelOf(ctx, args);
    if (!panel) return fail(TEXTS.noTab);
    const { cursor, before, sessionId } = args;
    if (!(absentOrNull(cursor) || isSafeNonNeg(cursor)) || !(absentOrNull(before) || isSafeNonNeg(before))) return fail(TEXTS.badPosition);
    if (!(absentOrNull(sessionId) || (typeof sessionId === "string" && sessionId.length <= 64 && /^[A-Za-z0-9-]*$/.test(sessionId)))) return fail(TEXTS.badSessionId);
    try {
      const page = await ctx.loadTranscript(panel.panelId, {
        sessionId: (sessionId as string | null | undefined) ?? null,
        cursor: (cursor as number | null | undefined) ?? null,
        before: (before as number | null | undefined) ?? null,
      });
      if (isRecord(page) && page.unsupported) ctx.log(`대화 기록 미지원 ${panel.panelId}`);
      return ok(page);
    } catch (e) {
      return fail(errText(e));
    }
  },
  question_answer: async ({ args, ctx }) => {
    const panel = panelOf(ctx, args);
    const { sessionId, toolUseId, answers } = args;
    if (!panel || typeof sessionId !== "string" || sessionId.length > 64 || typeof toolUseId !== "string" || toolUseId.length > 200 || !Array.isArray(answers)) {
      return fail(TEXTS.badQuestion);
    }
    ctx.markActivity(panel.panelId);
    let session: string | null = sessionId;
    const router = ctx.routerSession(panel.panelId);
    if (router && (sessionId === router.id || sessionId === router.conversationId)) {
      session = panel.agent?.sessionId ?? null;
      if (!session) return fail(TEXTS.noNative);
    }
    try {
      return ok(await ctx.answerQuestion(panel.panelId, session, toolUseId, answers));
    } catch (e) {
      return fail(errText(e));
    }
  },
  term_claude_queue: async ({ args, ctx }) => {
    const panel = panelOf(ctx, args);
    if (kindOf(panel) !== "claude") return fail(TEXTS.claudeOnly);
    return command(ctx, "term_claude_queue", { id: ctx.tabIdOf(panel!.panelId) });
  },
  open_tab: async ({ args, ctx }) =>
    controlCall(ctx, PHONE_ALIASES.open_tab, {
      role: args.role,
      cwd: args.cwd ?? null,
      run: args.run ?? null,
      title: args.title ?? null,
      model: args.model,
      permissionMode: args.permissionMode,
      configDir: args.configDir,
    }),
  compact: async ({ args, ctx }) => {
    const ids = panelIdsOf(args);
    if (ids.length === 0) return fail(TEXTS.pickTabs);
    const panels = ctx.panels();
    for (const id of ids) {
      const p = panels.find((x) => x.panelId === id);
      if (!p || !isClaudeOrCodex(p) || !isIdle(p)) return fail(TEXTS.compactIdle);
    }
    return controlCall(ctx, PHONE_ALIASES.compact, { tabs: ids });
  },
  rc_refresh: async ({ args, ctx }) => {
    const ids = panelIdsOf(args);
    if (ids.length === 0) return fail(TEXTS.pickTabs);
    return controlCall(ctx, PHONE_ALIASES.rc_refresh, { tabs: ids });
  },
  switch_account: async ({ args, ctx }) => controlCall(ctx, PHONE_ALIASES.switch_account, { tab: args.panelId, configDir: args.configDir }),
  term_attach_file: async ({ deviceId, args, ctx, helpers }) => {
    const panel = panelOf(ctx, args);
    if (!panel) return fail(TEXTS.noTab);
    return helpers.upload(deviceId, args, { panelId: panel.panelId, write: (t) => panel.write?.(t) }, (ctx.now ?? Date.now)());
  },
  file_fetch: async ({ args, ctx }) => {
    const path = args.path;
    const pos = filePosition(args);
    if (!badPathText(path) || !path.startsWith("/") || !pos) return fail(TEXTS.badFile);
    const r = await command(ctx, "file_preview_chunk", { path, offset: pos.offset, length: pos.length });
    if (r.ok && (r.result === null || r.result === undefined)) return fail(TEXTS.readFailed);
    return r;
  },
  file_text: async ({ args, ctx }) => {
    const panel = panelOf(ctx, args);
    if (!panel) return fail(TEXTS.noTab);
    const path = args.path;
    const pos = filePosition(args);
    if (!badPathText(path) || !pos) return fail(TEXTS.badFile);
    const cwd = panel.agent?.cwd;
    if (typeof cwd !== "string" || !cwd.startsWith("/")) return fail(TEXTS.noFolder);
    const r = await command(ctx, "file_remote_text", { path, cwd, offset: pos.offset, length: pos.length });
    if (r.ok && (r.result === null || r.result === undefined)) return fail(TEXTS.readFailed);
    return r;
  },
  vav_ask: async ({ args, ctx }) => {
    const prompt = args.prompt;
    if (typeof prompt !== "string" || prompt.trim() === "" || Array.from(prompt).length > 4_000) return fail(TEXTS.badVav);
    return command(ctx, "vav_ask", { prompt: prompt.trim() });
  },
  push_register: async ({ deviceId, args, ctx }) => {
    const { token, platform, deviceName, preferences } = args;
    if (typeof token !== "string" || token.length > 240 || (platform !== "ios" && platform !== "android") || typeof deviceName !== "string" || deviceName.length > 80) {
      return fail(TEXTS.badPush);
    }
    if (!isRecord(preferences) || !["waiting", "done", "blocked", "hidePreview"].every((k) => typeof preferences[k] === "boolean")) return fail(TEXTS.badPushPrefs);
    const r = await command(ctx, "phone_push_register", { deviceId, token, platform, deviceName, preferences });
    return r.ok ? ok(null) : fail(TEXTS.pushFailed);
  },
  push_unregister: async ({ deviceId, ctx }) => {
    const r = await command(ctx, "phone_push_unregister", { deviceId });
    return r.ok ? ok(null) : fail(TEXTS.pushFailed);
  },
  screen_start: screenStart,
  screen_stop: async ({ deviceId, ctx, helpers }) => {
    try {
      await ctx.invoke("screen_stop", { deviceId });
    } catch (e) {
      helpers.screen.close(deviceId);
      return fail(errText(e));
    }
    helpers.screen.close(deviceId);
    return ok(null);
  },
  screen_ack: async ({ deviceId, args, ctx }) => {
    if (!isSafeNonNeg(args.seq)) return fail(TEXTS.badAck);
    ctx.markActivity();
    const r = await command(ctx, "screen_ack", { deviceId, seq: args.seq });
    return r.ok ? ok(null) : r;
  },
  screen_input: async ({ deviceId, args, ctx, helpers }) => {
    let json = "";
    try {
      json = JSON.stringify(args);
    } catch {
      return fail(TEXTS.badScreenInput);
    }
    if (typeof args.type !== "string" || args.type.length > 32 || json.length > 8_000) return fail(TEXTS.badScreenInput);
    ctx.markActivity();
    const r = await command(ctx, "screen_input", { deviceId, input: args });
    if (r.ok && isRecord(r.result) && r.result.applied === false) {
      const perm = permissionOf(r.result);
      if (perm) helpers.screen.permission(deviceId, perm);
    }
    return r;
  },
  screen_displays: async ({ deviceId, ctx }) => command(ctx, "screen_displays", { deviceId }),
};

function isPhoneCommand(cmd: string): cmd is PhoneCommand {
  return Object.prototype.hasOwnProperty.call(ROWS, cmd);
}

/** Runs one phone operation. */
export function runPhoneCommand(helpers: SessionHelpers, deviceId: string, cmd: string, args: Args, ctx: ExecutorContext): Promise<OpResult> {
  if (!isPhoneCommand(cmd)) return Promise.resolve(fail(`${TEXTS.notAllowed}${cmd}`));
  return ROWS[cmd]({ deviceId, args, ctx, helpers });
}
