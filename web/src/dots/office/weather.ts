import { useEffect, useSyncExternalStore } from "react";
import { invokeDesktopStrict } from "@/bridge";
import type { WeatherKind } from "../daylight";

/*
 * The office's weather: one cache for the whole page, refreshed at most once
 * every 30 minutes from an outside forecast service for the office's place.
 * Any failure reads as clear weather that is not known.
 */

export const WEATHER_HOST = "https://api.open-meteo.com";
export const WEATHER_PATH = "/v1/forecast";
export const WEATHER_QUERY = "latitude=37.57&longitude=126.98&current=weather_code,is_day";
export const WEATHER_EVERY_MS = 30 * 60_000;
export const WEATHER_TIMEOUT_MS = 8_000;

export interface WeatherState {
  kind: WeatherKind;
  known: boolean;
}

export interface WeatherDeps {
  fetch: typeof fetch;
  now: () => number;
  hidden: () => boolean;
  host: string;
}

const defaults = (): WeatherDeps => ({
  fetch: (...args) => globalThis.fetch(...args),
  now: () => Date.now(),
  hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
  host: WEATHER_HOST,
});

let deps: WeatherDeps = defaults();
let state: WeatherState = { kind: "clear", known: false };
let lastAttempt: number | null = null;
let inFlight: Promise<void> | null = null;
const listeners = new Set<() => void>();

/** The kind a WMO weather code stands for, and whether the code was a number at all. */
export function weatherOfCode(code: unknown): WeatherState {
  if (typeof code !== "number" || !Number.isFinite(code)) return { kind: "clear", known: false };
  if (Number.isInteger(code) && ((code >= 51 && code <= 67) || (code >= 80 && code <= 82))) return { kind: "rain", known: true };
  if (Number.isInteger(code) && ((code >= 71 && code <= 77) || (code >= 85 && code <= 86))) return { kind: "snow", known: true };
  return { kind: "clear", known: true };
}

export const weatherState = (): WeatherState => state;

export function subscribeWeather(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

async function ask(): Promise<WeatherState> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), WEATHER_TIMEOUT_MS);
  try {
    const reply = await deps.fetch(`${deps.host}${WEATHER_PATH}?${WEATHER_QUERY}`, {
      method: "GET",
      credentials: "omit",
      referrerPolicy: "no-referrer",
      signal: controller.signal,
    });
    if (!reply.ok) return { kind: "clear", known: false };
    const body = (await reply.json()) as { current?: { weather_code?: unknown } } | null;
    return weatherOfCode(body?.current?.weather_code);
  } catch {
    return { kind: "clear", known: false };
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Asks for the weather unless the page is hidden, a request is in flight or
 * the last attempt is under 30 minutes old. Resolves when the attempt ends.
 */
export function refreshWeather(): Promise<void> {
  if (deps.hidden() || inFlight) return inFlight ?? Promise.resolve();
  const now = deps.now();
  if (lastAttempt !== null && now - lastAttempt < WEATHER_EVERY_MS) return Promise.resolve();
  lastAttempt = now;
  inFlight = ask().then((next) => {
    state = next;
    inFlight = null;
    for (const listener of [...listeners]) listener();
  });
  return inFlight;
}

/** The page's weather, refreshed on mount, every 30 minutes and on visibility changes. */
export function useOfficeWeather(): WeatherState {
  useEffect(() => {
    void refreshWeather();
    const timer = window.setInterval(() => void refreshWeather(), WEATHER_EVERY_MS);
    const onVisibility = () => void refreshWeather();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return useSyncExternalStore(subscribeWeather, weatherState, weatherState);
}

/** Replaces the weather's fetch, clock, visibility or host, and forgets the cache (tests and the test build). */
export function setWeatherDeps(next: Partial<WeatherDeps>): void {
  deps = { ...defaults(), ...next };
  state = { kind: "clear", known: false };
  lastAttempt = null;
  inFlight = null;
}

declare global {
  interface Window {
    __zebOfficeTest?: { setWeatherHost(host: string): void };
  }
}

/**
 * Lets end-to-end tests point the weather at a loopback fake, only where the
 * test build's echo command answers: a release build keeps its fixed host.
 */
export async function installOfficeTestHooks(): Promise<void> {
  try {
    if ((await invokeDesktopStrict("zk_test_echo", { value: 1 })) === null) return;
  } catch {
    return;
  }
  window.__zebOfficeTest = {
    setWeatherHost(host) {
      if (/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(host)) setWeatherDeps({ host });
    },
  };
}
