import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { PKCE_ALPHABET, codeChallengeS256, makeCodeVerifier } from "./pkce";
import { exchangeSignInCode, startZEBAuthFlow } from "./signIn";

afterEach(() => vi.unstubAllGlobals());

describe("PKCE", () => {
  it("S256 matches the RFC 7636 appendix B vector", async () => {
    await expect(codeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).resolves.toBe(
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
    );
  });

  it("verifier: 64 characters, each the alphabet's character at byte % 66", () => {
    expect(PKCE_ALPHABET).toHaveLength(66);
    vi.spyOn(crypto, "getRandomValues").mockImplementation(((array: Uint8Array) => {
      array.forEach((_, i) => (array[i] = [0, 65, 66, 255][i % 4]));
      return array;
    }) as typeof crypto.getRandomValues);
    // 255 % 66 = 57 → "5"; 66 % 66 = 0 → "A"; 65 → "~".
    expect(makeCodeVerifier()).toBe("A~A5".repeat(16));
  });
});

describe("startZEBAuthFlow", () => {
  it("desktop: stores the verifier and asks the host to open the login window", async () => {
    const host = installFakeHost();
    await startZEBAuthFlow("kakao");
    const verifier = window.sessionStorage.getItem("zeb_pkce_verifier")!;
    expect(verifier).toMatch(/^[A-Za-z0-9._~-]{64}$/);
    const [cmd, args] = host.invoke.mock.calls[0];
    expect(cmd).toBe("start_oauth");
    const url = new URL(String(args!.authUrl));
    expect(url.origin + url.pathname).toBe("https://auth.zebkorvane.com/oauth/login");
    expect([...url.searchParams.keys()]).toEqual([
      "response_type",
      "client_id",
      "redirect_uri",
      "code_challenge",
      "code_challenge_method",
      "scope",
      "provider",
    ]);
    expect(Object.fromEntries(url.searchParams)).toEqual({
      response_type: "code",
      client_id: "zeb-korvane",
      redirect_uri: "https://app.zebkorvane.com/oauth/callback",
      code_challenge: await codeChallengeS256(verifier),
      code_challenge_method: "S256",
      scope: "openid profile",
      provider: "kakao",
    });
    expect(String(args!.authUrl)).toContain("scope=openid+profile");
  });

  it("browser: leaves for the sign-in host with the page's own callback and no provider", async () => {
    const assign = vi.fn();
    vi.stubGlobal("location", { ...window.location, origin: "http://localhost:3002", assign });
    await startZEBAuthFlow();
    const url = new URL(assign.mock.calls[0][0]);
    expect(url.searchParams.get("redirect_uri")).toBe("http://localhost:3002/oauth/callback");
    expect(url.searchParams.has("provider")).toBe(false);
  });
});

describe("exchangeSignInCode", () => {
  function answer(status: number, body: string) {
    const fetchMock = vi.fn(async () => new Response(body, { status }));
    vi.stubGlobal("fetch", fetchMock);
    return fetchMock;
  }

  it("posts code, verifier and redirect URI without credentials and resolves to the token", async () => {
    window.sessionStorage.setItem("zeb_pkce_verifier", "v".repeat(64));
    const fetchMock = answer(200, JSON.stringify({ token: "jwt-1" }));
    await expect(exchangeSignInCode("c1", "https://r/cb")).resolves.toBe("jwt-1");
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/api/auth/zeb-oauth/token");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect(JSON.parse(String(init.body))).toEqual({ code: "c1", code_verifier: "v".repeat(64), redirect_uri: "https://r/cb" });
    expect(window.sessionStorage.getItem("zeb_pkce_verifier")).toBeNull();
  });

  it("fails with the session-expired text when the verifier is gone, sending nothing", async () => {
    const fetchMock = answer(200, "{}");
    await expect(exchangeSignInCode("c1", "https://r/cb")).rejects.toThrow(
      "로그인 세션이 만료되었습니다. 다시 로그인해 주세요.",
    );
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    ["an HTML error page", 502, "  \n<!DOCTYPE html><p>bad gateway</p>", "인증 서비스에 연결할 수 없습니다. 잠시 후 다시 시도해 주세요."],
    ["an <html> page", 500, "<html><body>x</body></html>", "인증 서비스에 연결할 수 없습니다. 잠시 후 다시 시도해 주세요."],
    ["a JSON failure", 400, '{"detail":"invalid_grant"}', '토큰 교환에 실패했습니다 (400): {"detail":"invalid_grant"}'],
    ["a long failure text, cut to 200", 400, "x".repeat(300), `토큰 교환에 실패했습니다 (400): ${"x".repeat(200)}`],
    ["success that is not JSON", 200, "ok", "서버 응답을 읽지 못했습니다."],
    ["success without a token", 200, '{"access":"x"}', "서버 응답을 읽지 못했습니다."],
  ])("%s", async (_name, status, body, message) => {
    window.sessionStorage.setItem("zeb_pkce_verifier", "v");
    answer(status, body);
    await expect(exchangeSignInCode("c", "r")).rejects.toThrow(message);
    // A failed exchange keeps the verifier so a retried code can still be tried.
    if (status !== 200) expect(window.sessionStorage.getItem("zeb_pkce_verifier")).toBe("v");
  });

  it("no answer at all reads as an unreachable service", async () => {
    window.sessionStorage.setItem("zeb_pkce_verifier", "v");
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    await expect(exchangeSignInCode("c", "r")).rejects.toThrow("인증 서비스에 연결할 수 없습니다.");
  });
});
