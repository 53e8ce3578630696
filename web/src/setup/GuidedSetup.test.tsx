import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { GuidedSetup } from "./GuidedSetup";
import { desktopSetupDeps, saveSetupProgress } from "./setupDeps";
import type { SetupDeps } from "./setupRunner";

afterEach(() => vi.useRealTimers());

function readyDeps(platform = "linux"): SetupDeps {
  const ok = async () => null;
  return {
    probe: async () => ({
      platform,
      arch: "x86_64",
      node: true,
      npm: true,
      git: true,
      claude: true,
      codex: true,
      agy: true,
      projectsDir: "/home/u/Projects",
      projectsDirExists: true,
    }),
    installPrereq: ok,
    installCli: ok,
    loginCli: ok,
    cancelLogin: ok,
    checkCliAuth: async () => ({
      claude: { installed: true, authenticated: true },
      codex: { installed: true, authenticated: true },
      agy: { installed: true, authenticated: true },
    }),
    ensureProjectsDir: async () => "/home/u/Projects",
    issueDaemonToken: async () => ({ token: "t" }),
    writeDaemonToken: ok,
    restartDaemon: ok,
    daemonConnected: async () => true,
    listProjects: async () => [],
    registerProject: ok,
  };
}

const step = (id: string) => document.querySelector(`[data-step="${id}"]`)!;

describe("GuidedSetup", () => {
  it("runs the gate's steps and offers to go on once they are done", async () => {
    const onFinished = vi.fn();
    render(<GuidedSetup scope="gate" saved={null} deps={readyDeps()} onFinished={onFinished} />);
    expect(step("folder")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /시작|Start/ })));
    await vi.waitFor(() => expect(screen.getByTestId("guided-setup").dataset.state).toBe("finished"));
    expect(step("connect").getAttribute("data-status")).toBe("done");
    fireEvent.click(screen.getByRole("button", { name: /완료|Done/ }));
    expect(onFinished).toHaveBeenCalled();
  });

  it("shows a blocked check with its coded message and details", async () => {
    render(<GuidedSetup scope="gate" saved={null} deps={readyDeps("windows")} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /시작|Start/ })));
    await vi.waitFor(() => expect(screen.getByTestId("guided-setup").dataset.state).toBe("blocked"));
    expect(step("check").getAttribute("data-status")).toBe("failed");
    expect(screen.getByRole("alert").textContent).toContain("platform=windows");
  });

  it("registers a folder picked in the system's dialog", async () => {
    installFakeHost((cmd) => (cmd === "pick_directory" ? "/home/u/site" : null));
    const deps = readyDeps();
    const registered: string[] = [];
    deps.registerProject = async (name, path) => registered.push(`${name} ${path}`);
    render(<GuidedSetup scope="workspace" saved={null} deps={deps} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /시작|Start/ })));
    await vi.waitFor(() => expect(screen.getByTestId("guided-setup").dataset.state).toBe("awaiting"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /폴더 고르기|Pick a folder/ })));
    await vi.waitFor(() => expect(screen.getByTestId("guided-setup").dataset.state).toBe("finished"));
    expect(registered).toEqual(["site /home/u/site"]);
    expect(step("folder").getAttribute("data-status")).toBe("done");
    expect(step("chat").getAttribute("data-status")).toBe("skipped");
  });
});

describe("desktopSetupDeps", () => {
  it("calls the back end's commands and passes their coded failures on", async () => {
    const host = installFakeHost((cmd) => {
      if (cmd === "install_cli") throw "E_NEEDS_NODE|npm 을 찾지 못했어요";
      return null;
    });
    const deps = desktopSetupDeps();
    await expect(deps.installCli("codex")).rejects.toBe("E_NEEDS_NODE|npm 을 찾지 못했어요");
    await deps.cancelLogin("claude");
    await saveSetupProgress('{"v":1}');
    expect(host.invoke).toHaveBeenCalledWith("install_cli", { agent: "codex" });
    expect(host.invoke).toHaveBeenCalledWith("setup_login_cancel", { agent: "claude" });
    expect(host.invoke).toHaveBeenCalledWith("setup_progress_save", { body: '{"v":1}' });
  });

  it("fails outside the desktop application", async () => {
    await expect(desktopSetupDeps().probe()).rejects.toBe("E_UNSUPPORTED|desktop app only");
  });
});
