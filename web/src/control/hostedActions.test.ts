import { afterEach, describe, expect, it, vi } from "vitest";
import { AUTH_UPDATE_EVENT } from "@/auth/config";
import { clearToken, setToken } from "@/auth/token";
import { followHostedActions } from "./hostedActions";

afterEach(() => {
  clearToken();
  vi.unstubAllGlobals();
});

describe("followHostedActions", () => {
  it("opens the stream once a token is known, reopens it for a new token and closes it at the end", async () => {
    const seen: Array<{ auth: string; signal: AbortSignal }> = [];
    vi.stubGlobal(
      "fetch",
      vi.fn((_url: string, init: RequestInit) => {
        seen.push({ auth: (init.headers as Record<string, string>).Authorization, signal: init.signal as AbortSignal });
        return new Promise(() => {});
      }),
    );
    const stop = followHostedActions(() => null, {});
    expect(seen).toEqual([]);
    setToken("one");
    window.dispatchEvent(new Event(AUTH_UPDATE_EVENT));
    await vi.waitFor(() => expect(seen.map((s) => s.auth)).toEqual(["Bearer one"]));
    setToken("two");
    window.dispatchEvent(new Event(AUTH_UPDATE_EVENT));
    await vi.waitFor(() => expect(seen.map((s) => s.auth)).toEqual(["Bearer one", "Bearer two"]));
    expect(seen[0].signal.aborted).toBe(true);
    stop();
    expect(seen[1].signal.aborted).toBe(true);
  });
});
