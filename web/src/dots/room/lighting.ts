import { furnitureDef } from "./catalog";

/* The room's day and night lighting, and which lamps get a real light at night. */

export interface LightSet {
  hemiSky: string;
  hemiGround: string;
  hemi: number;
  sun: string;
  sunI: number;
  amb: number;
  sky: string;
  crewLift: number;
  crewRim: string;
}

export const DAY_LIGHTS: Readonly<LightSet> = Object.freeze({
  hemiSky: "#fff3e2",
  hemiGround: "#b59a7c",
  hemi: 1.15,
  sun: "#fff0d8",
  sunI: 2.1,
  amb: 0.25,
  sky: "#bfe3ff",
  crewLift: 0,
  crewRim: "#000000",
});

export const NIGHT_LIGHTS: Readonly<LightSet> = Object.freeze({
  hemiSky: "#43507e",
  hemiGround: "#2a2234",
  hemi: 0.32,
  sun: "#9fb4ff",
  sunI: 0.32,
  amb: 0.08,
  sky: "#1f2c5c",
  crewLift: 0.34,
  crewRim: "#5d6c9e",
});

export const lightSetFor = (night: boolean): Readonly<LightSet> => (night ? NIGHT_LIGHTS : DAY_LIGHTS);

/** A point light a model offers for the night, `at` in the model's own frame. */
export interface LightSource {
  color: string;
  intensity: number;
  distance: number;
  at: readonly [number, number, number];
}

/** Point lights are costly: only the brightest few lamps of a room shine at night. */
export const MAX_NIGHT_LIGHTS = 6;

const source = (color: string, intensity: number, distance: number, at: [number, number, number]): LightSource => ({ color, intensity, distance, at });

/** The furniture that lights up at night. */
export const ITEM_LIGHTS: Readonly<Record<string, readonly LightSource[]>> = Object.freeze({
  desk: [source("#9fd4ff", 0.5, 1.4, [-0.08, 0.95, 0.1])],
  dual_desk: [source("#9fd4ff", 0.7, 1.6, [0, 0.95, 0.1])],
  floor_lamp: [source("#ffc98a", 2.2, 3.2, [0, 1.32, 0])],
  server_rack: [source("#5db8ff", 0.5, 1.2, [0, 1, 0.35])],
  aquarium: [source("#6fe0ff", 1.4, 2.2, [0, 0.9, 0.3])],
  arcade: [source("#b48cff", 1, 1.8, [0, 1.2, 0.45])],
  fireplace: [source("#ff9a4a", 2.6, 3.4, [0, 0.35, 0.35])],
  neon_sign: [source(furnitureDef("neon_sign")?.color ?? "#ff5fa2", 1.4, 2, [0, 0.25, 0.35])],
});

export const lightSourcesOf = (itemId: string): readonly LightSource[] => ITEM_LIGHTS[itemId] ?? [];

/**
 * The sources that become point lights: none by day; by night the brightest
 * `MAX_NIGHT_LIGHTS`, earlier ones first among equals.
 */
export function nightLightPicks<T extends { source: LightSource }>(sources: readonly T[], night: boolean): T[] {
  if (!night) return [];
  return sources
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => b.entry.source.intensity - a.entry.source.intensity || a.index - b.index)
    .slice(0, MAX_NIGHT_LIGHTS)
    .map(({ entry }) => entry);
}
