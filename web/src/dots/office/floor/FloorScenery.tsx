import type { OfficeBuilding } from "../building/building";
import { FLOOR_OBSTACLES, floorZones, OFFICE_H, OFFICE_W, type OfficeFloor } from "../building/layout";
import { PANE_HEIGHT, PANE_TOP, WINDOW_PANES, type Daylight, type WeatherKind } from "../../daylight";
import { floorSlide, paneClip, paneSegments, shaftPolygon, sunShafts, weatherParticles } from "../effects";
import type { Size } from "../stage";

const NAMES: Record<OfficeFloor, string> = { 0: "yard", 1: "f1", 2: "desktop", 3: "f3" };
/*
 * The lift's doors close in front of whoever stands at the lift (members go
 * up to 100 + 4500), but what names and speaks for a member (number badges
 * from 6000, name tags, bubbles, menus) stays readable over them.
 */
const DOOR_LAYER = 5000;

/** The picture of a floor by day or by night. */
export const floorPicture = (floor: OfficeFloor, night: boolean): string => `/dots/office/${NAMES[floor]}-${night ? "night" : "day"}.webp`;

/** The wall clock's hands in degrees for the office clock (UTC+9). */
export function officeClockHands(moment: number): { hour: number; minute: number } {
  const minutes = Math.floor(moment / 60_000 + 9 * 60) % (24 * 60);
  return { hour: ((minutes / 60) % 12) * 30, minute: (minutes % 60) * 6 };
}

/**
 * The back of a floor, behind every member: the day and night pictures, the
 * free queue rings, the sky and sun shafts in the windows, the picture of the
 * floor before a floor change sliding away, the weather, the lift and the
 * wall clock.
 */
export function FloorScenery({ floor, stage, scale, daylight, weather, weatherGrant, slideFrom, reduced, usedZones, elevator, now }: {
  floor: OfficeFloor;
  stage: Size;
  scale: number;
  daylight: Daylight;
  weather: WeatherKind;
  /** Weather particles granted to this floor. */
  weatherGrant: number;
  slideFrom: OfficeFloor | null;
  reduced: boolean;
  /** The seat zones members sit in. */
  usedZones: ReadonlySet<string>;
  elevator: ReturnType<OfficeBuilding["elevator"]> | null;
  now: number;
}) {
  const night = daylight.nightMix >= 0.5;
  const bg = floorPicture(floor, false);
  const bgNight = floorPicture(floor, true);
  // Quiet views keep one still particle per pane so the weather still shows.
  const weatherDrops = weather === "clear" ? [] : weatherParticles(weatherGrant > 0 ? weatherGrant : WINDOW_PANES.length, WINDOW_PANES.length, weather === "snow" ? "snow" : "rain");
  const panes = floor === 0 ? [] : paneSegments(WINDOW_PANES, PANE_TOP, PANE_HEIGHT, FLOOR_OBSTACLES[floor]);
  const shafts = floor === 0 ? { shafts: [], opacity: 0 } : sunShafts(WINDOW_PANES, daylight.sun);
  const clock = officeClockHands(now);
  return (
    <>
      {/* The still scenery is one layer of its own: painted once, not again whenever a member moves over it. */}
      <div className="dot-office-scenery" style={{ position: "absolute", inset: 0, willChange: "transform" }}>
      {/* eslint-disable-next-line @next/next/no-img-element */}
      {daylight.nightMix < 1 && <img src={bg} alt="" width={stage.w} height={stage.h} style={{ position: "absolute", inset: 0, width: "100%", height: "100%" }} draggable={false} />}
      {/* eslint-disable-next-line @next/next/no-img-element */}
      {daylight.nightMix > 0 && <img src={bgNight} alt="" width={stage.w} height={stage.h} style={{ position: "absolute", inset: 0, width: "100%", height: "100%", opacity: daylight.nightMix }} draggable={false} />}
      {floor === 2 && floorZones(2, night).filter((z) => z.name.startsWith("queue") && !usedZones.has(z.name)).map((z) => (
        // eslint-disable-next-line @next/next/no-img-element
        <img key={z.name} className="dot-ring-patch" alt="" src={`/dots/office/ring-${night ? "night" : "day"}-${z.name.slice(5)}.webp`}
          style={{ position: "absolute", left: (z.x - 44) * scale, top: (z.y - 28) * scale, width: 88 * scale, height: 56 * scale }} draggable={false} />
      ))}
      {floor !== 0 && (
        <div className="dot-sky" aria-hidden="true">
          <div style={{ position: "absolute", inset: 0, background: daylight.interior.tint, opacity: Math.round(daylight.interior.alpha * 500) / 500, mixBlendMode: "multiply" }} />
          {panes.map((pane) => (
            <div key={pane.x0} className="dot-pane" style={{ position: "absolute", left: pane.x0 * scale, top: PANE_TOP * scale, width: (pane.x1 - pane.x0) * scale, height: (pane.bottom - PANE_TOP) * scale,
              background: `linear-gradient(${daylight.sky.top}, ${daylight.sky.bottom} 70%) top / 100% ${PANE_HEIGHT * scale}px no-repeat`, opacity: 0.85 }} />
          ))}
          {shafts.shafts.length > 0 && (
            <svg className="dot-sun-shafts" viewBox={`0 0 ${OFFICE_W} ${OFFICE_H}`} preserveAspectRatio="none" style={{ position: "absolute", inset: 0, width: "100%", height: "100%", opacity: Math.round(shafts.opacity * 500) / 500, pointerEvents: "none" }}>
              <defs>
                <linearGradient id={`shaft-${floor}`} x1="0" y1="0" x2="0" y2="1">
                  <stop offset="0" stopColor={daylight.sky.glow} stopOpacity="0.9" />
                  <stop offset="1" stopColor={daylight.sky.glow} stopOpacity="0" />
                </linearGradient>
              </defs>
              {shafts.shafts.map((shaft, i) => <polygon key={i} points={shaftPolygon(shaft.points)} fill={`url(#shaft-${floor})`} />)}
            </svg>
          )}
        </div>
      )}
      </div>
      {slideFrom !== null && slideFrom !== floor && !reduced && (
        // eslint-disable-next-line @next/next/no-img-element
        <img className={`dot-floor-slide ${floorSlide(slideFrom, floor, reduced) ?? "up"}`} alt="" aria-hidden="true" draggable={false}
          src={floorPicture(slideFrom, night)} style={{ width: "100%", height: "100%" }} />
      )}
      {floor !== 0 && weather !== "clear" && WINDOW_PANES.map(([x0, x1], pane) => (
        <div key={`weather-${x0}`} className="dot-weather" aria-hidden="true" style={{ position: "absolute", left: x0 * scale, top: PANE_TOP * scale, width: (x1 - x0) * scale, height: PANE_HEIGHT * scale, overflow: "hidden",
          clipPath: paneClip([x0, x1], panes, PANE_TOP, scale) }}>
          {weatherDrops.filter((d) => d.pane === pane).map((d, i) => (
            <span key={i} className={`dot-weather-drop dot-weather-${weather}`} style={{ left: `${d.left}%`, ["--delay" as string]: `${d.delay}s`, ["--dur" as string]: `${d.duration}s` }} />
          ))}
        </div>
      ))}
      {elevator && (
        <div className="dot-elevator" aria-hidden="true" style={{ position: "absolute", left: 757 * scale, top: 732 * scale, width: 150 * scale, height: 120 * scale, zIndex: DOOR_LAYER }}>
          <span className="dot-elevator-display" style={{ position: "absolute", top: -18 * scale, left: 0, right: 0, textAlign: "center", fontSize: 12 * Math.max(scale, 0.6), color: "#ffd98a" }}>
            {elevator.direction === "up" ? "▲" : elevator.direction === "down" ? "▼" : "·"} {elevator.display}
          </span>
          <span style={{ position: "absolute", left: 0, top: 0, bottom: 0, width: "50%", background: "#9aa3b0", transform: `translateX(${-43 * elevator.open * scale}px)` }} />
          <span style={{ position: "absolute", right: 0, top: 0, bottom: 0, width: "50%", background: "#9aa3b0", transform: `translateX(${43 * elevator.open * scale}px)` }} />
        </div>
      )}
      {floor !== 0 && (
        <svg className="dot-wall-clock" aria-hidden="true" viewBox="-20 -20 40 40" style={{ position: "absolute", left: (1255 - 20) * scale, top: (86 - 20) * scale, width: 40 * scale, height: 40 * scale }}>
          <circle r="19" fill="#fff" stroke="#555" strokeWidth="2" />
          <line x2="0" y2="-10" stroke="#333" strokeWidth="2.5" transform={`rotate(${clock.hour})`} />
          <line x2="0" y2="-15" stroke="#333" strokeWidth="1.5" transform={`rotate(${clock.minute})`} />
        </svg>
      )}
    </>
  );
}
