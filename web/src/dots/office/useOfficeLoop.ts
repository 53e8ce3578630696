import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { OfficeBuilding, MemberInput } from "./building/building";
import type { OfficeFloor } from "./building/layout";
import { catchUpSteps, FrameLoop, motionOf, type Motion } from "./frameLoop";
import type { DaylightView } from "./useDaylight";

export interface OfficeLoopInput {
  building: OfficeBuilding;
  reduced: boolean;
  awake: boolean;
  clock: () => number;
  day: DaylightView;
  menuOpen: boolean;
  /** The floors on screen. */
  shown: readonly OfficeFloor[];
  /** The engine inputs at a moment (tool kinds and idle times move with the clock). */
  inputsAt: (at: number) => MemberInput[];
  /** Draws the whole view again. */
  render: () => void;
  /** Under reduced motion, where no frames run: the building's own update at a moment. */
  restUpdate: (at: number) => void;
  /** What the view shows of the time at its last render, and the same at another moment (set while rendering). */
  viewClock: RefObject<{ shown: string; at: (at: number) => string }>;
}

export interface OfficeLoop {
  registerFrame: (key: string, update: ((frameMs: number) => boolean) | null) => void;
  registerClock: (key: string, check: (() => void) | null) => void;
  wake: () => void;
}

/**
 * The office's frame loop (awake and not under reduced motion) and its view
 * clock. Every render wakes the loop once; it keeps asking for frames only
 * while something moves. The clock ticks every second (3 s under reduced
 * motion) and draws again only the parts whose shown time changed.
 */
export function useOfficeLoop(input: OfficeLoopInput): OfficeLoop {
  const { building: b, reduced, awake, clock, render } = input;
  const latest = useRef(input);
  latest.current = input;
  const updaters = useRef(new Map<string, (frameMs: number) => boolean>());
  const registerFrame = useCallback((key: string, update: ((frameMs: number) => boolean) | null) => {
    if (update) updaters.current.set(key, update);
    else updaters.current.delete(key);
  }, []);
  const clocks = useRef(new Map<string, () => void>());
  const registerClock = useCallback((key: string, check: (() => void) | null) => {
    if (check) clocks.current.set(key, check);
    else clocks.current.delete(key);
  }, []);
  const wakeRef = useRef<() => void>(() => {});
  const wake = useCallback(() => wakeRef.current(), []);

  useEffect(() => {
    if (reduced) {
      b.reset();
      return;
    }
    if (!awake) {
      b.cancelSocial();
      return;
    }
    // While only floors out of sight move, the loop steps them on a slow
    // timer: those steps are made up of engine-sized ones so that their
    // walkers keep their pace. At rest and at frame rate one step will do.
    let lastStep: number | null = null;
    let lastMotion: Motion = "none";
    const loop = new FrameLoop({
      tick: (frameMs) => latest.current.day.tick(frameMs),
      step: () => {
        if (latest.current.menuOpen) return;
        const at = clock();
        const moments = lastMotion === "hidden" ? catchUpSteps(lastStep, at) : [at];
        for (const moment of moments) b.step(moment, latest.current.inputsAt(moment));
        lastStep = at;
      },
      draw: (frameMs) => {
        let busy = false;
        for (const update of updaters.current.values()) if (update(frameMs)) busy = true;
        return busy;
      },
      changed: () => {
        if (!b.changed()) return false;
        const drawn = b.changedOn(latest.current.shown);
        b.ack();
        if (drawn) render();
        return drawn;
      },
      motion: () => (lastMotion = latest.current.menuOpen ? "none" : motionOf(b.motion(), latest.current.shown)),
    });
    wakeRef.current = () => loop.wake();
    loop.wake();
    return () => {
      wakeRef.current = () => {};
      loop.stop();
    };
  }, [reduced, awake, b, clock, render]);

  useEffect(() => {
    if (!awake) return;
    const timer = setInterval(() => {
      const at = clock();
      const now = latest.current;
      if (reduced && !now.menuOpen) {
        // No frames run under reduced motion: clocking out and the yard's roster move on here.
        now.restUpdate(at);
        if (b.changed()) {
          b.ack();
          render();
          return;
        }
      }
      const shown = now.viewClock.current;
      if (shown.at(at) !== shown.shown) render();
      for (const check of clocks.current.values()) check();
    }, reduced ? 3_000 : 1_000);
    return () => clearInterval(timer);
  }, [awake, reduced, b, clock, render]);

  // Every render may have started something: the loop looks at least once.
  useEffect(() => {
    wakeRef.current();
  });

  return { registerFrame, registerClock, wake };
}
