import { waitUntilAgentGone, type Clock } from "../terminal/agentLifecycle";
import type { ForegroundAgent } from "@/tabs/types";
import { BAD_EFFORT_TEXT, BAD_MODEL_TEXT, modelProfileArgs, SESSION_ID_RULE, type ModelProfile } from "@/terminal/agentCommands";
import { backgroundTaskCount } from "./wakeUp";

/*
 * Model settings of a conversation and applying them to the agent that runs
 * it. Codex takes "/model" in place; Claude has no such command, so its
 * conversation is ended and resumed with the new flags — only when it sits
 * idle with nothing of the user's in the box, and only after its native
 * record was archived.
 */

export type ProfileKind = "claude" | "codex" | "agy";
export const PROFILE_KINDS: readonly ProfileKind[] = ["claude", "codex", "agy"];

/** What is stored for a conversation: per kind a model and an effort (null when unset) and the conversation's revision. */
export type StoredSettings = Record<ProfileKind, { model: string | null; effort: string | null }> & { revision: number };

export interface StoredProfile {
  model: string;
  effort: string;
  revision: number;
}

const MODEL_RULE = /^[a-z0-9][a-z0-9.-]{1,63}$/;
export const EFFORT_LEVELS = ["none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"] as const;
const EFFORTS = new Set<string>(EFFORT_LEVELS);

/** Whether a stored profile may reach a command line at all. */
export function usableProfile(p: StoredProfile | undefined): p is StoredProfile {
  if (!p) return false;
  const modelOk = p.model === "" || MODEL_RULE.test(p.model);
  const effortOk = p.effort === "" || EFFORTS.has(p.effort);
  return modelOk && effortOk && (p.model !== "" || p.effort !== "");
}

export type ApplyAnswer = { status: "pending"; provider?: string } | { status: "applied" } | { status: "sent-unconfirmed" };
export type Applier = () => Promise<ApplyAnswer>;

/**
 * Per conversation (a panel's conversation; a panel is its own root until
 * conversations are linked), per agent kind, a model and an effort with a
 * revision; which revision a session already runs with; and the panels'
 * apply operations.
 */
export class ConversationModelSettings {
  private profiles = new Map<string, Partial<Record<ProfileKind, StoredProfile>>>();
  private applied = new Map<string, { revision: number; sessionId: string }>();
  private appliers = new Map<string, Applier>();
  private revision = 0;

  constructor(private readonly rootOf: (panelId: string) => string = (id) => id) {}

  set(panelId: string, kind: ProfileKind, value: { model?: string | null; effort?: string | null }): number {
    const root = this.rootOf(panelId);
    const entry = this.profiles.get(root) ?? {};
    this.revision += 1;
    entry[kind] = { model: value.model ?? "", effort: value.effort ?? "", revision: this.revision };
    this.profiles.set(root, entry);
    return this.revision;
  }

  /** The conversation's revision: that of its latest saved profile, 0 before any. */
  revisionOf(panelId: string): number {
    const entry = this.profiles.get(this.rootOf(panelId)) ?? {};
    return Math.max(0, ...Object.values(entry).map((p) => p?.revision ?? 0));
  }

  /** Everything stored for the panel's conversation, valid or not. */
  stored(panelId: string): StoredSettings {
    const entry = this.profiles.get(this.rootOf(panelId)) ?? {};
    const out = { revision: this.revisionOf(panelId) } as StoredSettings;
    for (const kind of PROFILE_KINDS) out[kind] = { model: entry[kind]?.model || null, effort: entry[kind]?.effort || null };
    return out;
  }

  /**
   * Saves the profiles a settings object names ({claude?, codex?, agy?}, each
   * {model?, effort?}; other members are ignored) after checking them all, so
   * a bad one leaves every stored profile as it was. Answers the new revision.
   */
  saveAll(panelId: string, values: Record<string, unknown>): number {
    const checked: Array<[ProfileKind, { model: string | null; effort: string | null }]> = [];
    for (const kind of PROFILE_KINDS) {
      const value = values[kind];
      if (value === undefined) continue;
      if (value === null || typeof value !== "object" || Array.isArray(value)) throw new Error(BAD_MODEL_TEXT);
      const { model = null, effort = null } = value as { model?: unknown; effort?: unknown };
      if (model !== null && typeof model !== "string") throw new Error(BAD_MODEL_TEXT);
      if (effort !== null && typeof effort !== "string") throw new Error(BAD_EFFORT_TEXT);
      const args = modelProfileArgs(kind, { model, effort });
      if (!args.ok) throw new Error(args.error);
      checked.push([kind, { model, effort }]);
    }
    for (const [kind, value] of checked) this.set(panelId, kind, value);
    return this.revisionOf(panelId);
  }

  /** The panel's profile for an agent kind, only when it is valid and says something. */
  profile(panelId: string, kind: string): (ModelProfile & { revision: number }) | null {
    const p = this.profiles.get(this.rootOf(panelId))?.[kind as ProfileKind];
    if (!usableProfile(p)) return null;
    return { model: p.model || null, effort: p.effort || null, revision: p.revision };
  }

  markApplied(panelId: string, kind: string, revision: number, sessionId: string): void {
    this.applied.set(`${panelId}\n${kind}`, { revision, sessionId });
  }

  isApplied(panelId: string, kind: string, sessionId: string | null | undefined): boolean {
    const p = this.profile(panelId, kind);
    const done = this.applied.get(`${panelId}\n${kind}`);
    return !p || (!!done && done.revision === p.revision && done.sessionId === sessionId);
  }

  register(panelId: string, apply: Applier): () => void {
    this.appliers.set(panelId, apply);
    return () => {
      if (this.appliers.get(panelId) === apply) this.appliers.delete(panelId);
    };
  }

  /** Calls the apply operation of every panel of the conversation (its root's panels). */
  async requestApply(panelId: string): Promise<Record<string, ApplyAnswer | { status: "failed"; error: string }>> {
    const root = this.rootOf(panelId);
    const out: Record<string, ApplyAnswer | { status: "failed"; error: string }> = {};
    for (const [id, apply] of [...this.appliers]) {
      if (this.rootOf(id) !== root) continue;
      try {
        out[id] = await apply();
      } catch (error) {
        out[id] = { status: "failed", error: error instanceof Error ? error.message : String(error) };
      }
    }
    return out;
  }
}

export const conversationModelSettings = new ConversationModelSettings();

export const APPLY_TEXTS = {
  codexChanged: "세션 상태가 바뀌어 적용을 멈췄습니다",
  claudeBusy: "진행 중인 작업·입력이 있어 적용을 기다립니다",
  claudeNoExit: "기존 대화 종료가 확인되지 않아 강제로 재시작하지 않았습니다",
  claudeNoReturn: "설정을 저장했지만 대화 재접속을 확인하지 못했습니다. 다시 적용하세요",
};

export interface ApplyDeps {
  panelId: string;
  settings: ConversationModelSettings;
  /** Applying, switching accounts, within the switch cool-down, a send in flight, or the conversation switching. */
  blocked: () => boolean;
  setApplying: (flag: boolean) => void;
  query: () => Promise<ForegroundAgent | null>;
  screen: (lines: number) => string;
  hasDraft: () => boolean;
  write: (text: string) => Promise<void>;
  archiveNative: (panelId: string) => Promise<{ sessionId?: string | null; cwd?: string | null } | null>;
  /** Restarts the tab resuming this agent with the conversation's profile. */
  restart: (agent: ForegroundAgent) => void;
  clock: Clock;
}

const lettersAndDigits = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Whether the Codex screen confirms the model change. */
export function codexConfirms(before: string, after: string, model: string | null, effort: string | null): boolean {
  if (after === before) return false;
  if (model && !lettersAndDigits(after).includes(lettersAndDigits(model))) return false;
  if (effort && !new RegExp(`\\b${escapeRe(effort)}\\b`).test(after)) return false;
  return /model[\s\S]*\b(?:changed|set)\b|reasoning[\s\S]*\b(?:changed|set)\b|switched[\s\S]*model/i.test(after);
}

function settled(agent: ForegroundAgent | null, sessionId: string): boolean {
  return !!agent && agent.sessionId === sessionId && agent.status === "idle" && backgroundTaskCount(agent) === 0;
}

function carries(flags: readonly string[] | undefined, name: string, value: string | null | undefined): boolean {
  if (!value) return true;
  const list = flags ?? [];
  return list.some((f, i) => f === name && list[i + 1] === value);
}

/** The panel's apply operation. Fails with a text when it stopped half-way for a reason the user must see. */
export async function applyModelSettings(deps: ApplyDeps): Promise<ApplyAnswer> {
  if (deps.blocked()) return { status: "pending" };
  const agent = await deps.query().catch(() => null);
  const profile = agent ? deps.settings.profile(deps.panelId, agent.kind) : null;
  if (!agent || !profile || typeof agent.sessionId !== "string" || !SESSION_ID_RULE.test(agent.sessionId) || !agent.cwd) return { status: "pending" };
  if (agent.kind === "agy") return { status: "pending", provider: "agy" };
  if (agent.status !== "idle" || backgroundTaskCount(agent) > 0 || deps.hasDraft()) return { status: "pending", provider: agent.kind };
  if (agent.kind !== "codex" && agent.kind !== "claude") return { status: "pending", provider: agent.kind };
  const sessionId = agent.sessionId;
  deps.setApplying(true);
  try {
    if (agent.kind === "codex") {
      const before = deps.screen(30);
      await deps.write(`/model ${profile.model ?? ""}${profile.effort ? ` --reasoning=${profile.effort}` : ""}`.replace(/ +$/, ""));
      await deps.clock.sleep(200);
      const still = await deps.query().catch(() => null);
      if (!settled(still, sessionId) || deps.hasDraft()) throw new Error(APPLY_TEXTS.codexChanged);
      await deps.write("\r");
      for (let i = 0; i < 20; i += 1) {
        await deps.clock.sleep(250);
        if (codexConfirms(before, deps.screen(30), profile.model ?? null, profile.effort ?? null)) {
          deps.settings.markApplied(deps.panelId, "codex", profile.revision, sessionId);
          return { status: "applied" };
        }
      }
      return { status: "sent-unconfirmed" };
    }
    const archived = await deps.archiveNative(deps.panelId).catch(() => null);
    const fresh = await deps.query().catch(() => null);
    if (!archived || archived.sessionId !== sessionId || archived.cwd !== agent.cwd || !settled(fresh, sessionId) || deps.hasDraft()) {
      throw new Error(APPLY_TEXTS.claudeBusy);
    }
    await deps.write("/exit\r");
    if ((await waitUntilAgentGone(deps.query, deps.clock)) !== "gone") throw new Error(APPLY_TEXTS.claudeNoExit);
    deps.restart(fresh as ForegroundAgent);
    for (let i = 0; i < 80; i += 1) {
      await deps.clock.sleep(500);
      const back = await deps.query().catch(() => null);
      if (back?.kind === "claude" && back.sessionId === sessionId && carries(back.flags, "--model", profile.model) && carries(back.flags, "--effort", profile.effort)) {
        deps.settings.markApplied(deps.panelId, "claude", profile.revision, sessionId);
        return { status: "applied" };
      }
    }
    throw new Error(APPLY_TEXTS.claudeNoReturn);
  } finally {
    deps.setApplying(false);
  }
}
