import { useCallback, useEffect, useRef, useState } from "react";
import { blendValues, officeClock, officeDaylight, officeTime, smooth, type Daylight, type LightMode, type WeatherKind } from "../daylight";

/*
 * The office's light over time: the live light of the clock (refreshed every
 * minute while the view is awake), a 24-second time-lapse of a whole day, and
 * a one-second blend back to the live light when the time-lapse ends.
 */

const DAY_MS = 86_400_000;
const LAPSE_MS = 24_000;
const BLEND_MS = 1_000;
const MAX_GAP_MS = 120;
const REPAINT_MS = 40;

export class DaylightTimeline {
  running = false;
  blending = false;
  private base = 0;
  private elapsed = 0;
  private blendElapsed = 0;
  private blendFrom: Daylight | null = null;
  private lastFrame: number | null = null;
  private lastPaint = -Infinity;
  private preview = 0;

  constructor(
    private readonly now: () => number,
    public mode: LightMode,
    public weather: WeatherKind,
  ) {}

  live(): Daylight {
    return officeDaylight(this.now(), this.mode, this.weather);
  }

  /** The moment the time-lapse shows (the live moment otherwise). */
  previewMoment(): number {
    return this.running ? this.preview : this.now();
  }

  daylight(): Daylight {
    if (this.running) return officeDaylight(this.preview, "auto", this.weather);
    if (this.blending && this.blendFrom) return blendValues(this.blendFrom, this.live(), smooth(0, 1, this.blendElapsed / BLEND_MS));
    return this.live();
  }

  /** Starts a time-lapse; refused while the view sleeps or under reduced motion. */
  start(awake: boolean, reduced: boolean): boolean {
    if (!awake || reduced) return false;
    const now = this.now();
    const midnight = officeClock(now).midnight;
    this.base = this.mode === "auto" ? now : midnight + (this.mode === "day" ? 750 : 30) * 60_000;
    this.preview = this.base;
    this.running = true;
    this.blending = false;
    this.elapsed = 0;
    this.lastFrame = null;
    this.lastPaint = -Infinity;
    return true;
  }

  /** Ends a time-lapse, blending back to the live light unless motion is reduced. */
  stop(reduced = false): void {
    if (!this.running) return;
    const shown = this.daylight();
    this.running = false;
    if (reduced) return;
    this.blendFrom = shown;
    this.blending = true;
    this.blendElapsed = 0;
  }

  /** One animation frame; true when the light should be painted again. */
  tick(frameTime: number): boolean {
    const gap = this.lastFrame === null ? 0 : Math.min(MAX_GAP_MS, Math.max(0, frameTime - this.lastFrame));
    this.lastFrame = frameTime;
    if (!this.running && !this.blending) return false;
    if (this.running) {
      this.elapsed += gap;
      if (this.elapsed >= LAPSE_MS) {
        this.preview = this.base + DAY_MS;
        this.stop();
        return true;
      }
    } else {
      this.blendElapsed += gap;
      if (this.blendElapsed >= BLEND_MS) {
        this.blending = false;
        this.blendFrom = null;
        return true;
      }
    }
    if (frameTime - this.lastPaint < REPAINT_MS) return false;
    this.lastPaint = frameTime;
    if (this.running) this.preview = this.base + DAY_MS * smooth(0, 1, this.elapsed / LAPSE_MS);
    return true;
  }

  /** After a change of awake or reduced: the frame clocks start again; reduced motion ends everything. */
  reset(reduced: boolean): void {
    this.lastFrame = null;
    this.lastPaint = -Infinity;
    if (reduced) {
      this.running = false;
      this.blending = false;
      this.blendFrom = null;
    }
  }
}

export interface DaylightView {
  daylight: Daylight;
  blending: boolean;
  running: boolean;
  time: string;
  previewTime: string;
  date: { year: number; month: number; day: number };
  start(): void;
  stop(): void;
  /** One animation frame; answers whether the light still changes from frame to frame (a time-lapse or its blend). */
  tick(frameTime: number): boolean;
}

export function useDaylight(mode: LightMode, weather: WeatherKind, awake: boolean, reduced: boolean, now: () => number = Date.now): DaylightView {
  const timeline = useRef<DaylightTimeline | null>(null);
  if (timeline.current === null) timeline.current = new DaylightTimeline(now, mode, weather);
  const line = timeline.current;
  line.mode = mode;
  line.weather = weather;
  const [, repaint] = useState(0);
  const bump = useCallback(() => repaint((n) => n + 1), []);

  useEffect(() => {
    line.reset(reduced);
    bump();
    if (!awake) return;
    const timer = window.setInterval(bump, 60_000);
    return () => window.clearInterval(timer);
  }, [awake, reduced, line, bump]);

  const moment = line.previewMoment();
  const clock = officeClock(moment);
  return {
    daylight: line.daylight(),
    blending: line.blending,
    running: line.running,
    time: officeTime(now()),
    previewTime: officeTime(moment),
    date: { year: clock.year, month: clock.month, day: clock.day },
    start: () => {
      if (line.start(awake, reduced)) bump();
    },
    stop: () => {
      line.stop(reduced);
      bump();
    },
    tick: (frameTime: number) => {
      if (line.tick(frameTime)) bump();
      return line.running || line.blending;
    },
  };
}
