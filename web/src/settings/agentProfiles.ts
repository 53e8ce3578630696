/*
 * The agents' model profiles as the hosted service keeps them
 * (`/config/agent-models`): {version, profiles, defaults}. `profiles` holds,
 * per agent, named pairs of a model and a reasoning effort; `defaults` names
 * each agent's default profile. Members this page does not know are kept as
 * they came so that saving never drops what another client wrote.
 */

export const PROFILE_AGENTS = ["claude", "codex", "gemini", "agy"] as const;
export type ProfileAgent = (typeof PROFILE_AGENTS)[number];

export const EFFORTS = ["none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"] as const;
/** Claude takes no "none", "minimal" or "ultra". */
export const CLAUDE_REFUSED_EFFORTS = new Set(["none", "minimal", "ultra"]);
const MODEL_RULE = /^[a-z0-9][a-z0-9.-]{1,63}$/;
export const NAME_MAX = 40;

export interface AgentProfile {
  name: string;
  model: string;
  effort: string;
  [extra: string]: unknown;
}

export interface ProfileRecord {
  version: number;
  profiles: Record<ProfileAgent, AgentProfile[]>;
  defaults: Record<ProfileAgent, string | null>;
  rest: Record<string, unknown>;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});

export function readProfiles(answer: unknown): ProfileRecord {
  const o = obj(answer);
  const { version, profiles, defaults, ...rest } = o;
  const out: ProfileRecord = {
    version: typeof version === "number" && Number.isFinite(version) ? version : 0,
    profiles: { claude: [], codex: [], gemini: [], agy: [] },
    defaults: { claude: null, codex: null, gemini: null, agy: null },
    rest,
  };
  for (const agent of PROFILE_AGENTS) {
    const rows = obj(profiles)[agent];
    if (Array.isArray(rows)) {
      out.profiles[agent] = rows
        .filter((r) => r && typeof r === "object" && !Array.isArray(r))
        .map((r) => {
          const row = r as Obj;
          return {
            ...row,
            name: typeof row.name === "string" ? row.name : "",
            model: typeof row.model === "string" ? row.model : "",
            effort: typeof row.effort === "string" ? row.effort : "",
          };
        });
    }
    const d = obj(defaults)[agent];
    out.defaults[agent] = typeof d === "string" ? d : null;
  }
  return out;
}

/** The body sent back: the record as read with the edits, unknown members kept. */
export function profilesBody(record: ProfileRecord): Record<string, unknown> {
  return { ...record.rest, version: record.version, profiles: record.profiles, defaults: record.defaults };
}

export type ProfileProblem = "prof_bad_name" | "prof_bad_model" | "prof_bad_effort" | "prof_claude_effort";

/** The first problem of one profile of an agent, or null. Empty model and effort mean the agent's own default. */
export function profileProblem(agent: ProfileAgent, p: AgentProfile, siblings: readonly AgentProfile[]): ProfileProblem | null {
  const name = p.name.trim();
  if (name === "" || [...name].length > NAME_MAX || siblings.filter((s) => s.name.trim() === name).length > 1) return "prof_bad_name";
  if (p.model !== "" && !MODEL_RULE.test(p.model)) return "prof_bad_model";
  if (p.effort !== "" && !(EFFORTS as readonly string[]).includes(p.effort)) return "prof_bad_effort";
  if (agent === "claude" && CLAUDE_REFUSED_EFFORTS.has(p.effort)) return "prof_claude_effort";
  return null;
}

/** Every problem of the record, keyed "agent:index". */
export function recordProblems(record: ProfileRecord): Map<string, ProfileProblem> {
  const out = new Map<string, ProfileProblem>();
  for (const agent of PROFILE_AGENTS) {
    const rows = record.profiles[agent];
    rows.forEach((p, i) => {
      const problem = profileProblem(agent, p, rows);
      if (problem) out.set(`${agent}:${i}`, problem);
    });
  }
  return out;
}

/** Names the default after a rename, and drops it when its profile is gone. */
export function fixDefaults(record: ProfileRecord): ProfileRecord {
  const defaults = { ...record.defaults };
  for (const agent of PROFILE_AGENTS) {
    const d = defaults[agent];
    if (d !== null && !record.profiles[agent].some((p) => p.name === d)) defaults[agent] = null;
  }
  return { ...record, defaults };
}
