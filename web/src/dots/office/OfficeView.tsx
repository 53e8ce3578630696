"use client";

import { useEffect, useMemo, useReducer, useRef, useState, type CSSProperties } from "react";
import { useI18n } from "@/i18n/useI18n";
import { cycleLightMode, readLightMode, type LightMode } from "../daylight";
import { OfficeBuilding, type MemberInput } from "./building/building";
import { memberKind } from "./building/hash";
import { floorZones, isWalkable, OFFICE_H, OFFICE_W, type OfficeFloor } from "./building/layout";
import type { OfficeMember } from "../officeMember";
import { assignSeats } from "./building/seating";
import type { SpeechLang } from "./speech/speech";
import { useDaylight } from "./useDaylight";
import { useOfficeWeather } from "./weather";
import type { ViewMode } from "./camera";
import { readFloor, readViewMode, storeFloor, storeViewMode, useOnScreen, usePageVisible, useReducedMotion } from "./env";
import { LEGEND_ORDER, STATE_COLORS } from "./MemberFigure";
import { OfficeFloorView, type FloorShared } from "./OfficeFloorView";
import { HOST_DEFAULT, isStacked, launchesFireworks, STACK_GAP, STACK_ORDER, stackedFloorSize, type Size } from "./stage";
import { daylightVars, firefighterPoint, firePlace, SLIDE_MS } from "./effects";
import { StayTracker } from "./status";
import { useOfficeLoop } from "./useOfficeLoop";
import "./office.css";

/** A line the Dots panel's voice queue can say; the office passes previews from its status card. */
export interface OfficeVoiceEvent {
  panelId: string;
  kind: "done" | "ask" | "error" | "preview";
  at: number;
}

export interface OfficeViewProps {
  /** Every Dot of the office: the listed Dots and the router's Dot. */
  members: readonly OfficeMember[];
  /** Opens a member's conversation. */
  onSelect: (id: string) => void;
  /** Opens a member's room (not editing). */
  onRoom?: (id: string) => void;
  /** The member whose voice is playing, if any. */
  speaking: string | null;
  /** The voice queue's `speak`. */
  onVoice: (event: OfficeVoiceEvent) => void;
  /** The desk each member last sat at (member id → zone id), kept by the panel between draws. */
  desks: Map<string, string>;
  /** The clock (tests pin it); the page's clock otherwise. */
  now?: () => number;
  /** Called after every render of the view (the frame benchmark counts them). */
  onRendered?: () => void;
}

const PULSE_MS = 1_800;
const ALERT_MS = 5_000;
const DONE_BADGE_MS = 10_000;

/** Floor alerts: a floor whose member just turned "ask" or "error" while another floor is shown. */
export class FloorAlerts {
  private seen: Map<string, string> | null = null;
  private readonly until = new Map<OfficeFloor, number>();

  update(placed: readonly { id: string; floor: OfficeFloor; state: string }[], shown: OfficeFloor | null, now: number): void {
    const next = new Map(placed.map((p) => [p.id, `${p.floor}:${p.state}`]));
    if (this.seen) {
      for (const p of placed) {
        const key = `${p.floor}:${p.state}`;
        if (this.seen.get(p.id) === key || (p.state !== "ask" && p.state !== "error")) continue;
        if (shown !== null && p.floor === shown) continue;
        this.until.set(p.floor, now + ALERT_MS);
      }
    }
    this.seen = next;
  }

  active(floor: OfficeFloor, now: number): boolean {
    return (this.until.get(floor) ?? 0) > now;
  }
}

/** The office scene of the Dots panel. */
export function OfficeView({ members, onSelect, onRoom, speaking, onVoice, desks, now: clockFn, onRendered }: OfficeViewProps) {
  const clock = useMemo(() => clockFn ?? Date.now, [clockFn]);
  const { t, tf, lang } = useI18n();
  const rootRef = useRef<HTMLDivElement | null>(null);
  const hostRef = useRef<HTMLDivElement | null>(null);
  const reduced = useReducedMotion();
  const visible = usePageVisible();
  const onScreen = useOnScreen(rootRef);
  const awake = visible && onScreen;
  const quiet = reduced || !awake;

  const now = clock();

  const [host, setHost] = useState<Size>(HOST_DEFAULT);
  useEffect(() => {
    const el = hostRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const box = el.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) setHost((old) => (old.w === Math.round(box.width) && old.h === Math.round(box.height) ? old : { w: Math.round(box.width), h: Math.round(box.height) }));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const stackedRef = useRef(false);
  const stacked = isStacked(host, stackedRef.current);
  stackedRef.current = stacked;

  const [light, setLight] = useState<LightMode>(() => readLightMode());
  const weather = useOfficeWeather();
  const day = useDaylight(light, weather.kind, awake, reduced, clock);
  const night = day.daylight.nightMix >= 0.5;
  const [view, setView] = useState<ViewMode>(() => readViewMode());
  const [floor, setFloor] = useState<OfficeFloor>(() => readFloor());
  const [flash, setFlash] = useState<OfficeFloor | null>(null);
  useEffect(() => {
    if (flash === null) return;
    const timer = setTimeout(() => setFlash(null), 1_200);
    return () => clearTimeout(timer);
  }, [flash]);
  // The floor shown before a change, while its picture slides away.
  const [slide, setSlide] = useState<OfficeFloor | null>(null);
  useEffect(() => {
    if (slide === null) return;
    const timer = setTimeout(() => setSlide(null), SLIDE_MS);
    return () => clearTimeout(timer);
  }, [slide]);
  const [legend, setLegend] = useState(false);
  const [departedOpen, setDepartedOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [, render] = useReducer((n: number) => n + 1, 0);

  const building = useRef<OfficeBuilding | null>(null);
  building.current ??= new OfficeBuilding();
  const stay = useRef(new StayTracker()).current;
  const alerts = useRef(new FloorAlerts()).current;
  const idleSince = useRef(new Map<string, number>());
  const doneAt = useRef(new Map<string, number>());
  const lastStates = useRef(new Map<string, string>());
  const pulses = useRef(new Map<string, number>());
  const fireworks = useRef(new Map<string, number>());
  const extinguished = useRef(new Set<string>());
  const inputsRef = useRef<MemberInput[]>([]);
  const b = building.current;

  // Seats and the building, once per render.
  const seats = assignSeats(members, night, desks);
  const viewClock = useRef<{ shown: string; at: (at: number) => string }>({ shown: "", at: () => "" });
  if (!menuOpen) b.update(seats, quiet, members, now);
  const byId = useMemo(() => new Map(members.map((m) => [m.id, m])), [members]);
  const seatOf = new Map(seats.map((s) => [s.id, s]));

  // Changes since the last render: celebrations, fires, idle times, done badges.
  for (const m of members) {
    const before = lastStates.current.get(m.id);
    if (before !== undefined && before !== m.state) {
      if ((before === "work" || before === "ask") && m.state === "done" && awake && visible) {
        pulses.current.set(m.id, now + PULSE_MS);
        if (!reduced && launchesFireworks(memberKind("work", m.tool, now), [m.doing?.label, m.doing?.text, m.tool?.name])) fireworks.current.set(m.id, now + PULSE_MS);
      }
      if (m.state === "error" && awake && visible && !reduced) {
        const seat = seatOf.get(m.id);
        if (seat && seat.floor !== 0) {
          const zones = floorZones(seat.floor, night);
          const zone = zones.find((z) => z.name === desks.get(m.id)) ?? zones.find((z) => z.name === seat.zone);
          if (zone) {
            const fire = firePlace(zone, seat.floor);
            const others = b.visible(seat.floor).filter((s) => s.id !== m.id).map((s) => ({ x: s.x * OFFICE_W, y: s.y * OFFICE_H }));
            const stand = firefighterPoint(zone, others, (p) => isWalkable(seat.floor, p));
            b.respondToFire(m.id, seat.floor as 1 | 2 | 3, { x: fire.x, y: fire.y }, stand, now, inputsRef.current);
          }
        }
      }
      if (before === "error") b.cancelFire(m.id);
      if (m.state === "done") doneAt.current.set(m.id, now);
    }
    if (m.state === "rest" || m.state === "done") {
      if (!idleSince.current.has(m.id)) idleSince.current.set(m.id, m.activeAt && m.activeAt <= now ? m.activeAt : now);
    } else idleSince.current.delete(m.id);
    lastStates.current.set(m.id, m.state);
  }
  for (const f of [1, 2, 3] as const) for (const id of b.floor(f).takeExtinguished()) extinguished.current.add(id);
  for (const id of [...extinguished.current]) if (byId.get(id)?.state !== "error") extinguished.current.delete(id);
  if (!awake || !visible) {
    pulses.current.clear();
    fireworks.current.clear();
  }
  for (const [id, until] of [...pulses.current]) if (until <= now) pulses.current.delete(id);
  for (const [id, until] of [...fireworks.current]) if (until <= now) fireworks.current.delete(id);
  alerts.update(seats.map((s) => ({ id: s.id, floor: s.floor, state: byId.get(s.id)?.state ?? "rest" })), stacked ? null : floor, now);

  // The frame loop and the view clock.
  const inputsAt = (at: number): MemberInput[] => members.map((m) => ({
    id: m.id, state: m.state, kind: memberKind(m.state, m.tool, at), profile: m.profile, spots: m.profile?.spots,
    restMs: idleSince.current.has(m.id) ? Math.max(0, at - idleSince.current.get(m.id)!) : 0,
  }));
  inputsRef.current = inputsAt(now);
  const { registerFrame, registerClock, wake } = useOfficeLoop({
    building: b, reduced, awake, clock, day, menuOpen, shown: stacked ? STACK_ORDER : [floor], inputsAt, render,
    restUpdate: (at) => b.update(seats, true, members, at), viewClock,
  });

  useEffect(() => {
    onRendered?.();
  });
  const texts = useMemo(() => ({ t, tf }), [t, tf]);
  const speechLang: SpeechLang = lang === "en" || lang === "ja" ? lang : "ko";
  const shared: FloorShared = {
    building: b, members: byId, daylight: day.daylight, weather: weather.kind, now, clock, quiet, reduced, awake, lang: speechLang, texts, stay, speaking, wake, registerClock,
    jumps: new Set(pulses.current.keys()), fireworks: new Set(fireworks.current.keys()), fires: new Set(members.filter((m) => m.state === "error").map((m) => m.id)),
    desks, extinguished: extinguished.current, slideFrom: slide, menuOpen, setMenuOpen, registerFrame, onSelect, onRoom, onVoice,
  };

  const countOn = (f: OfficeFloor) => b.visible(f).length;
  const chooseFloor = (f: OfficeFloor) => {
    if (!stacked && f !== floor && !reduced) setSlide(floor);
    setFloor(f);
    storeFloor(f);
    if (stacked) setFlash(f);
  };
  const floorBadges = (f: OfficeFloor, at = now): string[] => {
    const here = b.visible(f).map((s) => byId.get(s.id)).filter((m): m is OfficeMember => !!m);
    const badges: string[] = [];
    if (alerts.active(f, at)) badges.push("new");
    if (here.some((m) => m.state === "ask")) badges.push("ask");
    if (here.some((m) => m.state === "error")) badges.push("error");
    if (here.some((m) => m.state === "done" && at - (doneAt.current.get(m.id) ?? -Infinity) < DONE_BADGE_MS)) badges.push("done");
    return badges;
  };
  const departed = b.departed().map((id) => byId.get(id)).filter((m): m is OfficeMember => !!m);
  const lunchRunsAt = (at: number) => {
    const until = b.floor(1).touch.lunchUntil();
    return until !== null && until > at;
  };
  const lunchRuns = lunchRunsAt(now);
  // What this view shows of the clock: it is drawn again when this changes, not on every tick.
  const timeShown = (at: number): string => JSON.stringify([
    STACK_ORDER.map((f) => floorBadges(f, at)),
    [...pulses.current].filter(([, until]) => until > at).map(([id]) => id),
    [...fireworks.current].filter(([, until]) => until > at).map(([id]) => id),
    lunchRunsAt(at),
    departedOpen ? departed.map((m) => Math.floor((at - (b.departedSince(m.id) ?? at)) / 60_000)) : null,
  ]);
  viewClock.current = { shown: timeShown(now), at: timeShown };
  const light_icon = light === "auto" ? "◷" : light === "day" ? "☀" : "☾";

  const d = day.daylight;
  const rootStyle = {
    position: "relative", display: "flex", flexDirection: "column", width: "100%", height: "100%", minHeight: 0,
    ...daylightVars(d),
  } as CSSProperties;
  const classes = ["dot-office", awake ? "" : "paused", reduced ? "reduced" : "", night ? "is-night" : "is-day"].filter(Boolean).join(" ");
  const floorSize = stackedFloorSize(host);
  const single = { w: host.w, h: Math.max(200, host.h - 36) };

  return (
    <div ref={rootRef} className={classes} data-view={view} data-floor={floor} data-layout={stacked ? "stack" : "single"}
      data-timelapse={day.running ? "running" : day.blending ? "blending" : undefined} style={rootStyle}>
      <div className="dot-office-toolbar" style={{ display: "flex", gap: 6, alignItems: "center", minHeight: 36, flexWrap: "wrap" }}>
        {!stacked && (
          <div role="group" aria-label={t("pg_floor_switch")} className="dot-floor-buttons" style={{ display: "flex", gap: 4 }}>
            {STACK_ORDER.map((f) => {
              const badges = floorBadges(f);
              return (
                <button key={f} type="button" className={`dot-floor-button${badges.includes("new") ? " alert" : ""}`} aria-pressed={floor === f}
                  aria-label={tf(`pg_floor_${f}`, { n: countOn(f) })} data-floor-button={f} onClick={() => chooseFloor(f)}>
                  <b>{f === 0 ? t("pg_floor_name_0") : `${f}F`}</b> <small>{f === 0 ? "" : t(`pg_floor_name_${f}`)}</small> <span>{countOn(f)}</span>
                  {badges.map((badge) => <span key={badge} className={`dot-floor-badge dot-floor-badge-${badge}`} data-badge={badge}>{badge === "new" ? "new" : ""}</span>)}
                </button>
              );
            })}
          </div>
        )}
        {!stacked && (
          <div role="group" aria-label={t("pg_office_view")} className="dot-view-buttons" style={{ display: "flex", gap: 4 }}>
            {(["look", "all", "busy"] as const).map((mode) => (
              <button key={mode} type="button" aria-pressed={view === mode} data-view-button={mode} onClick={() => {
                setView(mode);
                storeViewMode(mode);
              }}>{t(`pg_view_${mode}`)}</button>
            ))}
          </div>
        )}
        {(stacked || floor === 1) && (
          <button type="button" className="dot-lunch" aria-pressed={lunchRuns} aria-label={lunchRuns ? t("pg_touch_lunch_end") : t("pg_touch_lunch")} onClick={() => {
            if (!awake || !visible) return;
            b.floor(1).touch.toggleLunch(clock());
            render();
          }}>{t("pg_touch_lunch")}</button>
        )}
        {departed.length > 0 && (
          <span style={{ position: "relative" }}>
            <button type="button" className="dot-departed" aria-label={tf("pg_departed_count", { n: departed.length })} title={t("pg_departed_hint")}
              aria-expanded={departedOpen} onClick={() => setDepartedOpen((o) => !o)}>{departed.length} {t("pg_departed")}</button>
            {departedOpen && (
              <div className="dot-departed-list" role="list" style={{ position: "absolute", top: 30, left: 0, zIndex: 9500, background: "#fff", color: "#222", padding: 8, borderRadius: 8, minWidth: 220 }}>
                <p style={{ margin: "0 0 6px", fontSize: 12 }}>{t("pg_departed_hint")}</p>
                {departed.map((m) => {
                  const since = b.departedSince(m.id) ?? now;
                  const mins = Math.floor((now - since) / 60_000);
                  const ago = mins < 1 ? t("pg_departed_now") : mins < 60 ? tf("pg_departed_min", { n: mins }) : tf("pg_departed_hour", { n: Math.floor(mins / 60) });
                  return (
                    <button key={m.id} type="button" role="listitem" data-departed={m.id} style={{ display: "block", width: "100%", textAlign: "left" }} onClick={() => {
                      setDepartedOpen(false);
                      onSelect(m.id);
                    }}>
                      <span style={{ color: m.identity.color }}>●</span> {m.identity.name} · {m.title} · {ago}
                    </button>
                  );
                })}
              </div>
            )}
          </span>
        )}
        <span style={{ position: "relative" }}>
          <button type="button" className="dot-legend-button" aria-expanded={legend} onClick={() => setLegend((o) => !o)}>{legend ? t("pg_legend_hide") : t("pg_legend")}</button>
          {legend && (
            <ul className="dot-legend" style={{ position: "absolute", top: 30, left: 0, zIndex: 9500, background: "#fff", color: "#222", padding: 8, borderRadius: 8, listStyle: "none", margin: 0, minWidth: 160 }}>
              {LEGEND_ORDER.map((s) => <li key={s} data-legend={s}><span style={{ color: STATE_COLORS[s] }}>●</span> {t(`pg_${s}`)}</li>)}
            </ul>
          )}
        </span>
        <button type="button" className="dot-light" data-light={light} onClick={() => setLight(cycleLightMode(light))}><span aria-hidden="true">{light_icon}</span> {t(`pg_light_${light}`)}</button>
        {!reduced && (
          <button type="button" className="dot-timelapse" aria-pressed={day.running} onClick={() => (day.running ? day.stop() : day.start())}>
            {day.running ? tf("pg_timelapse_preview", { time: day.previewTime }) : t("pg_timelapse")}
          </button>
        )}
      </div>
      <div ref={hostRef} className="dot-office-host" style={{ position: "relative", flex: 1, minHeight: 0, overflow: "auto" }}>
        {members.length === 0 ? (
          <p className="dot-office-empty">{t("pg_empty")}</p>
        ) : stacked ? (
          <div style={{ display: "flex", flexDirection: "column", gap: STACK_GAP }}>
            {STACK_ORDER.map((f) => (
              <div key={f} style={{ position: "relative" }}>
                <button type="button" className="dot-floor-tag" onClick={() => chooseFloor(f)} aria-label={tf(`pg_floor_${f}`, { n: countOn(f) })}
                  style={{ position: "absolute", left: 4, top: 4, zIndex: 9600 }}>{f === 0 ? t("pg_floor_name_0") : `${f}F`}</button>
                <OfficeFloorView floor={f} stacked mode="all" viewport={floorSize} flash={flash === f} floorsShown={4} shared={shared} />
              </div>
            ))}
          </div>
        ) : (
          <OfficeFloorView key={floor} floor={floor} stacked={false} mode={view} viewport={single} flash={false} floorsShown={1} shared={shared} />
        )}
      </div>
    </div>
  );
}

export default OfficeView;
