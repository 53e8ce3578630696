// Which agent CLIs are installed and signed in, from the hosted service's
// view and the local sign-in check together.
import { WIZARD_KINDS, KIND_NAMES, type CliAuth, type AgentAuth, type WizardKind } from "./setupSteps";

export interface CatalogueAgent {
  kind: WizardKind;
  name: string;
  installed: boolean;
  authenticated: boolean;
  installCommand: string;
  loginCommand: string;
}

export interface AgentCatalogue {
  agents: CatalogueAgent[];
  anyReady: boolean;
  allReady: boolean;
  daemonConnected: boolean;
}

/** GET /setup/status: per kind {installed, auth}. */
export type SetupStatus = Partial<Record<string, { installed?: boolean; auth?: boolean } | unknown>>;
/** GET /auth/agent-status: kinds signed in, and whether the daemon is connected. */
export type AgentStatus = { daemon_connected?: boolean } & Partial<Record<string, unknown>>;

export interface CatalogueDeps {
  /** Only outside the desktop application. */
  isDesktop: boolean;
  fetchSetupStatus(): Promise<SetupStatus | null>;
  fetchAgentStatus(): Promise<AgentStatus | null>;
  /** The local sign-in check (check_cli_auth). */
  checkCliAuth(): Promise<CliAuth | null>;
}

export const INSTALL_COMMANDS: Record<WizardKind, string> = {
  claude: "npm install -g @anthropic-ai/claude-code",
  codex: "npm install -g @openai/codex",
  agy: "Antigravity CLI(agy) 공식 설치 후 터미널에서 agy 실행",
};
export const CATALOGUE_LOGIN_COMMANDS: Record<WizardKind, string> = {
  claude: "claude",
  codex: "codex login",
  agy: "agy",
};

export async function agentCatalogue(deps: CatalogueDeps): Promise<AgentCatalogue> {
  const [setupStatus, agentStatus, local] = await Promise.all([
    deps.isDesktop ? Promise.resolve(null) : deps.fetchSetupStatus().catch(() => null),
    deps.fetchAgentStatus().catch(() => null),
    deps.checkCliAuth().catch(() => null),
  ]);
  const agents = WIZARD_KINDS.map((kind): CatalogueAgent => {
    const remote = (setupStatus?.[kind] ?? null) as { installed?: boolean; auth?: boolean } | null;
    const mine = (local?.[kind] ?? null) as AgentAuth | null;
    return {
      kind,
      name: KIND_NAMES[kind],
      installed: remote?.installed === true || mine?.installed === true,
      authenticated: remote?.auth === true || agentStatus?.[kind] === true || mine?.authenticated === true,
      installCommand: INSTALL_COMMANDS[kind],
      loginCommand: CATALOGUE_LOGIN_COMMANDS[kind],
    };
  });
  const ready = agents.map((a) => a.installed && a.authenticated);
  return {
    agents,
    anyReady: ready.some(Boolean),
    allReady: ready.every(Boolean),
    daemonConnected: agentStatus?.daemon_connected === true,
  };
}

/** A daemon token as shown: up to 18 characters all bullets, longer ones their ends. */
export function maskToken(token: string): string {
  const chars = Array.from(token);
  if (chars.length <= 18) return "•".repeat(chars.length);
  return `${chars.slice(0, 10).join("")}…${chars.slice(-4).join("")}`;
}
