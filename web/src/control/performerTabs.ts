import { adjustAgentForScreen, claudeScreenState, isAgentResponding } from "@/terminal/screen";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { fail, ROUTER_TITLE, TAB_LIMIT, TEXTS, textParam, type Params, type PerformerContext } from "./performerContext";
import type { WorkspaceOps, WorkspacePanel } from "./workspaceOps";


/* Finding the tab or panel a method names, and what the performer reports of a tab. */

export function titleOfTab(ctx: PerformerContext, handle: TabHandle): string | null {
  if (ctx.isRouter(handle.panelId)) return ROUTER_TITLE;
  return ctx.titleOf(handle.panelId);
}

/** Finds a terminal tab by id, else by title or agent name (trimmed, case-insensitive). */
export function resolveTab(ctx: PerformerContext, params: Params): TabHandle {
  const tab = textParam(params, "tab", TAB_LIMIT) ?? "";
  const exact = ctx.tabs.find((h) => h.panelId === tab);
  if (exact) return exact;
  const key = tab.trim().toLowerCase();
  const matches =
    key === ""
      ? []
      : ctx.tabs.filter((h) => {
          const title = titleOfTab(ctx, h);
          const name = h.agent?.name;
          return (typeof title === "string" && title.toLowerCase() === key) || (typeof name === "string" && name.toLowerCase() === key);
        });
  if (matches.length === 1) return matches[0];
  if (matches.length === 0) fail(TEXTS.tabNotFound(tab));
  return fail(TEXTS.tabAmbiguous(tab));
}

export function readyWorkspace(ctx: PerformerContext): WorkspaceOps {
  if (ctx.workspace === undefined) fail(TEXTS.needsUpdate);
  if (ctx.workspace === null) fail(TEXTS.notReady);
  return ctx.workspace;
}

/** Dockview panels by exact id or exact title; exactly one must match. */
export function lookupPanel(ops: WorkspaceOps, params: Params): WorkspacePanel {
  const tab = textParam(params, "tab", TAB_LIMIT);
  const matches = tab === undefined ? [] : ops.panels().filter((p) => p.id === tab || p.title === tab);
  if (matches.length !== 1) fail(TEXTS.panelLookup);
  return matches[0];
}

/** The agent after a fresh probe, its status corrected from the screen. */
export async function refreshAgent(handle: TabHandle): Promise<ForegroundAgent | null> {
  let agent = handle.agent ?? null;
  if (handle.probe) {
    try {
      agent = await handle.probe();
    } catch {
      // A failing probe keeps what was known.
    }
  }
  if (!agent) return null;
  if (agent.kind !== "claude") return agent;
  const screen = safeScreen(handle, 48);
  let next = adjustAgentForScreen(agent, screen);
  const state = claudeScreenState(screen);
  if (state === "working" && next.status === "idle") next = { ...next, status: "busy" };
  if (state === "dialog" && next.status === "idle") next = { ...next, status: "waiting" };
  return next;
}

export function safeScreen(handle: TabHandle, lines: number): string | null {
  if (!handle.screenText) return null;
  try {
    return handle.screenText(lines);
  } catch {
    return null;
  }
}

export function isCompanyWorker(dir: unknown): boolean {
  return typeof dir === "string" && /\/\.claude-company-worker\/?$/.test(dir);
}

export function isDefaultAccount(dir: string): boolean {
  return /\/\.claude\/?$/.test(dir);
}

export function draftOf(handle: TabHandle): boolean {
  try {
    return Boolean(handle.userDraft?.());
  } catch {
    return false;
  }
}

export function tabRecord(ctx: PerformerContext, handle: TabHandle, agent: ForegroundAgent | null): Record<string, unknown> {
  const router = ctx.isRouter(handle.panelId);
  const panelTitle = titleOfTab(ctx, handle);
  const accountDir = agent?.configDir ?? null;
  const company = isCompanyWorker(accountDir);
  const tasks = agent?.backgroundTasks;
  return {
    id: handle.panelId,
    role: router ? "korvanetor" : ctx.roleOf(handle.panelId),
    hidden: router,
    title: panelTitle || agent?.name || null,
    agent: agent?.kind ?? null,
    status: agent?.status ?? null,
    waitingFor: agent?.waitingFor ?? null,
    cwd: agent?.cwd ?? null,
    sessionId: agent?.sessionId ?? null,
    flags: agent?.flags ?? [],
    remoteControl: agent?.bridged === true,
    remoteControlEvidence: "session-metadata",
    remoteControlLive: null,
    accountDir,
    remoteControlSupported: agent?.kind === "claude" && !company,
    remoteControlReason: company ? TEXTS.companyWorkerReason : null,
    contextTokens: agent?.contextTokens ?? null,
    busyCause: agent?.busyCause ?? null,
    backgroundTasks: typeof tasks === "number" ? tasks : Array.isArray(tasks) ? tasks.length : 0,
    hasDraft: draftOf(handle),
    compacting: agent?.compacting === true,
    responding: agent ? isAgentResponding(agent, agent.kind === "claude" ? safeScreen(handle, 40) : null) : null,
  };
}

/** The names of a `tabs` list resolved to tabs; empty or absent means every tab. */
export function selectTabs(ctx: PerformerContext, params: Params): TabHandle[] {
  const names = Array.isArray(params.tabs) ? params.tabs.filter((n): n is string => typeof n === "string") : [];
  if (names.length === 0) return [...ctx.tabs];
  const chosen: TabHandle[] = [];
  for (const name of names) {
    const handle = resolveTab(ctx, { tab: name });
    if (!chosen.includes(handle)) chosen.push(handle);
  }
  return chosen;
}
