import { describe, expect, it } from "vitest";
import { DAY_LIGHTS, lightSetFor, lightSourcesOf, NIGHT_LIGHTS, nightLightPicks } from "./lighting";

const room = ["desk", "fireplace", "floor_lamp", "aquarium", "neon_sign", "arcade", "dual_desk", "chair", "wall_clock"];
const sources = room.flatMap((item) => lightSourcesOf(item).map((source) => ({ item, source })));

describe("room lighting", () => {
  it("lights the six brightest lamps at night and none by day", () => {
    const picked = nightLightPicks(sources, true);
    expect(picked.map((p) => [p.item, p.source.intensity])).toEqual([
      ["fireplace", 2.6],
      ["floor_lamp", 2.2],
      ["aquarium", 1.4],
      ["neon_sign", 1.4],
      ["arcade", 1],
      ["dual_desk", 0.7],
    ]);
    expect(nightLightPicks(sources, false)).toEqual([]);
  });

  it("lights every lamp of a room with fewer than six", () => {
    const few = sources.filter((s) => s.item === "desk" || s.item === "arcade");
    expect(nightLightPicks(few, true).map((p) => p.item)).toEqual(["arcade", "desk"]);
  });

  it("gives the neon sign the item's own colour and plain furniture no light", () => {
    expect(lightSourcesOf("neon_sign")[0].color).toBe("#ff5fa2");
    expect(lightSourcesOf("chair")).toEqual([]);
    expect(lightSourcesOf("spaceship")).toEqual([]);
  });

  it("dims the room and lifts the Dot at night", () => {
    expect(lightSetFor(false)).toBe(DAY_LIGHTS);
    expect(lightSetFor(true)).toBe(NIGHT_LIGHTS);
    expect(NIGHT_LIGHTS.sunI).toBeLessThan(DAY_LIGHTS.sunI);
    expect([DAY_LIGHTS.crewLift, NIGHT_LIGHTS.crewLift]).toEqual([0, 0.34]);
  });
});
