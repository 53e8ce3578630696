import type { CliAuthPhase, CliAuthStatus } from "@/setup/useCliAuthStatus";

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

/**
 * The daemon token is the service's credential for the person who signed in
 * on this machine. While the daemon reports it present, unexpired and not
 * rejected, the desktop workspace counts as signed in even when this web
 * view's storage holds no service token (a fresh profile, cleared storage):
 * the local agents need no more than that, and the hosted calls simply find
 * no service token.
 */
export function daemonSignedIn(cli: {
  phase: CliAuthPhase;
  status: CliAuthStatus | null;
  daemonError: string | null;
}): boolean {
  if (cli.phase === "browser" || cli.daemonError === "daemon-auth-failed") return false;
  return cli.status?.token_present === true && cli.status.token_expired !== true;
}
