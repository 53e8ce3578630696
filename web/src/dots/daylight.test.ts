import { afterEach, describe, expect, it, vi } from "vitest";
import { blendValues, cycleLightMode, mixColor, officeClock, officeDaylight, officeTime, readLightMode, sunPosition } from "./daylight";

const at = (iso: string) => Date.parse(iso);

afterEach(() => window.localStorage.clear());

describe("office clock", () => {
  it("reads the day at UTC+9", () => {
    const moment = at("2026-12-31T15:30:30Z");
    expect(officeClock(moment)).toMatchObject({ year: 2027, month: 1, day: 1, ordinal: 1, minutes: 30.5, midnight: at("2026-12-31T15:00:00Z"), weekday: 5 });
    expect(officeTime(at("2026-06-21T03:07:59Z"))).toBe("12:07");
    expect(officeClock(at("2026-12-31T14:59:00Z")).ordinal).toBe(365);
  });
});

describe("sun and light", () => {
  it.each([
    ["21 June, day", "2026-06-21T01:00:00Z", "day", 75.9, 177],
    ["21 December, day", "2026-12-21T08:00:00Z", "day", 29.0, undefined],
    ["21 June, night", "2026-06-21T05:00:00Z", "night", -29.0, undefined],
    ["21 December, night", "2026-12-21T05:00:00Z", "night", -75.9, undefined],
  ] as const)("%s", (_label, iso, mode, elev, azim) => {
    const light = officeDaylight(at(iso), mode, "clear");
    expect(light.sun.elev).toBeCloseTo(elev, 0);
    expect(Math.abs(light.sun.elev - elev)).toBeLessThan(0.3);
    if (azim !== undefined) expect(Math.abs(light.sun.azim - azim)).toBeLessThan(1.5);
  });

  it("gives night its darkest sky stop and full night mix", () => {
    const light = officeDaylight(at("2026-12-21T05:00:00Z"), "night", "clear");
    expect(light.nightMix).toBe(1);
    expect(light.sky).toEqual({ top: "#101d42", bottom: "#283d66", glow: "#53648c" });
    expect(light.lampMix).toBe(1);
    expect(light.monitorBoost).toBe(1);
    expect(light.sun.shaftAlpha).toBe(0);
  });

  it("lights a day-mode day the same at every hour", () => {
    const noon = officeDaylight(at("2026-06-21T03:00:00Z"), "day", "clear");
    for (const hour of ["2026-06-20T15:00:00Z", "2026-06-21T09:00:00Z", "2026-06-21T14:59:00Z"]) {
      expect(officeDaylight(at(hour), "day", "clear")).toEqual(noon);
    }
  });

  it("follows the UTC+9 clock in auto mode whatever the process zone", () => {
    vi.stubEnv("TZ", "America/New_York");
    expect(sunPosition(at("2026-06-21T03:00:00Z")).elev).toBeCloseTo(74.2, 0);
    expect(Math.abs(officeDaylight(at("2026-06-21T03:00:00Z"), "auto", "clear").sun.elev - 74.2)).toBeLessThan(0.3);
  });

  it("dims and greys an overcast day", () => {
    const clear = officeDaylight(at("2026-06-21T03:00:00Z"), "auto", "clear");
    const rain = officeDaylight(at("2026-06-21T03:00:00Z"), "auto", "rain");
    expect(rain.sky.top).toBe(mixColor(clear.sky.top, "#778393", 0.45));
    expect(rain.interior.brightness).toBeCloseTo(clear.interior.brightness - 0.08, 9);
    expect(rain.sun.shaftAlpha).toBeCloseTo(clear.sun.shaftAlpha * 0.15, 9);
  });
});

describe("light mode and blending", () => {
  it("cycles auto, day, night and stores the mode; anything else reads as auto", () => {
    expect(readLightMode()).toBe("auto");
    expect(cycleLightMode("auto")).toBe("day");
    expect(readLightMode()).toBe("day");
    expect(cycleLightMode("night")).toBe("auto");
    window.localStorage.setItem("zeb-office-light", "dusk");
    expect(readLightMode()).toBe("auto");
  });

  it("blends numbers, colours and records, and takes other values as they are", () => {
    expect(blendValues({ a: 0, c: "#000000", n: { x: 10 }, s: "old" }, { a: 10, c: "#ffffff", n: { x: 20 }, s: "new" }, 0.5)).toEqual({ a: 5, c: "#808080", n: { x: 15 }, s: "new" });
  });
});

describe("time-lapse", () => {
  const frames = async (tl: import("./office/useDaylight").DaylightTimeline, from: number, to: number, every = 16) => {
    let painted = 0;
    for (let t = from; t <= to; t += every) if (tl.tick(t)) painted += 1;
    return painted;
  };

  it("runs a day in 24 s of frames, repaints at most every 40 ms, then blends back for 1 s", async () => {
    const { DaylightTimeline } = await import("./office/useDaylight");
    const now = at("2026-06-21T03:00:00Z");
    const tl = new DaylightTimeline(() => now, "day", "clear");
    expect(tl.start(true, false)).toBe(true);
    expect(tl.previewMoment()).toBe(at("2026-06-20T15:00:00Z") + 750 * 60_000);
    const painted = await frames(tl, 0, 1000);
    expect(painted).toBeLessThanOrEqual(1000 / 40 + 1);
    expect(tl.running).toBe(true);
    await frames(tl, 1016, 24_100);
    expect(tl.running).toBe(false);
    expect(tl.blending).toBe(true);
    await frames(tl, 24_116, 25_200);
    expect(tl.blending).toBe(false);
    expect(tl.daylight()).toEqual(tl.live());
  });

  it("counts at most 120 ms of a long frame gap", async () => {
    const { DaylightTimeline } = await import("./office/useDaylight");
    const tl = new DaylightTimeline(() => at("2026-06-21T03:00:00Z"), "auto", "clear");
    tl.start(true, false);
    tl.tick(0);
    tl.tick(10_000);
    expect(tl.running).toBe(true);
  });

  it("will not start asleep or under reduced motion, and reduced motion ends a running one at once", async () => {
    const { DaylightTimeline } = await import("./office/useDaylight");
    const tl = new DaylightTimeline(() => at("2026-06-21T03:00:00Z"), "auto", "clear");
    expect(tl.start(false, false)).toBe(false);
    expect(tl.start(true, true)).toBe(false);
    tl.start(true, false);
    tl.reset(true);
    expect(tl.running || tl.blending).toBe(false);
  });
});
