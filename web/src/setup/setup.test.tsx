import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setToken } from "@/auth/token";
import { installFakeHost } from "@/test/fakeHost";
import { fakeVisibility } from "@/test/visibility";
import { jwt } from "@/test/jwt";
import { CliActionButton } from "./CliActionButton";
import { issueDaemonToken } from "./daemonToken";
import {
  LAST_READY_KEY,
  LAST_READY_MAX_AGE_MS,
  MAX_RECHECKS,
  RECHECK_DELAY_MS,
  type CliAuthStatus,
  readLastReady,
  useCliAuthStatus,
} from "./useCliAuthStatus";
import { type DaemonStatus, daemonHealth } from "./useDaemonStatus";

afterEach(() => vi.useRealTimers());

const READY: CliAuthStatus = {
  ready: true,
  claude: { installed: true, authenticated: true },
  codex: { installed: true, authenticated: false },
  gemini: { installed: false, authenticated: true },
  agy: { installed: true, authenticated: true },
};
const NOT_READY: CliAuthStatus = { ready: false, claude: { installed: true, authenticated: false } };

const flush = () => act(async () => {});

describe("useCliAuthStatus", () => {
  it("outside the desktop app is 'browser' and asks nothing", async () => {
    const { result } = renderHook(() => useCliAuthStatus());
    await flush();
    expect(result.current.phase).toBe("browser");
  });

  it.each([
    ["a ready answer", READY, "ready", ["claude", "agy"]],
    ["no answer", null, "needs-onboarding", []],
    ["a not-ready answer", NOT_READY, "needs-onboarding", []],
  ] as const)("first check with %s", async (_name, answer, phase, agents) => {
    installFakeHost((cmd) => (cmd === "check_cli_auth" ? answer : null));
    const { result } = renderHook(() => useCliAuthStatus());
    expect(result.current.phase).toBe("checking");
    await flush();
    expect(result.current.phase).toBe(phase);
    expect(result.current.readyAgents).toEqual(agents);
    expect(readLastReady() !== null).toBe(answer === READY);
  });

  it.each([
    ["recent", 1000, true],
    ["too old", LAST_READY_MAX_AGE_MS + 1, false],
  ])("a %s remembered ready status starts ready and checks quietly", async (_name, age, used) => {
    window.localStorage.setItem(LAST_READY_KEY, JSON.stringify({ at: Date.now() - age, status: READY }));
    installFakeHost(() => null);
    const { result } = renderHook(() => useCliAuthStatus());
    expect(result.current.phase).toBe(used ? "ready" : "checking");
    expect(result.current.returning).toBe(used);
    await flush();
    // A quiet check without an answer changes nothing.
    expect(result.current.phase).toBe(used ? "ready" : "needs-onboarding");
  });

  it("a detector failure counts as ready while the daemon is healthy", async () => {
    const daemon = { is_running: true, is_healthy: true };
    installFakeHost((cmd) =>
      cmd === "check_cli_auth" ? { ready: false, error: "detector-timeout" } : cmd === "get_daemon_status" ? daemon : null,
    );
    const { result } = renderHook(() => useCliAuthStatus());
    await flush();
    expect(result.current.phase).toBe("ready");
    expect(result.current.status).toEqual({ ready: false, error: "detector-timeout" });
  });

  it("re-checks every 60 s, at most 10 in a row; refresh starts counting again", async () => {
    vi.useFakeTimers();
    const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? NOT_READY : null));
    const checks = () => host.invoke.mock.calls.filter(([cmd]) => cmd === "check_cli_auth").length;
    const { result } = renderHook(() => useCliAuthStatus());
    await flush();
    for (let i = 0; i < MAX_RECHECKS + 3; i++) await act(() => vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS));
    expect(checks()).toBe(1 + MAX_RECHECKS);
    await act(() => result.current.refresh());
    await act(() => vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS));
    expect(checks()).toBe(1 + MAX_RECHECKS + 2);
  });

  it("a re-check due while the page is hidden waits until it shows again", async () => {
    vi.useFakeTimers();
    const { show, restore } = fakeVisibility();
    try {
      const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? NOT_READY : null));
      const checks = () => host.invoke.mock.calls.filter(([cmd]) => cmd === "check_cli_auth").length;
      renderHook(() => useCliAuthStatus());
      await flush();
      expect(checks()).toBe(1);
      act(() => show("hidden"));
      await act(() => vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS * 5));
      expect(checks()).toBe(1);
      act(() => show("visible"));
      await flush();
      expect(checks()).toBe(2);
      await act(() => vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS));
      expect(checks()).toBe(3);
    } finally {
      restore();
    }
  });

  it("daemon events: restarting, exhausted with or without a reason, auth failure, recovery", async () => {
    const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? READY : null));
    const { result } = renderHook(() => useCliAuthStatus());
    await flush();
    act(() => host.emit("daemon-crashed", { restart_exhausted: false, total_crashes: 1 }));
    expect(result.current).toMatchObject({ phase: "ready", daemonRestarting: true, daemonError: null });
    act(() => host.emit("daemon-crashed", { restart_exhausted: true, reason: "  ", total_crashes: 3 }));
    expect(result.current).toMatchObject({
      phase: "needs-onboarding",
      daemonRestarting: false,
      daemonError: "daemon restart exhausted (crashes: 3)",
    });
    act(() => host.emit("daemon-crashed", { restart_exhausted: true, reason: "binary missing" }));
    expect(result.current.daemonError).toBe("binary missing");
    act(() => host.emit("daemon-auth-failed", null));
    expect(result.current.daemonError).toBe("daemon-auth-failed");
    await act(async () => host.emit("daemon-recovered", null));
    expect(result.current).toMatchObject({ phase: "ready", daemonRestarting: false, daemonError: null });
  });
});

describe("a sign-in made while the app runs", () => {
  const SIGNED_OUT: CliAuthStatus = { ready: false, token_present: true, claude: { installed: true, authenticated: false } };
  const SIGNED_IN: CliAuthStatus = { ...READY, token_present: true };

  it("the gate's cli-auth-status event shows it at once, with no check and no timer", async () => {
    vi.useFakeTimers();
    const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? SIGNED_OUT : null));
    const { result } = renderHook(() => useCliAuthStatus());
    await flush();
    expect(result.current.phase).toBe("needs-onboarding");
    const checks = host.invoke.mock.calls.filter(([c]) => c === "check_cli_auth").length;
    await act(async () => host.emit("cli-auth-status", SIGNED_IN));
    expect(result.current.phase).toBe("ready");
    expect(result.current.readyAgents).toContain("claude");
    expect(host.invoke.mock.calls.filter(([c]) => c === "check_cli_auth")).toHaveLength(checks);
    expect(readLastReady()).not.toBeNull();
  });

  it("a check asked before the event cannot bring the old state back", async () => {
    let answer: (v: CliAuthStatus) => void = () => {};
    const host = installFakeHost((cmd) =>
      cmd === "check_cli_auth" ? new Promise<CliAuthStatus>((resolve) => (answer = resolve)) : null,
    );
    const { result } = renderHook(() => useCliAuthStatus());
    await flush();
    await act(async () => host.emit("cli-auth-status", SIGNED_IN));
    expect(result.current.phase).toBe("ready");
    await act(async () => answer(SIGNED_OUT));
    expect(result.current.phase).toBe("ready");
    expect(result.current.readyAgents).toContain("claude");
  });

  it("an event that still finds no sign-in keeps the set-up state up to date without a re-check", async () => {
    vi.useFakeTimers();
    const host = installFakeHost((cmd) => (cmd === "check_cli_auth" ? { ready: false, token_present: true } : null));
    const { result } = renderHook(() => useCliAuthStatus());
    await flush();
    await act(async () => host.emit("cli-auth-status", SIGNED_OUT));
    expect(result.current.phase).toBe("needs-onboarding");
    expect(result.current.status?.claude?.installed).toBe(true);
    const checks = host.invoke.mock.calls.filter(([c]) => c === "check_cli_auth").length;
    // Only the check's own re-check runs, 60 s after it.
    await act(async () => void vi.advanceTimersByTime(RECHECK_DELAY_MS));
    expect(host.invoke.mock.calls.filter(([c]) => c === "check_cli_auth")).toHaveLength(checks + 1);
  });
});

describe("daemon status", () => {
  const status = (over: Partial<DaemonStatus>): DaemonStatus => ({
    is_running: false,
    is_healthy: false,
    crashes: 0,
    total_crashes: 0,
    uptime_ms: 0,
    restart_exhausted: false,
    auth_failed: false,
    ...over,
  });
  it.each([
    [null, "unknown"],
    [status({ is_running: true, is_healthy: true }), "healthy"],
    [status({ is_running: true, is_healthy: true, auth_failed: true }), "healthy"],
    [status({ restart_exhausted: true }), "crashed"],
    [status({ auth_failed: true }), "crashed"],
    [status({ is_running: true }), "restarting"],
    [status({ crashes: 1, total_crashes: 1 }), "restarting"],
    [status({ total_crashes: 2 }), "restarting"],
    [status({}), "not-launched"],
    [status({ last_error: "daemon not bundled at /x" }), "not-launched"],
  ])("%j is %s", (s, health) => {
    expect(daemonHealth(s)).toBe(health);
  });

  it.each([
    [{ token: "d-1", expires_in_days: 30 }, { token: "d-1", expiresInDays: 30 }],
    [{ token: "d-2", expires_in_days: "30" }, { token: "d-2", expiresInDays: null }],
  ])("issueDaemonToken reads %j", async (answer, expected) => {
    installFakeHost();
    setToken(jwt({ sub: "u" }));
    const fetchMock = vi.fn(async () => Response.json(answer));
    vi.stubGlobal("fetch", fetchMock);
    await expect(issueDaemonToken()).resolves.toEqual(expected);
    expect(fetchMock).toHaveBeenCalledWith(
      "https://app.zebkorvane.com/api/auth/daemon-token",
      expect.objectContaining({ method: "POST" }),
    );
  });
});

describe("CliActionButton", () => {
  it("is busy while the command runs, shows a failure with a retry, and retries", async () => {
    let fail = true;
    let release: () => void = () => {};
    const host = installFakeHost(
      (cmd) =>
        new Promise((resolve, reject) => {
          release = () => (fail ? reject(`${cmd} failed: npm missing`) : resolve(null));
        }),
    );
    render(<CliActionButton kind="install" agentKey="codex" />);
    await act(async () => fireEvent.click(screen.getByText("설치")));
    expect(screen.getByText("설치 중...").closest("button")!.disabled).toBe(true);
    expect(host.invoke).toHaveBeenLastCalledWith("install_cli", { agent: "codex" });
    await act(async () => release());
    expect(screen.getByRole("alert").textContent).toContain("install_cli failed: npm missing");

    fail = false;
    await act(async () => fireEvent.click(screen.getByText("다시 시도")));
    await act(async () => release());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(host.invoke).toHaveBeenCalledTimes(2);
  });
});
