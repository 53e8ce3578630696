// The wizard's dependencies in the application: the back end's setup
// commands and the hosted service's daemon, status and project calls.
import { apiFetch } from "@/auth/apiFetch";
import type { CommandAnswer, CommandArgList, CommandName } from "@/bridge/commands";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { issueDaemonToken } from "./daemonToken";
import type { SetupDeps, WizardKind } from "./setupSteps";

// Outside the desktop host the wizard's steps fail with this code instead of
// quietly answering null.
async function desktop<C extends CommandName>(command: C, ...args: CommandArgList<C>): Promise<CommandAnswer<C>> {
  if (!isDesktopShell()) throw "E_UNSUPPORTED|desktop app only";
  return (await invokeDesktopStrict(command, ...args)) as CommandAnswer<C>;
}

export function desktopSetupDeps(
  startFirstChat?: (kind: WizardKind, folder: string | null) => Promise<boolean>,
): SetupDeps {
  return {
    probe: () => desktop("setup_probe"),
    installPrereq: (tool) => desktop("setup_install_prereq", { tool }),
    installCli: (agent) => desktop("install_cli", { agent }),
    loginCli: (agent) => desktop("login_cli", { agent }),
    cancelLogin: (agent) => desktop("setup_login_cancel", { agent }),
    checkCliAuth: () => desktop("check_cli_auth"),
    ensureProjectsDir: () => desktop("setup_ensure_projects_dir"),
    issueDaemonToken: () => issueDaemonToken(),
    writeDaemonToken: (token) => desktop("write_daemon_token", { token }),
    restartDaemon: () => desktop("restart_daemon"),
    requestDaemonGate: () => desktop("run_daemon_gate"),
    daemonRunning: async () => {
      const status = await desktop("get_daemon_status");
      return status ? status.is_running === true && status.is_healthy === true : null;
    },
    daemonConnected: async () => {
      const status = (await apiFetch("/auth/agent-status")) as { daemon_connected?: unknown } | null;
      return status?.daemon_connected === true;
    },
    listProjects: async () => {
      const list = (await apiFetch("/projects")) as unknown;
      return Array.isArray(list)
        ? list.filter((p): p is { name: string; path: string } => typeof p?.path === "string")
        : [];
    },
    registerProject: (name, path) => apiFetch("/projects", { method: "POST", body: { name, path, description: "" } }),
    startFirstChat,
  };
}

export async function loadSetupProgress(): Promise<string | null> {
  if (!isDesktopShell()) return null;
  try {
    return await invokeDesktopStrict("setup_progress_load");
  } catch {
    return null;
  }
}

export function saveSetupProgress(body: string): Promise<unknown> {
  return desktop("setup_progress_save", { body });
}
