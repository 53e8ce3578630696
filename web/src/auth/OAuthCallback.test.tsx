import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getToken } from "./token";

const router = { replace: vi.fn(), push: vi.fn() };
vi.mock("next/navigation", () => ({ useRouter: () => router }));

const { OAuthCallback } = await import("./OAuthCallback");

let replace: ReturnType<typeof vi.fn>;
let assign: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;

function openCallback(query: string) {
  replace = vi.fn();
  assign = vi.fn();
  vi.stubGlobal("location", {
    origin: "http://localhost:3002",
    href: `http://localhost:3002/oauth/callback${query}`,
    search: query,
    replace,
    assign,
  });
}

async function renderPage() {
  await act(async () => {
    render(<OAuthCallback />);
  });
}

beforeEach(() => {
  router.replace.mockReset();
  fetchMock = vi.fn(async () => new Response(JSON.stringify({ token: "jwt-new" }), { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
  window.sessionStorage.setItem("zeb_pkce_verifier", "v".repeat(64));
});

afterEach(() => vi.unstubAllGlobals());

describe("the callback page", () => {
  it("hands a phone sign-in (state m. + 16 characters) to the phone app and does nothing else", async () => {
    const state = `m.${"a".repeat(8)}_-${"Z9".repeat(3)}`;
    expect(state.length - 2).toBe(16);
    openCallback(`?error=&code=abc&state=${state}`);
    await renderPage();
    expect(replace).toHaveBeenCalledWith(`zebkorvane-remote://oauth?state=${state}&code=abc&error=`);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(router.replace).not.toHaveBeenCalled();
  });

  it.each([
    ["only 15 characters", `m.${"a".repeat(15)}`],
    ["a character outside the set", `m.${"a".repeat(15)}.`],
    ["no m. prefix", "x".repeat(20)],
  ])("a state with %s goes through the browser exchange", async (_name, state) => {
    openCallback(`?code=abc&state=${state}`);
    await renderPage();
    expect(replace).not.toHaveBeenCalled();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const body = JSON.parse((fetchMock.mock.calls[0] as [string, RequestInit])[1].body as string);
    expect(body).toEqual({ code: "abc", code_verifier: "v".repeat(64), redirect_uri: "http://localhost:3002/oauth/callback" });
  });

  it("a successful exchange stores the token, announces it and goes home", async () => {
    const updates = vi.fn();
    window.addEventListener("zeb-auth-update", updates);
    openCallback("?code=abc");
    await renderPage();
    window.removeEventListener("zeb-auth-update", updates);
    expect(getToken()).toBe("jwt-new");
    expect(updates).toHaveBeenCalledTimes(1);
    expect(router.replace).toHaveBeenCalledWith("/");
  });

  it.each([
    ["an error with its description", "?error=access_denied&error_description=User%20cancelled", "access_denied: User cancelled"],
    ["an error alone", "?error=server_error&code=abc", "server_error"],
    ["no code", "?state=xyz", "인증 코드를 받지 못했습니다."],
  ])("shows the failure view for %s", async (_name, query, message) => {
    openCallback(query);
    await renderPage();
    expect(screen.getByText("// 인증 실패")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("an exchange failure shows its message; retry starts a new sign-in, home goes to /", async () => {
    window.sessionStorage.clear();
    openCallback("?code=abc");
    await renderPage();
    expect(screen.getByRole("alert").textContent).toBe("로그인 세션이 만료되었습니다. 다시 로그인해 주세요.");

    fireEvent.click(screen.getByText("다시 로그인"));
    // The challenge digest resolves off the main loop, so wait for the hand-off.
    await waitFor(() => expect(assign).toHaveBeenCalledTimes(1));
    const url = new URL(assign.mock.calls[0][0]);
    expect(url.searchParams.has("provider")).toBe(false);
    expect(window.sessionStorage.getItem("zeb_pkce_verifier")).toHaveLength(64);

    fireEvent.click(screen.getByText("← 홈으로"));
    expect(router.replace).toHaveBeenCalledWith("/");
  });

  it("shows the spinner while the code is exchanged", async () => {
    fetchMock.mockImplementation(() => new Promise(() => {}));
    openCallback("?code=abc");
    await renderPage();
    expect(screen.getByRole("status").textContent).toBe("// 인증 완료 중...");
  });
});
