/**
 * The cursor's blink, stepped by a timer instead of a running animation.
 *
 * xterm's DOM renderer blinks the focused view's cursor with an infinite CSS
 * animation. WebKit keeps a running animation ticking at the display's frame
 * rate, so one focused terminal at rest kept the web process and the host's
 * compositor busy all day. xtermLayers.css holds that animation paused (at
 * its "on" frame, or at its "off" frame while the host carries
 * `BLINK_OFF_CLASS`), and this flips the class twice a second: two small
 * repaints a second instead of sixty, with xterm's own colours and cursor
 * styles. As with xterm's animation, the cursor shows solid again whenever
 * it moves or a key is typed, and nothing blinks without focus. As text
 * cursors on this desktop do (its default gtk-cursor-blink-timeout), the
 * blink stops, cursor shown, once neither happened for 10 s: a terminal left
 * at rest no longer repaints twice a second all day.
 */
export const BLINK_OFF_CLASS = "zk-cursor-off";
export const BLINK_HALF_PERIOD_MS = 500;
export const BLINK_TIMEOUT_MS = 10_000;

/** The parts of the view the blink listens to. */
export interface BlinkingView {
  onCursorMove(listener: () => void): { dispose(): void };
  onData(listener: (data: string) => void): { dispose(): void };
}

/** Starts stepping the blink of the view in `host`; gives the function that stops it. */
export function attachCursorBlink(host: HTMLElement, view: BlinkingView): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  // Focused and visible: a move or a key starts the blink again, even after
  // the timeout stopped it.
  let active = false;

  const halt = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    host.classList.remove(BLINK_OFF_CLASS);
  };
  const stop = () => {
    active = false;
    halt();
  };
  const focused = () => host.contains(document.activeElement) && document.visibilityState !== "hidden";
  // Starts a new period with the cursor shown, while the view has focus.
  const restart = () => {
    stop();
    if (!focused()) return;
    active = true;
    let steps = 0;
    timer = setInterval(() => {
      steps += 1;
      // Blinking may be off (the preference, or the program in the tab).
      if (!host.querySelector(".xterm-cursor-blink")) {
        host.classList.remove(BLINK_OFF_CLASS);
        return;
      }
      if (steps * BLINK_HALF_PERIOD_MS > BLINK_TIMEOUT_MS) {
        halt();
        return;
      }
      host.classList.toggle(BLINK_OFF_CLASS);
    }, BLINK_HALF_PERIOD_MS);
  };
  // Focus moving between elements inside the host is not a loss of focus.
  const blurred = (event: FocusEvent) => {
    if (!(event.relatedTarget instanceof Node && host.contains(event.relatedTarget))) stop();
  };

  host.addEventListener("focusin", restart);
  host.addEventListener("focusout", blurred);
  document.addEventListener("visibilitychange", restart);
  const moved = view.onCursorMove(() => {
    if (active) restart();
  });
  const typed = view.onData(() => {
    if (active) restart();
  });
  restart();
  return () => {
    host.removeEventListener("focusin", restart);
    host.removeEventListener("focusout", blurred);
    document.removeEventListener("visibilitychange", restart);
    moved.dispose();
    typed.dispose();
    stop();
  };
}
