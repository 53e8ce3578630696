import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { provideWorkspaceOps } from "@/control/dockviewOps";
import type { OpenTerminalRequest, WorkspaceOps } from "@/control/performer";
import { tabStore } from "@/tabs/store";
import { installFakeHost } from "@/test/fakeHost";
import { GuidedSetup } from "./GuidedSetup";
import { desktopSetupDeps, saveSetupProgress } from "./setupDeps";
import type { SetupDeps } from "./setupSteps";

afterEach(() => {
  vi.useRealTimers();
  tabStore.reset();
});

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
  it("asks the daemon gate to look again when the wizard goes away unfinished", async () => {
    const requestDaemonGate = vi.fn(async () => null);
    const view = render(<GuidedSetup scope="gate" saved={null} deps={{ ...readyDeps(), requestDaemonGate }} />);
    expect(requestDaemonGate).not.toHaveBeenCalled();
    // The sign-in check found everything ready and the gate hid the wizard
    // before its connect step ran.
    view.unmount();
    expect(requestDaemonGate).toHaveBeenCalledTimes(1);
  });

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

  it("opened with Claude Code ready shows it ready, not what the last run saw", async () => {
    const lastRun = JSON.stringify({
      v: 1,
      steps: { check: { s: "done" }, "login:claude": { s: "skipped", n: "no_tool" } },
      folder: null,
      experienced: false,
      at: 1,
    });
    render(<GuidedSetup scope="workspace" saved={lastRun} deps={{ ...readyDeps(), daemonRunning: async () => true }} />);
    await vi.waitFor(() => expect(step("login:claude").getAttribute("data-status")).toBe("done"));
    expect(step("install:claude").textContent).toBe("Claude Code 설치 완료 · 이미 되어 있습니다");
    expect(step("login:claude").textContent).toBe("Claude Code 로그인 완료 · 이미 되어 있습니다");
    expect(step("connect").getAttribute("data-status")).toBe("done");
    expect(screen.getByTestId("guided-setup").textContent).not.toContain("설치가 안 돼서 넘어갔습니다");
  });

  it("follows the daemon and the sign-ins while it is open", async () => {
    const host = installFakeHost();
    let up = true;
    const deps = { ...readyDeps(), daemonRunning: async () => up };
    render(<GuidedSetup scope="workspace" saved={null} deps={deps} />);
    await vi.waitFor(() => expect(step("connect").getAttribute("data-status")).toBe("done"));
    await vi.waitFor(() => expect(host.listeners.size).toBeGreaterThanOrEqual(4));
    // The daemon goes down: its crash turns the row back at once.
    up = false;
    await act(async () => host.emit("daemon-crashed", { crashes: 1, total_crashes: 1, restart_exhausted: false }));
    await vi.waitFor(() => expect(step("connect").getAttribute("data-status")).toBe("pending"));
    // It comes back without a word (a restart by hand): the next look finds it.
    up = true;
    await vi.waitFor(() => expect(step("connect").getAttribute("data-status")).toBe("done"), { timeout: 15_000 });
    // A sign-in lost meanwhile shows on its row; the others stay.
    await act(async () =>
      host.emit("cli-auth-status", {
        claude: { installed: true, authenticated: false },
        codex: { installed: true, authenticated: true },
        agy: { installed: true, authenticated: true },
      }),
    );
    expect(step("login:claude").getAttribute("data-status")).toBe("pending");
    expect(step("login:codex").getAttribute("data-status")).toBe("done");
    expect(step("connect").getAttribute("data-status")).toBe("done");
  });

  it("a finished list whose daemon goes down is no longer finished", async () => {
    const host = installFakeHost();
    let up = true;
    render(<GuidedSetup scope="gate" saved={null} deps={{ ...readyDeps(), daemonRunning: async () => up }} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /시작|Start/ })));
    await vi.waitFor(() => expect(screen.getByTestId("guided-setup").dataset.state).toBe("finished"));
    up = false;
    await act(async () => host.emit("daemon-crashed", { crashes: 4, total_crashes: 4, restart_exhausted: true }));
    await vi.waitFor(() => expect(step("connect").getAttribute("data-status")).toBe("pending"));
    expect(screen.getByTestId("guided-setup").dataset.state).toBe("idle");
    expect(screen.getByRole("button", { name: /시작|Start/ })).toBeTruthy();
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

describe("GuidedSetup's first chat", () => {
  // The workspace behind the wizard: it records the tabs it is asked to open.
  function showWorkspace() {
    const opened: OpenTerminalRequest[] = [];
    const withdraw = provideWorkspaceOps(
      () =>
        ({
          openTerminal: (request: OpenTerminalRequest) => {
            opened.push(request);
            return `terminal-${opened.length}`;
          },
        }) as unknown as WorkspaceOps,
    );
    return { opened, withdraw };
  }

  async function reachChat() {
    render(<GuidedSetup scope="workspace" saved={null} deps={readyDeps()} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /시작|Start/ })));
    await vi.waitFor(() => expect(screen.getByTestId("guided-setup").dataset.state).toBe("awaiting"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Projects 폴더 만들기|Create the Projects folder/ })));
    await vi.waitFor(() => expect(step("chat").querySelector("[role=group]")).not.toBeNull());
  }

  it("offers the starters, starts the picked one in a tab and notes the agent's answer", async () => {
    const { opened, withdraw } = showWorkspace();
    try {
      await reachChat();
      const starters = [...step("chat").querySelectorAll("[role=group] button")].map((b) => b.textContent);
      expect(starters).toEqual(["이 폴더 설명해 줘", "간단한 웹페이지 만들어 줘", "할 일 목록 정리"]);
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "간단한 웹페이지 만들어 줘" })));
      expect(opened).toEqual([
        {
          cwd: "/home/u/Projects",
          command:
            "claude --effort high --name 'Projects' --remote-control 'Projects' '내 소개를 담은 간단한 웹페이지(index.html) 한 장을 만들어 줘. 만들기 전에 필요한 걸 먼저 물어봐도 돼.'\r",
        },
      ]);
      expect(step("chat").querySelector("[role=group]")).toBeNull();
      act(() => {
        tabStore.register({ panelId: "terminal-1" });
        tabStore.setAgent("terminal-1", { kind: "claude", status: "busy" });
        tabStore.setAgent("terminal-1", { kind: "claude", status: "idle" });
      });
      await vi.waitFor(() => expect(step("chat").getAttribute("data-status")).toBe("done"));
      expect(step("chat").textContent).toContain("Claude 가 답했습니다");
    } finally {
      withdraw();
    }
  });

  it("a skip while the starters are offered opens no tab", async () => {
    const { opened, withdraw } = showWorkspace();
    try {
      await reachChat();
      await act(async () => fireEvent.click(step("chat").querySelector("button:not([role=group] button)")!));
      await vi.waitFor(() => expect(screen.getByTestId("guided-setup").dataset.state).toBe("finished"));
      expect(step("chat").getAttribute("data-status")).toBe("skipped");
      expect(step("chat").textContent).toContain("직접 건너뛰었습니다");
      expect(opened).toEqual([]);
    } finally {
      withdraw();
    }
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
