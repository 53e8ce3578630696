// The service client against the stand-in of the hosted service that the
// end-to-end tests use (e2e/fake_service.mjs), over plain http on loopback:
// a whole sign-in with its PKCE check, a run of 401s and a revoked token, and
// client error reports.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { jwt } from "@/test/jwt";
import type { FakeService } from "../../../e2e/fake_service.mjs";

let service: FakeService;

beforeAll(async () => {
  const { startFakeService } = await import("../../../e2e/fake_service.mjs");
  service = await startFakeService({ tls: false });
});

afterAll(async () => {
  await service?.close();
});

// The client's modules as a desktop build pointed at the stand-in loads them.
async function client() {
  vi.stubEnv("NEXT_PUBLIC_ZEB_SERVICE_ORIGIN", service.origin);
  vi.stubEnv("NEXT_PUBLIC_ZEB_AUTH_BASE_URL", service.origin);
  vi.resetModules();
  return {
    signIn: await import("./signIn"),
    config: await import("./config"),
    token: await import("./token"),
    api: await import("./apiFetch"),
    report: await import("@/errors/report"),
  };
}

beforeEach(() => {
  service.exchanges.length = 0;
  service.reports.length = 0;
  service.requests.length = 0;
});

describe("against the stand-in service", () => {
  it("signs in: the login window's callback code exchanges for the token with the stored verifier", async () => {
    const { signIn, config, token } = await client();
    // The host's part: open the sign-in URL and stop at the callback, as the
    // login window's navigation hook does.
    let callback = "";
    installFakeHost(async (cmd, args) => {
      if (cmd !== "start_oauth") return null;
      const answer = await fetch(String(args?.authUrl), { redirect: "manual" });
      callback = answer.headers.get("location") ?? "";
      return null;
    });
    await signIn.startZEBAuthFlow("google");
    expect(callback.startsWith(`${config.desktopRedirectUri}?`)).toBe(true);
    const code = new URL(callback).searchParams.get("code")!;

    const issued = await signIn.exchangeSignInCode(code, config.desktopRedirectUri);
    token.setToken(issued);
    expect(token.tokenIdentity()).toEqual({ email: "me@example.com", sub: "u-1" });
    expect(window.sessionStorage.getItem("zeb_pkce_verifier")).toBeNull();
    expect(service.exchanges).toHaveLength(1);
    expect(service.requests.find((r) => r.path === "/api/auth/zeb-oauth/token")?.authorization).toBeNull();

    // The code is spent: a second exchange fails with the service's answer.
    window.sessionStorage.setItem("zeb_pkce_verifier", "v".repeat(64));
    await expect(signIn.exchangeSignInCode(code, config.desktopRedirectUri)).rejects.toThrow(
      '토큰 교환에 실패했습니다 (400): {"detail":"invalid_grant"}',
    );
  });

  it("a verifier that does not match the challenge is refused", async () => {
    const { signIn, config } = await client();
    let callback = "";
    installFakeHost(async (_cmd, args) => {
      callback = (await fetch(String(args?.authUrl), { redirect: "manual" })).headers.get("location") ?? "";
      return null;
    });
    await signIn.startZEBAuthFlow();
    window.sessionStorage.setItem("zeb_pkce_verifier", "x".repeat(64));
    const code = new URL(callback).searchParams.get("code")!;
    await expect(signIn.exchangeSignInCode(code, config.desktopRedirectUri)).rejects.toThrow(
      "토큰 교환에 실패했습니다 (400)",
    );
  });

  it("a run of 401s is retried with the token until the service answers; a revoked token signs out", async () => {
    const { token, api } = await client();
    installFakeHost();
    const stored = jwt({ sub: "u1", email: "a@x" });
    token.setToken(stored);
    service.script("/projects", [
      { status: 401, body: { detail: "token not yet valid" } },
      { status: 401, body: { detail: "token not yet valid" } },
      { status: 200, body: { projects: ["p"] } },
    ]);
    await expect(api.apiFetch("/projects")).resolves.toEqual({ projects: ["p"] });
    const sent = service.requests.filter((r) => r.path === "/api/projects");
    expect(sent.map((r) => r.authorization)).toEqual(Array(3).fill(`Bearer ${stored}`));

    service.script("/projects", [{ status: 401, body: { detail: "Token revoked" } }]);
    const failure = await api.apiFetch("/projects").catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "ApiError", status: 401, detail: "Token revoked" });
    expect(token.getToken()).toBeNull();
  }, 20_000);

  it("a failure answer's Korean detail becomes the message; a machine word does not", async () => {
    const { token, api } = await client();
    installFakeHost();
    token.setToken(jwt({ sub: "u1" }));
    service.script("/runs", [
      { status: 409, body: { detail: "이미 실행 중인 작업입니다." } },
      { status: 422, body: { detail: "run_already_started" } },
    ]);
    await expect(api.apiFetch("/runs", { method: "POST", body: { a: 1 } })).rejects.toMatchObject({
      status: 409,
      message: "이미 실행 중인 작업입니다.",
    });
    await expect(api.apiFetch("/runs", { method: "POST", body: { a: 1 } })).rejects.toMatchObject({
      status: 422,
      message: "입력값이 올바르지 않습니다. 다시 확인해 주세요.",
      detail: "run_already_started",
    });
  });

  it("sends an error report once, without the URL's query, with the bearer token", async () => {
    const { token, report } = await client();
    installFakeHost();
    const stored = jwt({ sub: "u1" });
    token.setToken(stored);
    const error = new TypeError("Failed to fetch https://app.example/x?code=secret#frag");
    report.reportClientError({ screen: "auth", panel: "login", error });
    report.reportClientError({ screen: "auth", panel: "login", error });
    await vi.waitFor(() => expect(service.reports).toHaveLength(1));
    // A later, different report arrives after the first: the repeat was never sent.
    report.reportClientError({ screen: "auth", error: new Error("other") });
    await vi.waitFor(() => expect(service.reports).toHaveLength(2));
    const [{ report: sent, authorization }] = service.reports;
    expect(authorization).toBe(`Bearer ${stored}`);
    expect(Object.keys(sent)).toEqual(["screen", "kind", "message", "appVersion", "panel", "stack"]);
    expect(sent).toMatchObject({
      screen: "auth",
      kind: "offline",
      message: "TypeError: Failed to fetch https://app.example/x",
      panel: "login",
    });
    expect(String(sent.stack)).not.toContain("secret");
  });
});
