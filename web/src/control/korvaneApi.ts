/**
 * `korvane_api`: one call of the hosted service's REST API on an agent's
 * behalf. Every id that goes into the path is checked before any request, so
 * a crafted id can never reach another route.
 */

export type ApiCall = (path: string, options: { method: string; body?: unknown }) => Promise<unknown>;

export const API_TEXTS = {
  badId: (name: string) => `${name} ID 형식이 올바르지 않습니다`,
  badOperation: "지원하지 않는 Korvane 작업입니다",
  badBody: "body는 JSON object여야 합니다",
} as const;

const ID_RULE = /^[A-Za-z0-9_-]{1,120}$/;

export const OPERATIONS: Record<string, { method: "GET" | "POST" | "PUT"; path: string }> = {
  projects: { method: "GET", path: "/projects" },
  create_project: { method: "POST", path: "/projects" },
  project_status: { method: "GET", path: "/projects/{projectId}/status" },
  tasks: { method: "GET", path: "/projects/{projectId}/tasks" },
  create_task: { method: "POST", path: "/projects/{projectId}/tasks" },
  cancel_tasks: { method: "POST", path: "/projects/{projectId}/cancel" },
  big_tasks: { method: "GET", path: "/projects/{projectId}/big_tasks" },
  create_big_task: { method: "POST", path: "/projects/{projectId}/big_tasks" },
  resume_big_task: { method: "POST", path: "/projects/{projectId}/big_tasks/{taskId}/resume" },
  abort_big_task: { method: "POST", path: "/projects/{projectId}/big_tasks/{taskId}/abort" },
  task_session: { method: "GET", path: "/projects/{projectId}/big_tasks/{taskId}/session" },
  stage_runs: { method: "GET", path: "/projects/{projectId}/big_tasks/{taskId}/stage_runs" },
  resolve_gate: { method: "POST", path: "/projects/{projectId}/big_tasks/{taskId}/gates/{gateId}/resolve" },
  run_workflow: { method: "POST", path: "/workflows/run" },
  workflow_status: { method: "GET", path: "/workflows/runs/{runId}" },
  get_profiles: { method: "GET", path: "/config/relay-profiles" },
  set_profiles: { method: "PUT", path: "/config/relay-profiles" },
  profile_doctor: { method: "POST", path: "/config/relay-profiles/doctor" },
  get_models: { method: "GET", path: "/config/agent-models" },
  set_models: { method: "PUT", path: "/config/agent-models" },
  get_pipeline: { method: "GET", path: "/config/pipeline" },
  set_pipeline: { method: "PUT", path: "/config/pipeline" },
  get_enabled_agents: { method: "GET", path: "/config/enabled-agents" },
  set_enabled_agents: { method: "PUT", path: "/config/enabled-agents" },
  triggers: { method: "GET", path: "/triggers" },
  create_trigger: { method: "POST", path: "/triggers" },
  set_trigger_enabled: { method: "PUT", path: "/triggers/{triggerId}/enabled" },
  fire_trigger: { method: "POST", path: "/triggers/{triggerId}/fire" },
  relay_usage: { method: "GET", path: "/usage/relay" },
  get_hidden_accounts: { method: "GET", path: "/config/hidden-accounts" },
  set_hidden_accounts: { method: "PUT", path: "/config/hidden-accounts" },
};

function fail(text: string): never {
  throw new Error(text);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Performs one operation; answers the parsed reply (null for an empty or non-JSON one). */
export async function korvaneApi(
  params: Record<string, unknown>,
  call: ApiCall,
  setHiddenAccounts: (dirs: string[]) => void,
): Promise<unknown> {
  const operation = typeof params.operation === "string" && Object.prototype.hasOwnProperty.call(OPERATIONS, params.operation) ? params.operation : null;
  if (!operation) fail(API_TEXTS.badOperation);
  const { method, path: template } = OPERATIONS[operation];
  const path = template.replace(/\{(\w+)\}/g, (_, name: string) => {
    const value = params[name];
    if (typeof value !== "string" || !ID_RULE.test(value)) fail(API_TEXTS.badId(name));
    return value;
  });
  const body = params.body;
  if (body !== undefined && !isPlainObject(body)) fail(API_TEXTS.badBody);
  const options: { method: string; body?: unknown } = { method };
  if (method !== "GET" && body !== undefined) options.body = body;
  let reply = await call(path, options);
  if (typeof reply === "string") {
    try {
      reply = reply.trim() === "" ? null : JSON.parse(reply);
    } catch {
      reply = null;
    }
  }
  if (reply === undefined) reply = null;
  if ((operation === "get_hidden_accounts" || operation === "set_hidden_accounts") && isPlainObject(reply) && Array.isArray(reply.dirs)) {
    setHiddenAccounts(reply.dirs.filter((d): d is string => typeof d === "string"));
  }
  return reply;
}
