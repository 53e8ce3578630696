import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jwt } from "@/test/jwt";

const cli = vi.hoisted(() => ({
  value: {
    phase: "browser" as string,
    status: null as unknown,
    readyAgents: [] as string[],
    daemonRestarting: false,
    daemonError: null as string | null,
    refresh: () => Promise.resolve(),
    reread: () => Promise.resolve(),
    returning: false,
  },
}));
vi.mock("@/setup/useCliAuthStatus", async (original) => ({
  ...(await original<object>()),
  useCliAuthStatus: () => cli.value,
}));

import { AuthGate, FRAME_GRACE_MS } from "./AuthGate";
import { formatUptime } from "./DaemonStatusBar";
import { GATE_RELOAD_KEY, reloadAfterWizard } from "./DesktopOnboarding";
import { installFakeHost } from "@/test/fakeHost";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

const TOKEN_KEY = "zeb_korvane_token";
const validToken = () => jwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 });

function setCli(patch: Partial<typeof cli.value>) {
  cli.value = { ...cli.value, ...patch };
}

function renderGate() {
  return render(
    <AuthGate>
      <div data-testid="workspace">workspace</div>
    </AuthGate>,
  );
}

beforeEach(() => {
  cli.value = {
    phase: "browser",
    status: null,
    readyAgents: [],
    daemonRestarting: false,
    daemonError: null,
    refresh: () => Promise.resolve(),
    reread: () => Promise.resolve(),
    returning: false,
  };
});
afterEach(() => vi.useRealTimers());

describe("AuthGate", () => {
  it("in a browser gives a signed-in user the workspace plainly, without overlay or daemon bar", async () => {
    window.localStorage.setItem(TOKEN_KEY, validToken());
    await act(async () => void renderGate());
    expect(screen.getByTestId("workspace")).toBeTruthy();
    expect(screen.queryByTestId("auth-gate-underlay")).toBeNull();
    expect(screen.queryByTestId("auth-gate-overlay")).toBeNull();
    expect(screen.queryByTestId("daemon-status-dot")).toBeNull();
  });

  it("counts an expired token as signed out", async () => {
    window.localStorage.setItem(TOKEN_KEY, jwt({ sub: "u1", exp: 1000 }));
    await act(async () => void renderGate());
    expect(screen.queryByTestId("workspace")).toBeNull();
    expect(screen.queryByTestId("authenticating-screen")).toBeNull();
  });

  it("inside a frame waits 1.8 s for a handed-over token before the sign-in screen", async () => {
    vi.useFakeTimers();
    const top = vi.spyOn(window, "top", "get").mockReturnValue({} as Window);
    await act(async () => void renderGate());
    expect(screen.getByTestId("authenticating-screen")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(FRAME_GRACE_MS - 1));
    expect(screen.getByTestId("authenticating-screen")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("authenticating-screen")).toBeNull();
    expect(screen.queryByTestId("workspace")).toBeNull();
    top.mockRestore();
  });

  it("inside a frame, a token handed over during the grace goes straight to the workspace", async () => {
    vi.useFakeTimers();
    const top = vi.spyOn(window, "top", "get").mockReturnValue({} as Window);
    await act(async () => void renderGate());
    await act(async () => {
      window.localStorage.setItem(TOKEN_KEY, validToken());
      window.dispatchEvent(new Event("zeb-auth-update"));
    });
    expect(screen.getByTestId("workspace")).toBeTruthy();
    top.mockRestore();
  });

  it("keeps the workspace usable with the setup banner when only the CLI sign-in is missing", async () => {
    installFakeHost();
    window.localStorage.setItem(TOKEN_KEY, validToken());
    setCli({ phase: "needs-onboarding", status: { token_present: true } });
    await act(async () => void renderGate());
    expect(screen.getByTestId("cli-setup-banner").textContent).toContain("CLI 설정 필요 — 설치 또는 로그인");
    expect(screen.queryByTestId("auth-gate-overlay")).toBeNull();
    expect(screen.getByTestId("auth-gate-underlay").hasAttribute("inert")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "설정 열기" }));
    // The onboarding's code loads when it is first shown.
    expect(await screen.findByTestId("desktop-auth-onboarding", {}, { timeout: 20_000 })).toBeTruthy();
    expect(screen.getByTestId("auth-gate-underlay").hasAttribute("inert")).toBe(true);
    // The workspace stays mounted under the overlay.
    expect(screen.getByTestId("workspace")).toBeTruthy();
    fireEvent.click(screen.getByTestId("back-to-workspace"));
    expect(screen.queryByTestId("auth-gate-overlay")).toBeNull();
  });

  it("shows the onboarding overlay without a banner when the setup is simply not ready", async () => {
    installFakeHost();
    window.localStorage.setItem(TOKEN_KEY, validToken());
    setCli({ phase: "needs-onboarding", status: { token_present: false }, daemonError: "daemon-auth-failed" });
    await act(async () => void renderGate());
    expect(screen.queryByTestId("cli-setup-banner")).toBeNull();
    expect(screen.getByTestId("daemon-error").textContent).toContain("서버가 daemon 토큰을 거부했습니다");
    expect(screen.getByTestId("daemon-error").querySelector("details")).toBeNull();
    expect(screen.queryByTestId("back-to-workspace")).toBeNull();
  });

  it("shows the limit texts and the reason under the details for any other daemon error", async () => {
    installFakeHost();
    window.localStorage.setItem(TOKEN_KEY, validToken());
    setCli({ phase: "needs-onboarding", status: { token_present: true }, daemonError: "exit 3" });
    await act(async () => void renderGate());
    const block = screen.getByTestId("daemon-error");
    expect(block.textContent).toContain("데몬 자동 재시작이 한도를 초과했습니다");
    expect(block.querySelector("details code")?.textContent).toBe("exit 3");
  });

  it("without a stored token the onboarding shows the sign-in screen and the terminal-only way", async () => {
    installFakeHost();
    setCli({ phase: "needs-onboarding", status: null });
    await act(async () => void renderGate());
    expect(screen.queryByTestId("workspace")).toBeNull();
    fireEvent.click(screen.getByTestId("open-terminal-only"));
    expect(screen.getByTestId("standalone-terminal")).toBeTruthy();
    // The terminal's code (and the view's) loads on first use.
    fireEvent.click(await screen.findByRole("button", { name: "돌아가기" }, { timeout: 20_000 }));
    expect(screen.queryByTestId("standalone-terminal")).toBeNull();
  });

  it.each([
    ["a present daemon token opens the workspace", { token_present: true, ready: true }, null, true],
    ["with too few agents it opens with the setup banner", { token_present: true }, null, true],
    ["an expired daemon token does not", { token_present: true, token_expired: true }, null, false],
    ["a missing daemon token does not", { token_present: false }, null, false],
    ["a token the service rejected does not", { token_present: true }, "daemon-auth-failed", false],
  ])("without a service token in storage, %s", async (_, status, daemonError, opens) => {
    installFakeHost();
    const ready = (status as { ready?: boolean }).ready === true;
    setCli({ phase: ready ? "ready" : "needs-onboarding", status, daemonError, readyAgents: ready ? ["claude"] : [] });
    await act(async () => void renderGate());
    expect(screen.queryByTestId("workspace") !== null).toBe(opens);
    expect(screen.queryByTestId("auth-gate-overlay")).toBeNull();
    if (!opens) return;
    expect(screen.getByTestId("auth-gate-underlay").hasAttribute("inert")).toBe(false);
    if (ready) return;
    // The set-up it offers is the CLI set-up, not the service's sign-in screen.
    fireEvent.click(screen.getByRole("button", { name: "설정 열기" }));
    // The onboarding's code loads when it is first shown.
    expect(await screen.findByTestId("desktop-auth-onboarding", {}, { timeout: 20_000 })).toBeTruthy();
    expect(screen.getByTestId("daemon-token-state").textContent).toContain("있음");
  });

  it("shows the checked flash for 1.1 s after the check turns ready", async () => {
    vi.useFakeTimers();
    installFakeHost();
    window.localStorage.setItem(TOKEN_KEY, validToken());
    setCli({ phase: "checking" });
    const view = await act(async () => renderGate());
    expect(screen.getByTestId("checking-screen").textContent).toContain("자격 증명 확인 중");
    setCli({ phase: "ready", status: { claude: { installed: true, authenticated: true } } });
    await act(async () => void view.rerender(<AuthGate><div data-testid="workspace" /></AuthGate>));
    expect(screen.getByTestId("checking-screen").textContent).toContain("자격 증명 확인됨");
    expect(screen.getByTestId("checking-agent-claude").textContent).toContain("OK");
    await act(async () => void vi.advanceTimersByTime(1100));
    expect(screen.queryByTestId("checking-screen")).toBeNull();
  });
});

it.each([
  [3_725_000, "1h 2m"],
  [59_000, "59s"],
  [250_000, "4m 10s"],
  [0, "—"],
])("uptime %d ms shows as %s", (ms, text) => {
  expect(formatUptime(ms)).toBe(text);
});

it("a second wizard finish within a minute does not reload again", () => {
  const reload = vi.fn();
  reloadAfterWizard(reload, 1_000_000);
  reloadAfterWizard(reload, 1_059_999);
  expect(reload).toHaveBeenCalledTimes(1);
  expect(window.sessionStorage.getItem(GATE_RELOAD_KEY)).toBe("1000000");
  reloadAfterWizard(reload, 1_060_000);
  expect(reload).toHaveBeenCalledTimes(2);
});
