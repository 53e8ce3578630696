import type { CliAuthStatus } from "@/setup/useCliAuthStatus";

/** The agents the gate's screens list, in order, with their shown names. */
export const GATE_AGENTS = [
  { key: "claude", name: "Claude" },
  { key: "codex", name: "Codex" },
  { key: "agy", name: "Antigravity (agy)" },
] as const;

export type AgentState = "ready" | "not-logged-in" | "not-installed";

export function agentState(status: CliAuthStatus | null, key: (typeof GATE_AGENTS)[number]["key"]): AgentState {
  const entry = status?.[key];
  if (entry?.installed && entry.authenticated) return "ready";
  return entry?.installed ? "not-logged-in" : "not-installed";
}
