import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetUsageCacheForTests } from "@/automation/failover";
import { clearToken, setToken } from "@/session/token";
import { resetProfilesForTests } from "@/terminal/profiles";
import { installFakeHost } from "@/test/fakeHost";
import { fakeVisibility } from "@/test/visibility";
import { jwt } from "@/test/jwt";
import { countSessions, headline, SessionHeadline, UsageChip } from "./HeaderStatus";

vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => {
  resetUsageCacheForTests();
  resetProfilesForTests();
});
afterEach(() => {
  vi.unstubAllGlobals();
  clearToken();
});

describe("headline", () => {
  it.each([
    ["one at a gate", [{ status: "awaiting_gate" }, { status: "running" }], "결정 대기 1건", true],
    ["two at a gate, one by its pending gate", [{ status: "awaiting_gate" }, { status: "running", pending_gate: { id: "g" } }], "결정 대기 2건", true],
    ["only running kinds", [{ status: "running" }, { status: "executing" }, { status: "planning" }, { status: "done" }], "진행 중 3건", false],
  ])("%s", async (_what, sessions, text, urgent) => {
    setToken(jwt({ sub: "u", exp: Math.floor(Date.now() / 1000) + 3600 }));
    const fetchMock = vi.fn(async (_url: string) => Response.json({ sessions }));
    vi.stubGlobal("fetch", fetchMock);
    await act(async () => void render(<SessionHeadline />));
    await waitFor(() => expect(screen.getByTestId("ws-headline").textContent).toBe(text));
    expect(screen.getByTestId("ws-headline").getAttribute("data-urgent")).toBe(urgent ? "true" : null);
    expect(String(fetchMock.mock.calls[0][0])).toMatch(/\/api\/sessions$/);
  });

  it("shows nothing without a sign-in, with nothing running, or when the service fails", async () => {
    const fetchMock = vi.fn(async () => Response.json({ sessions: [{ status: "running" }] }));
    vi.stubGlobal("fetch", fetchMock);
    await act(async () => void render(<SessionHeadline />));
    expect(screen.queryByTestId("ws-headline")).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(headline(countSessions({ sessions: [{ status: "done" }, null, "x"] }))).toBeNull();
    expect(headline(countSessions("<html>"))).toBeNull();
    expect(headline(countSessions([{ status: "running" }]))).toEqual({ key: "ws_running", n: 1, urgent: false });
  });

  it("English texts", async () => {
    const { translate } = await import("@/i18n/translate");
    expect(translate("en", "ws_decisions_one")).toBe("1 decision waiting");
    expect(translate("en", "ws_decisions")).toBe("{n} decisions waiting");
    expect(translate("en", "ws_running")).toBe("{n} running");
  });
});

const USAGE = {
  agents: {
    claude: {
      accounts: [
        { config_dir: "/home/ana/.claude", source: "api", windows: [{ label: "5h", percent: 42.4 }, { label: "7d", percent: 91 }] },
        { config_dir: "/home/ana/.claude-work", source: "api", windows: [{ label: "5h", percent: 5 }, { label: "7d", percent: 10 }] },
      ],
    },
  },
};

describe("usage chip", () => {
  it("shows the default account's windows and every account in its tooltip", async () => {
    installFakeHost((cmd) => (cmd === "check_usage" ? USAGE : cmd === "term_claude_profiles" ? [] : null));
    await act(async () => void render(<UsageChip desktop />));
    await waitFor(() => expect(screen.getByTestId("ws-usage").textContent).toBe("Claude 5h 42% · 7d 91%"));
    expect(screen.getByTestId("ws-usage").className).toContain("zk-chip-urgent");
    expect(screen.getByTestId("ws-usage").title).toBe("Claude 계정 사용량: 기본(api 5h=42.4 7d=91) work(api 5h=5 7d=10)");
  });

  it("shows nothing when the daemon has no usage or outside the desktop application", async () => {
    const host = installFakeHost((cmd) => {
      if (cmd === "check_usage") throw "daemon not bundled";
      return null;
    });
    await act(async () => void render(<UsageChip desktop />));
    await waitFor(() => expect(host.invoke.mock.calls.some((c) => c[0] === "check_usage")).toBe(true));
    expect(screen.queryByTestId("ws-usage")).toBeNull();
    const calls = host.invoke.mock.calls.length;
    await act(async () => void render(<UsageChip desktop={false} />));
    expect(host.invoke.mock.calls.length).toBe(calls);
  });

  it("asks nothing while the page is hidden, and asks once when it shows again", async () => {
    vi.useFakeTimers();
    const { show, restore } = fakeVisibility();
    try {
      const host = installFakeHost((cmd) => (cmd === "check_usage" ? USAGE : cmd === "term_claude_profiles" ? [] : null));
      const asked = () => host.invoke.mock.calls.filter((c) => c[0] === "check_usage").length;
      await act(async () => void render(<UsageChip desktop />));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(asked()).toBe(1);

      act(() => show("hidden"));
      await act(() => vi.advanceTimersByTimeAsync(10 * 60_000));
      expect(asked()).toBe(1);

      act(() => show("visible"));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(asked()).toBe(2);
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(asked()).toBe(3);
    } finally {
      vi.useRealTimers();
      restore();
    }
  });
});
