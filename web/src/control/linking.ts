/**
 * Links a new agent tab to a source tab: takes the source's hand-off snapshot
 * (after compacting it, when asked), then reuses a panel already linked to the
 * same session or opens a new one whose agent starts from the snapshot.
 */
import {
  agyHandoffCommand,
  checkAgyModel,
  claudeHandoffCommand,
  codexHandoffCommand,
  DEFAULT_AGY_MODEL,
  isReusableLink,
  type ContextSnapshot,
} from "@/handoff/handoffCommands";
import type { TabHandle } from "@/tabs/types";
import type { WorkspaceOps } from "./workspaceOps";

export type LinkTarget = "codex" | "claude" | "agy";

export interface LinkRequest {
  source: TabHandle;
  target: LinkTarget;
  task: string | null;
  writable: boolean;
  compactFirst: boolean;
  model: string | null;
}

export interface LinkDeps {
  workspace(): WorkspaceOps | null;
  tabs(): readonly TabHandle[];
  /** The source's title: the router's own name for the router tab, else the panel title. */
  sourceTitle(panelId: string): string | null;
  snapshot(panelId: string, target: LinkTarget): Promise<ContextSnapshot | null>;
  compactThenSnapshot(panelId: string, target: LinkTarget): Promise<{ snapshot: ContextSnapshot | null; notice: string | null }>;
  agyModels(): Promise<string[]>;
  savedAgyModel(panelId: string): string | null;
  text(key: string, values?: Record<string, string>): string;
  notice(panelId: string, text: string): void;
  /** How long a compact-first link may keep its caller waiting before it answers "compacting". */
  answerAfterMs?: number;
  setTimer?: (fn: () => void, ms: number) => () => void;
}

/** Below the control socket's own wait, so the agent gets a real answer instead of a time-out. */
export const COMPACTING_ANSWER_MS = 75000;

function labelOf(target: LinkTarget, model: string | null): string {
  if (target === "codex") return "Codex";
  if (target === "claude") return "Claude";
  return model && model.startsWith("gemini-") ? "Gemini" : "agy";
}

function defaultTimer(fn: () => void, ms: number): () => void {
  const id = setTimeout(fn, ms);
  return () => clearTimeout(id);
}

/** A linker with one link per source panel at a time. */
export function createLinker(deps: LinkDeps): (request: LinkRequest) => Promise<unknown> {
  const running = new Set<string>();

  async function run(request: LinkRequest, model: string | null, agyIds: string[] | null): Promise<unknown> {
    const sourceId = request.source.panelId;
    let snapshot: ContextSnapshot | null;
    if (request.compactFirst) {
      const taken = await deps.compactThenSnapshot(sourceId, request.target);
      snapshot = taken.snapshot;
      if (taken.notice) deps.notice(sourceId, taken.notice);
    } else {
      snapshot = await deps.snapshot(sourceId, request.target);
    }
    if (!snapshot) throw new Error(deps.text("control_link_no_context"));
    if (!deps.tabs().some((h) => h.panelId === sourceId)) throw new Error(deps.text("control_link_source_closed"));
    const ops = deps.workspace();
    if (!ops) throw new Error(deps.text("control_link_source_closed"));
    if (!request.task) {
      const existing = ops.panels().find((p) => isReusableLink(p.params, snapshot.sessionId, request.target, request.writable, model));
      if (existing) {
        ops.activate(existing.id);
        return { tab: existing.id, reused: true };
      }
    }
    const label = labelOf(request.target, model);
    const title = deps.sourceTitle(sourceId) || "Claude";
    const panelTitle = deps.text(request.task ? "control_link_task_title" : "control_link_title", { title, label });
    let command: string;
    if (request.target === "codex") command = codexHandoffCommand(snapshot, request.task);
    else if (request.target === "claude") command = claudeHandoffCommand(snapshot, request.task, request.writable, { title });
    else command = agyHandoffCommand(snapshot, request.task, request.writable, model ?? DEFAULT_AGY_MODEL, agyIds);
    const params: Record<string, unknown> = {
      linkedClaudeTab: sourceId,
      linkedClaudeSessionId: snapshot.sessionId,
      codexLinkKind: request.task ? "task" : "pair",
      handoffTarget: request.target,
      handoffWritable: request.writable,
    };
    if (model) params.handoffModel = model;
    let tab: string | null = null;
    try {
      tab = ops.openTerminal({ cwd: snapshot.cwd ?? undefined, title: panelTitle, command, params });
    } catch {
      tab = null;
    }
    if (!tab) throw new Error(deps.text("control_link_open_failed", { label }));
    return {
      tab,
      sourceTab: sourceId,
      sourceSessionId: snapshot.sessionId,
      status: "starting",
      context: snapshot.mode ?? null,
      writable: request.writable,
      resultTool: "read_tab",
    };
  }

  return async (request) => {
    const sourceId = request.source.panelId;
    if (running.has(sourceId)) throw new Error(deps.text("control_link_busy"));
    running.add(sourceId);
    let model: string | null = null;
    let agyIds: string[] | null = null;
    try {
      if (request.target === "agy") {
        model = request.model ?? deps.savedAgyModel(sourceId) ?? DEFAULT_AGY_MODEL;
        agyIds = model === DEFAULT_AGY_MODEL ? [] : await deps.agyModels();
        checkAgyModel(model, agyIds);
      }
    } catch (error) {
      running.delete(sourceId);
      throw error;
    }
    const work = run(request, model, agyIds).finally(() => running.delete(sourceId));
    if (!request.compactFirst) return work;
    // A compaction may take minutes: the caller hears "compacting" in time and the link finishes by itself.
    const sessionId = request.source.agent?.sessionId ?? null;
    const setTimer = deps.setTimer ?? defaultTimer;
    return new Promise((resolve, reject) => {
      let answered = false;
      const cancel = setTimer(() => {
        if (answered) return;
        answered = true;
        resolve({ status: "compacting", sourceTab: sourceId, sourceSessionId: sessionId, resultTool: "list_workspace" });
      }, deps.answerAfterMs ?? COMPACTING_ANSWER_MS);
      work.then(
        (value) => {
          cancel();
          if (!answered) {
            answered = true;
            resolve(value);
          }
        },
        (error: unknown) => {
          cancel();
          if (!answered) {
            answered = true;
            reject(error);
          } else {
            deps.notice(sourceId, error instanceof Error ? error.message : String(error));
          }
        },
      );
    });
  };
}
