import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { LoginScreen, PENDING_TIMEOUT_MS } from "./LoginScreen";
import { getToken } from "./token";

const providerButtons = () =>
  ["구글로 로그인", "카카오로 로그인", "이메일로 로그인"].map((label) => screen.getByText(label).closest("button")!);

async function mount(props: Parameters<typeof LoginScreen>[0] = {}) {
  await act(async () => {
    render(<LoginScreen {...props} />);
  });
}

afterEach(() => vi.useRealTimers());

describe("LoginScreen provider buttons", () => {
  it("one pending sign-in at a time; the pending mark clears itself after 60 s", async () => {
    vi.useFakeTimers();
    // The host never answers start_oauth, so the flow stays pending.
    const host = installFakeHost((cmd) => (cmd === "start_oauth" ? new Promise(() => {}) : null));
    await mount();
    await act(async () => {
      fireEvent.click(providerButtons()[0]);
    });
    expect(providerButtons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(providerButtons().map((b) => b.style.opacity)).toEqual(["", "0.5", "0.5"]);

    await act(async () => {
      fireEvent.click(providerButtons()[1]);
      fireEvent(providerButtons()[1], new MouseEvent("click", { bubbles: true }));
    });
    const starts = () => host.invoke.mock.calls.filter(([cmd]) => cmd === "start_oauth");
    // The challenge digest resolves off the main loop; wait for the start to reach the host.
    await act(() => vi.waitFor(() => expect(starts()).toHaveLength(1)));
    expect(providerButtons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(new URL(String(starts()[0][1]!.authUrl)).searchParams.get("provider")).toBe("google");

    await act(async () => {
      await vi.advanceTimersByTimeAsync(PENDING_TIMEOUT_MS);
    });
    expect(providerButtons().map((b) => b.disabled)).toEqual([false, false, false]);
  });

  it("a failing start is logged and the mark clears at once", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(crypto.subtle, "digest").mockRejectedValue(new Error("no digest"));
    await mount();
    await act(async () => {
      fireEvent.click(providerButtons()[2]);
    });
    expect(log).toHaveBeenCalledWith("[login] startZEBAuthFlow failed", expect.any(Error));
    expect(providerButtons()[2].disabled).toBe(false);
  });

  it("offers the About link only outside the desktop app", async () => {
    await mount();
    expect(screen.queryByText("ZEB KORVANE 소개")).not.toBeNull();
  });
});

describe("LoginScreen in the desktop app", () => {
  it("shows an empty oauth-error as the default text, a given one as it is; cancel clears it", async () => {
    const host = installFakeHost();
    await mount();
    expect(screen.queryByText("ZEB KORVANE 소개")).toBeNull();
    act(() => host.emit("oauth-error", ""));
    expect(screen.getByRole("alert").textContent).toBe("로그인이 완료되지 않았습니다. 다시 시도해 주세요.");
    act(() => host.emit("oauth-error", "access_denied"));
    expect(screen.getByRole("alert").textContent).toBe("access_denied");
    act(() => host.emit("oauth-cancelled", null));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("exchanges an oauth-code with the desktop redirect URI, stores the token and reloads", async () => {
    const host = installFakeHost();
    window.sessionStorage.setItem("zeb_pkce_verifier", "v");
    const fetchMock = vi.fn(async () => new Response('{"token":"desk-jwt"}', { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    const reload = vi.fn();
    await mount({ reload });
    await act(async () => {
      host.emit("oauth-code", "code-1");
    });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("https://app.zebkorvane.com/api/auth/zeb-oauth/token");
    expect(JSON.parse(String(init.body)).redirect_uri).toBe("https://app.zebkorvane.com/oauth/callback");
    expect(getToken()).toBe("desk-jwt");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a failed exchange hides the spinner and shows the message", async () => {
    const host = installFakeHost();
    await mount();
    await act(async () => {
      host.emit("oauth-code", "code-1");
    });
    expect(screen.getByRole("alert").textContent).toBe("로그인 세션이 만료되었습니다. 다시 로그인해 주세요.");
    expect(providerButtons()).toHaveLength(3);
  });

  it("stops listening when it is no longer shown", async () => {
    const host = installFakeHost();
    const view = await act(async () => render(<LoginScreen />));
    expect(host.listeners.size).toBe(3);
    view.unmount();
    expect(host.listeners.size).toBe(0);
  });

  it("opens the legal links through the host", async () => {
    const host = installFakeHost();
    await mount();
    fireEvent.click(screen.getByText("이용약관"));
    fireEvent.click(screen.getByText("개인정보처리방침"));
    expect(host.invoke.mock.calls.filter(([cmd]) => cmd === "open_external").map(([, a]) => a)).toEqual([
      { url: "https://zebkorvane.com/terms" },
      { url: "https://zebkorvane.com/privacy" },
    ]);
  });
});
