import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WEATHER_EVERY_MS, WEATHER_TIMEOUT_MS, refreshWeather, setWeatherDeps, useOfficeWeather, weatherOfCode, weatherState } from "./weather";

let clock = 0;
const answer = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  clock = Date.parse("2026-06-21T03:00:00Z");
});
afterEach(() => {
  vi.useRealTimers();
  setWeatherDeps({});
});

describe("weather", () => {
  it.each([
    [63, "rain", true],
    [80, "rain", true],
    [75, "snow", true],
    [86, "snow", true],
    [3, "clear", true],
    [95, "clear", true],
    [63.5, "clear", true],
    ["63", "clear", false],
    [undefined, "clear", false],
  ])("code %j reads as %s", (code, kind, known) => {
    expect(weatherOfCode(code)).toEqual({ kind, known });
  });

  it("asks the forecast path without credentials or referrer, once per 30 minutes for every view", async () => {
    const fetch = vi.fn(async () => answer({ current: { weather_code: 63, is_day: 1 } }));
    setWeatherDeps({ fetch, now: () => clock, hidden: () => false, host: "http://127.0.0.1:9" });
    const first = renderHook(() => useOfficeWeather());
    const second = renderHook(() => useOfficeWeather());
    await act(async () => {
      await refreshWeather();
    });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:9/v1/forecast?latitude=37.57&longitude=126.98&current=weather_code,is_day");
    expect(init).toMatchObject({ method: "GET", credentials: "omit", referrerPolicy: "no-referrer" });
    expect(first.result.current).toEqual({ kind: "rain", known: true });
    expect(second.result.current).toEqual({ kind: "rain", known: true });
    clock += WEATHER_EVERY_MS - 1;
    await refreshWeather();
    expect(fetch).toHaveBeenCalledTimes(1);
    clock += 1;
    await refreshWeather();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("skips while the page is hidden", async () => {
    const fetch = vi.fn(async () => answer({ current: { weather_code: 1 } }));
    setWeatherDeps({ fetch, now: () => clock, hidden: () => true });
    await refreshWeather();
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ["a failed answer", () => Promise.resolve(answer({ current: { weather_code: 71 } }, 500))],
    ["a missing code", () => Promise.resolve(answer({ current: {} }))],
    ["a network error", () => Promise.reject(new Error("offline"))],
  ])("reads %s as clear and not known", async (_label, reply) => {
    setWeatherDeps({ fetch: vi.fn(async () => answer({ current: { weather_code: 71 } })), now: () => clock, hidden: () => false });
    await refreshWeather();
    expect(weatherState()).toEqual({ kind: "snow", known: true });
    clock += WEATHER_EVERY_MS;
    setWeatherDeps({ fetch: vi.fn(reply), now: () => clock, hidden: () => false });
    await refreshWeather();
    expect(weatherState()).toEqual({ kind: "clear", known: false });
  });

  it("gives up after 8 seconds", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init!.signal!.addEventListener("abort", () => reject(new Error("aborted")))),
    );
    setWeatherDeps({ fetch: fetch as unknown as typeof globalThis.fetch, now: () => clock, hidden: () => false });
    const done = refreshWeather();
    expect(refreshWeather()).toBe(done);
    await vi.advanceTimersByTimeAsync(WEATHER_TIMEOUT_MS);
    await done;
    expect(weatherState()).toEqual({ kind: "clear", known: false });
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

describe("test hook", () => {
  it("is offered only where the test build's echo answers, and takes loopback hosts only", async () => {
    const { installFakeHost } = await import("@/test/fakeHost");
    const { installOfficeTestHooks } = await import("./weather");
    delete window.__zebOfficeTest;
    installFakeHost(() => {
      throw new Error("unknown command zk_test_echo");
    });
    await installOfficeTestHooks();
    expect(window.__zebOfficeTest).toBeUndefined();
    installFakeHost(() => 1);
    await installOfficeTestHooks();
    const fetch = vi.fn(async (_url: string) => answer({ current: { weather_code: 1 } }));
    setWeatherDeps({ fetch: fetch as unknown as typeof globalThis.fetch, now: () => clock, hidden: () => false });
    window.__zebOfficeTest!.setWeatherHost("https://elsewhere.example");
    window.__zebOfficeTest!.setWeatherHost("http://127.0.0.1:4100");
    vi.stubGlobal("fetch", fetch);
    await refreshWeather();
    expect(fetch.mock.calls[0][0]).toMatch(/^http:\/\/127\.0\.0\.1:4100\/v1\/forecast\?/);
    delete window.__zebOfficeTest;
    delete window.__ZEB_INTERNALS__;
  });
});
