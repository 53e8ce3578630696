// The front end's side of agent CLI setup, accounts and the background
// daemon, as far as the shell relies on it. Stand-ins until that subsystem's
// front end is built; their names and results are final.
export { issueDaemonToken } from "./daemonToken";
export type { DaemonToken } from "./daemonToken";
export { useDaemonStatus, daemonHealth } from "./useDaemonStatus";
export type { DaemonHealth, DaemonStatus } from "./useDaemonStatus";
export { useCliAuthStatus, readyAgentsOf, AGENT_KEYS } from "./useCliAuthStatus";
export type { AgentKey, CliAuthPhase, CliAuthStatus } from "./useCliAuthStatus";
export { GuidedSetup } from "./GuidedSetup";
export { CliActionButton } from "./CliActionButton";
export { SetupRunner } from "./setupRunner";
export type { SetupDeps, SetupSnapshot, StepId } from "./setupRunner";
export { agentCatalogue, maskToken } from "./agentCatalogue";
