import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { CliAuthStatus } from "@/setup/useCliAuthStatus";
import { DAEMON_POLL_MS, type DaemonStatus } from "@/setup/useDaemonStatus";
import { installFakeHost } from "@/test/fakeHost";
import { jwt } from "@/test/jwt";
import { AuthGate } from "./AuthGate";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

afterEach(() => vi.useRealTimers());

const SIGNED_OUT: CliAuthStatus = { ready: false, token_present: true, claude: { installed: true, authenticated: false } };
const SIGNED_IN: CliAuthStatus = { ready: true, any_agent_ready: true, token_present: true, claude: { installed: true, authenticated: true } };
const DOWN: DaemonStatus = { is_running: false, is_healthy: false, crashes: 0, total_crashes: 0, uptime_ms: 0, restart_exhausted: false, auth_failed: false };
const UP: DaemonStatus = { ...DOWN, is_running: true, is_healthy: true, pid: 42, uptime_ms: 1000 };

const GAVE_UP: DaemonStatus = { ...DOWN, crashes: 4, total_crashes: 4, restart_exhausted: true, last_error: "exit-5" };
const GIVE_UP_EVENT = { crashes: 4, total_crashes: 4, restart_exhausted: true, reason: "exit-5" };

// Claude signs in while the app runs; the back end then lets the daemon start.
// `held`: the daemon's status answers of this moment wait for the test.
function machine() {
  const now: { auth: CliAuthStatus; daemon: DaemonStatus; held: Promise<DaemonStatus> | null } = {
    auth: SIGNED_OUT,
    daemon: DOWN,
    held: null,
  };
  const host = installFakeHost((cmd) => {
    if (cmd === "check_cli_auth") return now.auth;
    if (cmd === "get_daemon_status") return now.held ?? now.daemon;
    if (cmd === "restart_daemon") return now.daemon;
    return null;
  });
  return { host, now, checks: () => host.invoke.mock.calls.filter(([c]) => c === "check_cli_auth").length };
}

const nextPoll = () => act(async () => void (await vi.advanceTimersByTimeAsync(DAEMON_POLL_MS)));

async function showGate(banner = "CLI 설정 필요") {
  window.localStorage.setItem("zeb_korvane_token", jwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 }));
  await act(async () => {
    render(
      <AuthGate>
        <div data-testid="workspace">workspace</div>
      </AuthGate>,
    );
  });
  if (banner) expect(screen.getByTestId("cli-setup-banner").textContent).toContain(banner);
  else expect(screen.queryByTestId("cli-setup-banner")).toBeNull();
}

it.each([
  ["the gate's status event", "event"],
  ["the daemon coming up", "daemon"],
] as const)("the set-up banner leaves on %s, long before the next re-check", async (_name, signal) => {
  vi.useFakeTimers();
  const m = machine();
  await showGate();
  m.now.auth = SIGNED_IN;
  if (signal === "event") {
    await act(async () => m.host.emit("cli-auth-status", SIGNED_IN));
  } else {
    m.now.daemon = UP;
    await act(async () => void (await vi.advanceTimersByTimeAsync(DAEMON_POLL_MS)));
  }
  expect(screen.queryByTestId("cli-setup-banner")).toBeNull();
  expect(screen.getByTestId("workspace")).toBeTruthy();
});

it("a daemon that stays up asks about the sign-in once, not at every poll", async () => {
  vi.useFakeTimers();
  const m = machine();
  m.now.daemon = UP;
  await showGate();
  await act(async () => void (await vi.advanceTimersByTimeAsync(DAEMON_POLL_MS)));
  const after = m.checks();
  await act(async () => void (await vi.advanceTimersByTimeAsync(DAEMON_POLL_MS * 10)));
  expect(m.checks()).toBe(after);
  expect(screen.getByTestId("cli-setup-banner")).toBeTruthy();
});

it("a daemon that gave up keeps its banner when a poll asked before the give-up answers after it", async () => {
  vi.useFakeTimers();
  const m = machine();
  m.now.auth = SIGNED_IN;
  m.now.daemon = UP;
  await showGate("");
  // The next poll is asked while the last restart still runs, and answers late.
  let answer: (status: DaemonStatus) => void = () => {};
  m.now.held = new Promise((resolve) => (answer = resolve));
  await nextPoll();
  m.now.held = null;
  m.now.daemon = GAVE_UP;
  await act(async () => m.host.emit("daemon-crashed", GIVE_UP_EVENT));
  expect(screen.getByTestId("cli-setup-banner").textContent).toContain("로그인·연결 확인 필요");
  const before = m.checks();
  // The sign-in is fine and the late answer finds the daemon up, but the
  // give-up came after it was asked: the failure still stands.
  await act(async () => answer(UP));
  expect(screen.getByTestId("cli-setup-banner")).toBeTruthy();
  expect(m.checks()).toBe(before);
  await nextPoll();
  expect(screen.getByTestId("daemon-status-bar").dataset.health).toBe("crashed");
  expect(screen.getByTestId("cli-setup-banner")).toBeTruthy();
});

// However the daemon comes back after it gave up, the banner goes with its
// failure, unless what the banner names is still missing.
it.each([
  ["its own restart (the recovery event)", "event", SIGNED_IN, null],
  ["a restart by hand from the daemon's popover", "popover", SIGNED_IN, null],
  ["a restart by hand, with no CLI signed in", "popover", SIGNED_OUT, "CLI 설정 필요"],
] as const)("after a give-up, %s takes the failure's banner away", async (_name, how, auth, banner) => {
  vi.useFakeTimers();
  const m = machine();
  m.now.auth = SIGNED_IN;
  m.now.daemon = UP;
  await showGate("");
  m.now.daemon = GAVE_UP;
  await act(async () => m.host.emit("daemon-crashed", GIVE_UP_EVENT));
  await nextPoll();
  expect(screen.getByTestId("cli-setup-banner").textContent).toContain("로그인·연결 확인 필요");
  m.now.auth = auth;
  m.now.daemon = { ...UP, total_crashes: 4 };
  if (how === "event") {
    await act(async () => m.host.emit("daemon-recovered", { total_crashes: 4 }));
  } else {
    // A restart by hand sends no recovery event: only the status it answers.
    fireEvent.click(screen.getByTestId("daemon-status-bar").querySelector("button")!);
    await act(async () => fireEvent.click(screen.getByTestId("daemon-restart-btn")));
  }
  await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
  if (banner) expect(screen.getByTestId("cli-setup-banner").textContent).toContain(banner);
  else expect(screen.queryByTestId("cli-setup-banner")).toBeNull();
  // And it stays so at the next polls.
  await nextPoll();
  await nextPoll();
  if (banner) expect(screen.getByTestId("cli-setup-banner").textContent).toContain(banner);
  else expect(screen.queryByTestId("cli-setup-banner")).toBeNull();
});

it("the banner goes into the workspace's row under its header, and back above the page without one", async () => {
  machine();
  const { BannerRow } = await import("@/workspace/BannerRow");
  window.localStorage.setItem("zeb_korvane_token", jwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 }));
  const page = (withRow: boolean) => (
    <AuthGate>
      <div data-testid="workspace">
        <header data-testid="header">header</header>
        {withRow ? <BannerRow /> : null}
      </div>
    </AuthGate>
  );
  let view!: ReturnType<typeof render>;
  await act(async () => {
    view = render(page(true));
  });
  const banner = screen.getByTestId("cli-setup-banner");
  expect(screen.getByTestId("banner-row").contains(banner)).toBe(true);
  // Nothing above the header: the header stays where it was when the banner came.
  expect(screen.queryByTestId("top-banners")).toBeNull();
  expect(screen.getByTestId("header").compareDocumentPosition(banner) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  // A page without the row (the workspace still loading) gets the banner in a row of its own.
  await act(async () => view.rerender(page(false)));
  expect(screen.getByTestId("top-banners").contains(screen.getByTestId("cli-setup-banner"))).toBe(true);
});
