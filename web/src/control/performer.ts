/**
 * Carries out the control socket's methods on the live workspace. Every
 * method validates all of its parameters before it touches anything, and the
 * performer never throws: a failure becomes `{error: <text>}`.
 */
import { claudeStartCommand } from "@/terminal/agentCommands";
import { lastLines } from "@/terminal/screen";
import type { ForegroundAgent } from "@/tabs/types";
import type { ControlAnswer } from "./types";
import type { PageOperation } from "./operations.generated";
import { korvaneApi } from "./korvaneApi";
import type { LinkTarget } from "./linking";
import type { RefreshCounters } from "./remoteRefresh";
import {
  CLAUDE_MODELS,
  CWD_LIMIT,
  fail,
  MODEL_RULE,
  PANEL_COMPONENTS,
  QUEUED_WAIT_MS,
  readLines,
  SPARE_ROWS,
  TAB_LIMIT,
  TEXTS,
  textParam,
  TITLE_LIMIT,
  type Params,
  type PerformerContext,
} from "./performerContext";
import {
  isCompanyWorker,
  isDefaultAccount,
  lookupPanel,
  readyWorkspace,
  refreshAgent,
  resolveTab,
  safeScreen,
  selectTabs,
  tabRecord,
} from "./performerTabs";
import { SPLIT_DIRECTIONS, type OpenTerminalRequest, type SplitDirection, type WorkspaceOps, type WorkspacePanel } from "./workspaceOps";

export { SPLIT_DIRECTIONS };
export type { OpenTerminalRequest, SplitDirection, WorkspaceOps, WorkspacePanel };


function lastComponent(path: string | undefined): string | null {
  if (!path) return null;
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : null;
}

async function knownAccount(ctx: PerformerContext, dir: unknown): Promise<string | null> {
  if (typeof dir !== "string") return null;
  const profiles = await ctx.profiles();
  return profiles.some((p) => p.configDir === dir) ? dir : null;
}

async function sendToTab(ctx: PerformerContext, params: Params): Promise<unknown> {
  const handle = resolveTab(ctx, params);
  const text = textParam(params, "text");
  if (text === undefined) fail(TEXTS.badText);
  // The registry's agent may lag behind the tab; the probe tells what runs there now.
  const agent = await refreshAgent(handle);
  const kind = agent?.kind ?? null;
  const primary = textParam(params, "primaryProvider");
  if (primary !== undefined && primary !== kind) fail(TEXTS.providerChanged);
  const submit = params.submit !== false;
  const result = await ctx.send(
    handle,
    text,
    { primaryOnly: primary !== undefined && primary === kind, onError: (message) => ctx.notifyTab(handle.panelId, message) },
    submit,
  );
  const { settled, ...first } = result;
  if (submit && ["submitted", "queued", "typed_only"].includes(first.outcome)) ctx.recordSent(handle.panelId, text);
  const sender = params.senderSessionId;
  const targetSession = agent?.sessionId;
  if (submit && typeof sender === "string" && typeof targetSession === "string") {
    void ctx.reportDelegation(sender, handle.panelId, targetSession, text, first.outcome).catch(() => {});
  }
  if (first.outcome !== "queued") return first;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), QUEUED_WAIT_MS);
  });
  const final = await Promise.race([settled.then((r) => r, () => null), timeout]);
  if (timer) clearTimeout(timer);
  if (!final) return first;
  const { settled: _ignored, ...rest } = final;
  return rest;
}

async function openTab(ctx: PerformerContext, params: Params): Promise<unknown> {
  if (params.role !== undefined) {
    if (params.role !== "korvanetor") fail(TEXTS.badRole);
    const existing = ctx.router.id();
    if (existing) return { opened: false, tab: existing, status: "exists" };
    return { opened: true, tab: ctx.router.create(), status: "starting" };
  }
  const run = params.run;
  if (run !== undefined && !(typeof run === "string" && ["claude", "codex", "gemini", "agy"].includes(run))) fail(TEXTS.badRun);
  const cwd = textParam(params, "cwd", CWD_LIMIT);
  if (cwd !== undefined && !cwd.startsWith("/")) fail(TEXTS.badCwd);
  const model = params.model;
  if (model !== undefined && !(typeof model === "string" && MODEL_RULE.test(model) && (CLAUDE_MODELS as readonly string[]).includes(model))) {
    fail(TEXTS.badModel);
  }
  const plan = params.permissionMode === "plan";
  let configDir: string | null = null;
  if (params.configDir !== undefined) {
    configDir = await knownAccount(ctx, params.configDir);
    if (!configDir) fail(TEXTS.unknownAccount);
  }
  const ops = readyWorkspace(ctx);
  const title = textParam(params, "title", TITLE_LIMIT);
  let command: string | undefined;
  const extra: Record<string, unknown> = {};
  if (run === "claude") {
    const flags: string[] = [];
    if (typeof model === "string") flags.push("--model", model);
    if (plan) flags.push("--permission-mode", "plan");
    const name = title || lastComponent(cwd) || "Claude";
    command = claudeStartCommand(name, flags, configDir);
    if (configDir) extra.claudeConfigDir = configDir;
  } else if (typeof run === "string") {
    command = `${run}\r`;
  }
  const tab = ops.openTerminal({ cwd, title, command, params: extra });
  return { opened: true, tab: tab ?? null, status: "starting" };
}

async function compactTabs(ctx: PerformerContext, params: Params): Promise<unknown> {
  const selected = selectTabs(ctx, params);
  const submitted = ctx.compact(new Set(selected.map((h) => h.panelId)));
  return { submitted, status: "submitted", completed: false };
}

async function refreshRemoteControl(ctx: PerformerContext, params: Params): Promise<unknown> {
  const selected = selectTabs(ctx, params).filter((h) => h.screenText && h.probe && h.agent?.kind === "claude");
  const counters: RefreshCounters = { reconnected: 0, connected: 0, "skipped-busy": 0, "unsupported-auth": 0, "not-claude": 0, failed: 0 };
  if (!ctx.refreshRemote) fail(TEXTS.needsUpdate);
  const refresh = ctx.refreshRemote;
  // Tabs run side by side, so a long refresh of one never holds up the answer beyond the socket's wait.
  const outcomes = await Promise.all(selected.map((h) => refresh(h).catch(() => "failed" as const)));
  for (const outcome of outcomes) counters[outcome] += 1;
  return counters;
}

async function pairPhone(ctx: PerformerContext): Promise<unknown> {
  if (!ctx.pairPhone) fail(TEXTS.needsUpdate);
  const reply = await ctx.pairPhone();
  if (!reply) fail(TEXTS.desktopOnly);
  ctx.ensureConnected?.();
  return { pairText: reply.qr, expiresAt: reply.expiresAt, how: TEXTS.pairHow };
}

async function linkTab(
  ctx: PerformerContext,
  params: Params,
  target: LinkTarget,
  options: { task: string | null; writable: boolean; compactFirst: boolean; model: string | null },
): Promise<unknown> {
  const handle = resolveTab(ctx, params);
  if (!ctx.link) fail(target === "agy" ? TEXTS.noAgyLink : TEXTS.noCodexLink);
  return ctx.link({ source: handle, target, ...options });
}

async function delegateToCodex(ctx: PerformerContext, params: Params): Promise<unknown> {
  const task = textParam(params, "task");
  if (task === undefined || task.trim() === "") fail(TEXTS.noTask);
  return linkTab(ctx, params, "codex", { task, writable: params.writable === true, compactFirst: params.compactFirst === true, model: null });
}

function listWorkspace(ctx: PerformerContext): unknown {
  const ops = readyWorkspace(ctx);
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    tabs: ops.panels().map((p) => ({
      id: p.id,
      title: p.title,
      component: p.component,
      accountDir: text(p.params.claudeConfigDir),
      sourceTab: text(p.params.linkedClaudeTab),
      sourceSessionId: text(p.params.linkedClaudeSessionId),
    })),
  };
}

async function listAccounts(ctx: PerformerContext): Promise<unknown> {
  readyWorkspace(ctx);
  return ctx.profiles();
}

function openPanel(ctx: PerformerContext, params: Params): unknown {
  const ops = readyWorkspace(ctx);
  const component = params.component;
  if (typeof component !== "string" || !(PANEL_COMPONENTS as readonly string[]).includes(component)) fail(TEXTS.badComponent);
  if (component === "apiCost") {
    ops.openApiCostSettings(params.tab === "keys" ? "keys" : "cost");
    return { opened: true, settings: "apiCost" };
  }
  const now = ctx.now ?? Date.now;
  const id = `mcp-panel-${now().toString(36)}`;
  const title = typeof params.title === "string" ? params.title.slice(0, TITLE_LIMIT) : component;
  ops.addPanel({ id, component, title });
  ops.save();
  return { opened: true, tab: id };
}

function renameTab(ctx: PerformerContext, params: Params): unknown {
  const ops = readyWorkspace(ctx);
  const panel = lookupPanel(ops, params);
  const title = typeof params.title === "string" ? params.title.trim() : "";
  if (title === "" || typeof params.title !== "string" || params.title.length > TITLE_LIMIT) fail(TEXTS.badTitle);
  ops.setTitle(panel.id, title);
  ops.updateParams(panel.id, { customTitle: title });
  ops.save();
  return { renamed: panel.id };
}

function splitTab(ctx: PerformerContext, params: Params): unknown {
  const ops = readyWorkspace(ctx);
  const direction = params.direction;
  if (typeof direction !== "string" || !(SPLIT_DIRECTIONS as readonly string[]).includes(direction)) fail(TEXTS.badDirection);
  const panel = lookupPanel(ops, params);
  let reference = panel.id;
  if (typeof params.reference === "string") {
    const ref = ops.panels().find((p) => p.id === params.reference);
    if (!ref) fail(TEXTS.noReference);
    reference = ref.id;
  }
  ops.move(panel.id, reference, direction as SplitDirection);
  ops.save();
  return { moved: panel.id };
}

async function closeTab(ctx: PerformerContext, params: Params): Promise<unknown> {
  const ops = readyWorkspace(ctx);
  const panel = lookupPanel(ops, params);
  const handle = ctx.tabs.find((h) => h.panelId === panel.id);
  let agent: ForegroundAgent | null = handle?.agent ?? null;
  if (handle?.probe) {
    try {
      agent = (await handle.probe()) ?? null;
    } catch {
      agent = handle.agent ?? null;
    }
  }
  if (agent && agent.status !== "idle" && params.force !== true) fail(TEXTS.busyClose);
  ops.close(panel.id);
  ops.save();
  return { closed: panel.id };
}

async function setTabAccount(ctx: PerformerContext, params: Params): Promise<unknown> {
  const ops = readyWorkspace(ctx);
  const dir = await knownAccount(ctx, params.configDir);
  if (!dir) fail(TEXTS.pickAccount);
  const tab = textParam(params, "tab", TAB_LIMIT);
  const routerId = ctx.router.id();
  if (tab !== undefined && routerId && tab === routerId) {
    ctx.router.setAccount(isDefaultAccount(dir) ? null : dir);
    return { tab: routerId, applied: "when-idle", restarted: true, status: "starting" };
  }
  const panel = lookupPanel(ops, params);
  const handle = ctx.tabs.find((h) => h.panelId === panel.id);
  const switchAccount = handle?.switchAccount;
  if (typeof switchAccount !== "function") fail(TEXTS.terminalNotReady);
  await (switchAccount as (target: string | null) => Promise<unknown>)(dir);
  ops.updateParams(panel.id, { claudeConfigDir: isDefaultAccount(dir) ? undefined : dir });
  ops.save();
  return { tab: panel.id, applied: "now", restarted: true, status: "starting" };
}

async function openCompanyWorker(ctx: PerformerContext, params: Params): Promise<unknown> {
  const ops = readyWorkspace(ctx);
  const panel = lookupPanel(ops, params);
  const worker = (await ctx.profiles()).find((p) => isCompanyWorker(p.configDir));
  const handle = ctx.tabs.find((h) => h.panelId === panel.id);
  const cwd = handle ? (await refreshAgent(handle))?.cwd : null;
  if (!worker || !cwd) fail(TEXTS.noCompanyWorker);
  const title = TEXTS.companyWorkerTitle(panel.title);
  const command = claudeStartCommand(title, [], worker.configDir);
  const tab = ops.openTerminal({ cwd, title, command, params: { claudeConfigDir: worker.configDir, linkedClaudeTab: panel.id } });
  return { tab, status: "starting" };
}

type Method = (ctx: PerformerContext, params: Params) => unknown;

// One body per page operation; the type makes a missing or unknown one a
// compile error, and operations.test.ts checks the bodies against the table.
const METHOD_BODIES: Record<PageOperation, Method> = {
  list_tabs: async (ctx) => {
    const agents = await Promise.all(ctx.tabs.map((h) => refreshAgent(h)));
    return ctx.tabs.map((h, i) => tabRecord(ctx, h, agents[i]));
  },
  read_tab: async (ctx, params) => {
    const handle = resolveTab(ctx, params);
    const agent = await refreshAgent(handle);
    const lines = readLines(params.lines);
    // Blank rows below the cursor are read too, and dropped, so the answer holds `lines` lines of text.
    const screen = safeScreen(handle, lines + SPARE_ROWS);
    return {
      ...tabRecord(ctx, handle, agent),
      screen: screen ? lastLines(screen, lines).join("\n") : "",
      modelSettings: ctx.modelSettings(handle.panelId),
    };
  },
  send_to_tab: sendToTab,
  open_tab: openTab,
  focus_tab: (ctx, params) => {
    const handle = resolveTab(ctx, params);
    if (ctx.isRouter(handle.panelId)) ctx.workspace?.showRouter();
    else {
      ctx.workspace?.activate(handle.panelId);
      handle.focus?.();
    }
    return { focused: handle.panelId };
  },
  compact_tabs: compactTabs,
  refresh_remote_control: refreshRemoteControl,
  pair_phone: (ctx) => pairPhone(ctx),
  pair_codex: (ctx, params) => linkTab(ctx, params, "codex", { task: null, writable: false, compactFirst: params.compactFirst === true, model: null }),
  pair_claude: (ctx, params) => linkTab(ctx, params, "claude", { task: null, writable: false, compactFirst: false, model: null }),
  pair_agy: (ctx, params) =>
    linkTab(ctx, params, "agy", {
      task: null,
      writable: false,
      compactFirst: params.compactFirst === true,
      model: typeof params.model === "string" ? params.model : null,
    }),
  delegate_to_codex: delegateToCodex,
  list_workspace: (ctx) => listWorkspace(ctx),
  list_accounts: (ctx) => listAccounts(ctx),
  open_panel: openPanel,
  rename_tab: renameTab,
  split_tab: splitTab,
  close_tab: closeTab,
  set_tab_account: setTabAccount,
  open_company_worker: openCompanyWorker,
  korvane_api: (ctx, params) => korvaneApi(params, ctx.api, ctx.setHiddenAccounts),
};

/** The names of the bodies this performer has, for the check against the table. */
export const BODY_NAMES: readonly string[] = Object.keys(METHOD_BODIES);

export function isPageOperation(name: string): name is PageOperation {
  return Object.prototype.hasOwnProperty.call(METHOD_BODIES, name);
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "unknown error";
  }
}

/** Performs one control method; never throws. */
export async function perform(method: string, params: unknown, context: PerformerContext): Promise<ControlAnswer> {
  if (!isPageOperation(method)) return { error: TEXTS.unknownMethod(method) };
  const body = METHOD_BODIES[method];
  const args = params && typeof params === "object" && !Array.isArray(params) ? (params as Params) : {};
  try {
    return { result: await body(context, args) };
  } catch (error) {
    return { error: messageOf(error) };
  }
}
