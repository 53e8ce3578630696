import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DaemonStatusBar } from "@/gate/DaemonStatusBar";
import { StatusBar } from "@/ui/StatusBar";
import { installFakeHost } from "@/test/fakeHost";
import {
  type CliAuthStatus,
  LAST_READY_KEY,
  MAX_RECHECKS,
  RECHECK_DELAY_MS,
  useCliAuthStatus,
} from "./useCliAuthStatus";
import { DAEMON_POLL_MS, useDaemonStatus } from "./useDaemonStatus";

const DAY = 86_400_000;
const READY: CliAuthStatus = {
  token_present: true,
  token_expired: false,
  any_agent_ready: true,
  ready: true,
  claude: { installed: true, authenticated: true, profile: { plan: "max" } },
};
const TIMED_OUT: CliAuthStatus = { ready: false, error: "detector-timeout" };

const flush = () => act(async () => {});

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
}

afterEach(() => {
  vi.useRealTimers();
  setVisibility("visible");
  window.localStorage.clear();
});

describe("sign-in view", () => {
  it("a person ready yesterday whose check times out sees the workspace at once and is re-checked quietly", async () => {
    vi.useFakeTimers();
    window.localStorage.setItem(LAST_READY_KEY, JSON.stringify({ at: Date.now() - DAY, status: READY }));
    const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? TIMED_OUT : null));
    const checks = () => host.invoke.mock.calls.filter(([cmd]) => cmd === "check_cli_auth").length;
    const { result } = renderHook(() => useCliAuthStatus());
    expect(result.current.phase).toBe("ready");
    expect(result.current.returning).toBe(true);
    await flush();
    expect(result.current.phase).toBe("ready");
    expect(result.current.status).toEqual(READY);
    expect(result.current.readyAgents).toEqual(["claude"]);
    // The daemon is not asked: the remembered state already decides.
    expect(host.invoke.mock.calls.some(([cmd]) => cmd === "get_daemon_status")).toBe(false);
    for (let i = 0; i < MAX_RECHECKS + 2; i++) {
      await act(() => vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS));
      expect(result.current.phase).toBe("ready");
    }
    expect(checks()).toBe(1 + MAX_RECHECKS);
  });

  it.each([
    ["15 days old", Date.now() - 15 * DAY, READY],
    ["not ready", Date.now() - DAY, { ...READY, ready: false }],
    ["without a time", undefined, READY],
  ])("a remembered state %s is ignored: the phase starts at 'checking'", async (_name, at, status) => {
    window.localStorage.setItem(LAST_READY_KEY, JSON.stringify({ at, status }));
    installFakeHost((cmd) => (cmd === "check_cli_auth" ? TIMED_OUT : null));
    const { result } = renderHook(() => useCliAuthStatus());
    expect(result.current.phase).toBe("checking");
    expect(result.current.returning).toBe(false);
    await flush();
    expect(result.current.phase).toBe("needs-onboarding");
  });

  it("a re-check that answers what the last one did renders nothing anew", async () => {
    vi.useFakeTimers();
    const NOT_SIGNED_IN: CliAuthStatus = { ready: false, claude: { installed: true, authenticated: false } };
    window.localStorage.setItem(LAST_READY_KEY, JSON.stringify({ at: Date.now() - DAY, status: READY }));
    installFakeHost((cmd) => (cmd === "check_cli_auth" ? { ...NOT_SIGNED_IN } : null));
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useCliAuthStatus();
    });
    await flush();
    expect(result.current.phase).toBe("needs-onboarding");
    // React may render once or twice more before it skips equal state.
    for (let i = 0; i < 2; i++) await act(() => vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS));
    const settled = renders;
    for (let i = 0; i < 3; i++) await act(() => vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS));
    expect(renders).toBe(settled);
    expect(result.current.status).toEqual(NOT_SIGNED_IN);
  });

  it("a check asked for by the person shows 'checking' until it answers", async () => {
    let release: (v: CliAuthStatus) => void = () => {};
    const host = installFakeHost((cmd) =>
      cmd === "check_cli_auth" ? new Promise<CliAuthStatus>((r) => (release = r)) : null,
    );
    const { result } = renderHook(() => useCliAuthStatus());
    await act(async () => release({ ready: false }));
    expect(result.current.phase).toBe("needs-onboarding");
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = result.current.refresh();
    });
    expect(result.current.phase).toBe("checking");
    await act(async () => {
      release(READY);
      await done;
    });
    expect(result.current.phase).toBe("ready");
    expect(JSON.parse(window.localStorage.getItem(LAST_READY_KEY)!).status).toEqual(READY);
    expect(host.invoke.mock.calls.filter(([cmd]) => cmd === "check_cli_auth").length).toBe(2);
  });

  it("an exhausted daemon with an empty reason sends the person to onboarding with the crash count", async () => {
    const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? READY : null));
    const { result } = renderHook(() => useCliAuthStatus());
    await waitFor(() => expect(result.current.phase).toBe("ready"), { timeout: 20_000 });
    act(() => host.emit("daemon-crashed", { crashes: 4, total_crashes: 4, restart_exhausted: true, reason: "" }));
    expect(result.current).toMatchObject({
      phase: "needs-onboarding",
      daemonRestarting: false,
      daemonError: "daemon restart exhausted (crashes: 4)",
    });
  });

  it.each([
    ["restarts exhausted", "daemon-crashed", { crashes: 4, total_crashes: 4, restart_exhausted: true, reason: "exit-5" }, "exit-5"],
    ["a rejected token", "daemon-auth-failed", { reason: "auth-failed", marker_seen: true }, "daemon-auth-failed"],
  ])("%s reported while a quiet check runs keeps the person at onboarding when the check answers ready", async (_name, event, payload, error) => {
    const pending: Array<(v: CliAuthStatus) => void> = [];
    const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? new Promise<CliAuthStatus>((r) => pending.push(r)) : null));
    const { result } = renderHook(() => useCliAuthStatus());
    await act(async () => pending.shift()!(READY));
    expect(result.current.phase).toBe("ready");
    // A relaunch that recovers asks quietly; the relaunched daemon fails before the answer.
    await act(async () => host.emit("daemon-recovered", { total_crashes: 3 }));
    expect(pending).toHaveLength(1);
    act(() => host.emit(event, payload));
    await act(async () => pending.shift()!(READY));
    expect(result.current).toMatchObject({ phase: "needs-onboarding", daemonError: error, status: READY });
    // A check asked after the failure decides again.
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = result.current.refresh();
    });
    await act(async () => {
      pending.shift()!(READY);
      await done;
    });
    expect(result.current.phase).toBe("ready");
  });
});

describe("daemon view", () => {
  const RUNNING = { is_running: true, is_healthy: true, crashes: 0, total_crashes: 0, uptime_ms: 5, pid: 7 };

  it("polls every 2 s while shown, not while hidden, and asks at once on focus", async () => {
    vi.useFakeTimers();
    setVisibility("hidden");
    const host = installFakeHost((cmd) => (cmd === "get_daemon_status" ? RUNNING : null));
    const asked = () => host.invoke.mock.calls.filter(([cmd]) => cmd === "get_daemon_status").length;
    const { result } = renderHook(() => useDaemonStatus());
    await act(() => vi.advanceTimersByTimeAsync(3 * DAEMON_POLL_MS));
    expect(asked()).toBe(0);
    expect(result.current.health).toBe("unknown");

    setVisibility("visible");
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(asked()).toBe(1);
    expect(result.current).toMatchObject({ health: "healthy", isRunning: true, uptimeMs: 5 });
    await act(() => vi.advanceTimersByTimeAsync(2 * DAEMON_POLL_MS));
    expect(asked()).toBe(3);

    await act(async () => window.dispatchEvent(new Event("blur")));
    await act(() => vi.advanceTimersByTimeAsync(3 * DAEMON_POLL_MS));
    expect(asked()).toBe(3);

    // Hidden, then shown again: one request at once, then the 2 s rhythm.
    await act(async () => window.dispatchEvent(new Event("focus")));
    setVisibility("hidden");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    const whileHidden = asked();
    await act(() => vi.advanceTimersByTimeAsync(3 * DAEMON_POLL_MS));
    expect(asked()).toBe(whileHidden);
    setVisibility("visible");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(asked()).toBe(whileHidden + 1);
  });

  it.each(["daemon-crashed", "daemon-auth-failed", "daemon-recovered"])("%s asks for the status at once", async (event) => {
    vi.useFakeTimers();
    let answer: object = RUNNING;
    const host = installFakeHost((cmd) => (cmd === "get_daemon_status" ? answer : null));
    const { result } = renderHook(() => useDaemonStatus());
    await flush();
    expect(result.current.health).toBe("healthy");
    answer = { ...RUNNING, is_running: false, is_healthy: false, restart_exhausted: true, last_error: "exit-7" };
    await act(async () => host.emit(event, {}));
    expect(result.current).toMatchObject({ health: "crashed", restartExhausted: true, lastError: "exit-7" });
  });

  it("an unchanged status renders nothing anew; a changed one does", async () => {
    vi.useFakeTimers();
    let answer: object = { ...RUNNING, is_running: false, is_healthy: false, uptime_ms: 0 };
    installFakeHost((cmd) => (cmd === "get_daemon_status" ? answer : null));
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useDaemonStatus();
    });
    await flush();
    expect(result.current.health).toBe("not-launched");
    // React may render once or twice more before it skips equal state.
    for (let i = 0; i < 2; i++) await act(() => vi.advanceTimersByTimeAsync(DAEMON_POLL_MS));
    const settled = renders;
    for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(DAEMON_POLL_MS));
    expect(renders).toBe(settled);
    answer = RUNNING;
    await act(() => vi.advanceTimersByTimeAsync(DAEMON_POLL_MS));
    expect(result.current.health).toBe("healthy");
    expect(renders).toBeGreaterThan(settled);
  });

  it("a failed request keeps the last status", async () => {
    let fail = false;
    const host = installFakeHost((cmd) => {
      if (cmd !== "get_daemon_status") return null;
      if (fail) throw new Error("bridge down");
      return RUNNING;
    });
    const { result } = renderHook(() => useDaemonStatus());
    await flush();
    fail = true;
    await act(async () => host.emit("daemon-crashed", {}));
    expect(result.current.health).toBe("healthy");
  });
});

describe("daemon status bar", () => {
  it("an exhausted daemon shows its last exit and restarts on request", async () => {
    const down = {
      is_running: false,
      is_healthy: false,
      crashes: 4,
      total_crashes: 4,
      uptime_ms: 0,
      restart_exhausted: true,
      auth_failed: false,
      last_error: "exit-7",
    };
    const up = { ...down, is_running: true, is_healthy: true, crashes: 0, uptime_ms: 1, pid: 9, restart_exhausted: false };
    delete (up as { last_error?: string }).last_error;
    const host = installFakeHost((cmd) => (cmd === "get_daemon_status" ? down : cmd === "restart_daemon" ? up : null));
    render(<DaemonStatusBar />);
    await waitFor(() => expect(screen.getByTestId("daemon-status-bar").dataset.health).toBe("crashed"), { timeout: 20_000 });
    const bar = screen.getByTestId("daemon-status-bar");
    expect(bar.textContent).toContain("재시도 한도");
    await act(async () => fireEvent.click(screen.getByRole("button", { expanded: false })));
    expect(screen.getByText("exit-7")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId("daemon-restart-btn")));
    expect(host.invoke).toHaveBeenCalledWith("restart_daemon", undefined);
    // The answer of the restart is the new status; the details stay open.
    expect(screen.getByTestId("daemon-status-bar").dataset.health).toBe("healthy");
    expect(screen.queryByText("exit-7")).toBeNull();
  });

  it("sits in the workspace's status strip while there is one, and in the corner otherwise", async () => {
    const down = { is_running: false, is_healthy: false, crashes: 1, total_crashes: 1, uptime_ms: 0, restart_exhausted: false, auth_failed: false };
    installFakeHost((cmd) => (cmd === "get_daemon_status" ? down : null));
    const inStrip = () => screen.getByTestId("status-bar").contains(screen.getByTestId("daemon-status-bar"));
    const view = render(
      <>
        <DaemonStatusBar />
        <StatusBar />
      </>,
    );
    await flush();
    expect(inStrip()).toBe(true);
    expect(screen.getByTestId("daemon-status-bar").className).toContain("zk-daemon-in-strip");
    // The workspace goes (the strip with it): the status comes back to the corner.
    view.rerender(<DaemonStatusBar />);
    await flush();
    expect(screen.queryByTestId("status-bar")).toBeNull();
    expect(screen.getByTestId("daemon-status-bar").className).not.toContain("zk-daemon-in-strip");
    // And into a strip that appears later.
    view.rerender(
      <>
        <DaemonStatusBar />
        <StatusBar />
      </>,
    );
    await flush();
    expect(inStrip()).toBe(true);
  });
});
