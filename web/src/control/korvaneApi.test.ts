import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiFetch } from "@/auth/apiFetch";
import { clearToken, setToken } from "@/auth/token";
import { API_TEXTS, korvaneApi, OPERATIONS } from "./korvaneApi";

type Seen = { url: string; method: string; body: unknown };
let seen: Seen[] = [];

const claims = btoa(JSON.stringify({ sub: "u", exp: Math.floor(Date.now() / 1000) + 3600 })).replace(/=+$/, "");

beforeEach(() => {
  seen = [];
  setToken(`h.${claims}.s`);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      seen.push({ url, method: init.method ?? "GET", body: init.body });
      return new Response(JSON.stringify({ ok: true, dirs: ["/h/.claude-a", 7] }), { status: 200, headers: { "content-type": "application/json" } });
    }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  clearToken();
});

const call = (path: string, options: { method: string; body?: unknown }) => apiFetch(path, options);

describe("korvane_api", () => {
  it("has the 31 operations", () => {
    expect(Object.keys(OPERATIONS)).toHaveLength(31);
  });

  it.each([
    [{ operation: "tasks", projectId: "a/b" }, API_TEXTS.badId("projectId")],
    [{ operation: "resume_big_task", projectId: "p", taskId: "x".repeat(121) }, API_TEXTS.badId("taskId")],
    [{ operation: "fire_trigger" }, API_TEXTS.badId("triggerId")],
    [{ operation: "drop_tables" }, API_TEXTS.badOperation],
    [{ operation: "create_project", body: [1] }, API_TEXTS.badBody],
  ])("%j is refused before any request", async (params, text) => {
    await expect(korvaneApi(params, call, vi.fn())).rejects.toThrow(text);
    expect(seen).toEqual([]);
  });

  it("sends no body on GET and the body otherwise, at the operation's path", async () => {
    await korvaneApi({ operation: "project_status", projectId: "p_1", body: { x: 1 } }, call, vi.fn());
    await korvaneApi({ operation: "resolve_gate", projectId: "p", taskId: "t", gateId: "g-1", body: { ok: true } }, call, vi.fn());
    expect(seen[0]).toMatchObject({ method: "GET", body: undefined });
    expect(seen[0].url.endsWith("/api/projects/p_1/status")).toBe(true);
    expect(seen[1]).toMatchObject({ method: "POST", body: JSON.stringify({ ok: true }) });
    expect(seen[1].url.endsWith("/api/projects/p/big_tasks/t/gates/g-1/resolve")).toBe(true);
  });

  it("takes the hidden account folders from the reply", async () => {
    const setHidden = vi.fn();
    expect(await korvaneApi({ operation: "get_hidden_accounts" }, call, setHidden)).toEqual({ ok: true, dirs: ["/h/.claude-a", 7] });
    expect(setHidden).toHaveBeenCalledWith(["/h/.claude-a"]);
    await korvaneApi({ operation: "projects" }, call, setHidden);
    expect(setHidden).toHaveBeenCalledTimes(1);
  });
});
