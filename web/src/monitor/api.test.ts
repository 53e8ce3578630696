import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetMovedServiceOrigin, SERVICE_ORIGIN } from "@/bridge/service";
import { clearToken, setToken } from "@/session/token";
import { monitorApi } from "./api";
import { defaultConfig } from "./config";

function token(): string {
  const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  return `${b64({ alg: "none" })}.${b64({ sub: "t", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
}

// What the host answers when the page asks where the hosted service went.
type OriginAnswer = { resolve: unknown } | { reject: unknown };

function installHost(answer: OriginAnswer) {
  const invoke = vi.fn(async (cmd: string) => {
    if (cmd !== "zk_test_service_origin") return null;
    if ("reject" in answer) throw answer.reject;
    return answer.resolve;
  });
  window.__ZEB_INTERNALS__ = { invoke } as unknown as typeof window.__ZEB_INTERNALS__;
  return invoke;
}

describe("the monitor's hosted copy goes where the service is", () => {
  let fetched: { url: string; method: string; body: string | undefined }[];

  beforeEach(() => {
    resetMovedServiceOrigin();
    setToken(token());
    fetched = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        fetched.push({ url, method: init.method ?? "GET", body: init.body as string | undefined });
        return new Response(JSON.stringify({ saved: true, config: defaultConfig() }), { status: 200, headers: { "Content-Type": "application/json" } });
      }),
    );
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    delete (window as { __ZEB_INTERNALS__?: unknown }).__ZEB_INTERNALS__;
    clearToken();
    resetMovedServiceOrigin();
  });

  it.each([
    ["a test build that moved the service", { resolve: "https://127.0.0.1:45678" }, "https://127.0.0.1:45678"],
    ["a product build (no such command)", { reject: "Command zk_test_service_origin not found" }, SERVICE_ORIGIN],
    ["a test build that did not move it", { resolve: null }, SERVICE_ORIGIN],
    ["an origin that is not https", { resolve: "http://127.0.0.1:45678" }, SERVICE_ORIGIN],
  ] as [string, OriginAnswer, string][])("%s", async (_name, answer, origin) => {
    const invoke = installHost(answer);
    const loaded = await monitorApi.fetchConfig();
    expect(loaded.saved).toBe(true);
    const changed = { ...loaded.config, thresholds: { ...loaded.config.thresholds, diskPct: 70 } };
    await monitorApi.saveConfig(changed);
    expect(fetched.map((f) => [f.method, f.url])).toEqual([
      ["GET", `${origin}/api/monitor/config`],
      ["PUT", `${origin}/api/monitor/config`],
    ]);
    expect(JSON.parse(fetched[1].body ?? "null").thresholds.diskPct).toBe(70);
    // The page asks where the service went once, not on every request.
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "zk_test_service_origin")).toHaveLength(1);
  });
});
