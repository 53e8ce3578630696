/**
 * The agent CLIs the workspace runs, as the back end names them in
 * `term_foreground`, `check_cli_auth` and the setup commands. A new kind is
 * added here first; the lists below and every `AgentKind` then follow.
 */
export const AGENT_KINDS = ["claude", "codex", "gemini", "agy"] as const;
export type AgentKind = (typeof AGENT_KINDS)[number];

export function isAgentKind(value: unknown): value is AgentKind {
  return typeof value === "string" && (AGENT_KINDS as readonly string[]).includes(value);
}

/** The kinds that can hold the router tab's shared conversation. */
export const ROUTER_AGENT_KINDS = ["claude", "codex"] as const satisfies readonly AgentKind[];
export type RouterAgentKind = (typeof ROUTER_AGENT_KINDS)[number];

export function isRouterAgentKind(value: unknown): value is RouterAgentKind {
  return typeof value === "string" && (ROUTER_AGENT_KINDS as readonly string[]).includes(value);
}

/** The kinds a conversation can be handed off to. */
export const HANDOFF_AGENT_KINDS = ["claude", "codex", "agy"] as const satisfies readonly AgentKind[];
export type HandoffAgentKind = (typeof HANDOFF_AGENT_KINDS)[number];

/** The kinds the guided setup installs and signs in. */
export const WIZARD_AGENT_KINDS = ["claude", "codex", "agy"] as const satisfies readonly AgentKind[];
export type WizardAgentKind = (typeof WIZARD_AGENT_KINDS)[number];
