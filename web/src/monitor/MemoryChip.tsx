"use client";

import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { ConfirmDialog } from "@/ui/ConfirmDialog";
import { placeInside, usePopover } from "@/ui/popover";
import { useAnswerState } from "@/ui/sameAnswer";
import { createSharedTick } from "@/ui/sharedTick";
import { useDelayedFlag } from "@/ui/useDelayedFlag";
import { createMemoryNotifier, formatMb, memoryLevel, normaliseReport, swapPercent, type MemLevel, type MemoryNotice, type MemoryReport } from "./memory";

export const MEMORY_POLL_MS = 60_000;
const POPOVER_WIDTH = 320;

export interface MemorySource {
  read(): Promise<MemoryReport | null>;
  shutdownSimulators(): Promise<void>;
}

export const memorySource: MemorySource = {
  async read() {
    return normaliseReport(await invokeDesktopStrict("sys_memory"));
  },
  async shutdownSimulators() {
    await invokeDesktopStrict("sys_memory_action", { action: "shutdown-simulators" });
  },
};

/** Shows a desktop notification, asking for permission first when needed. */
export async function showNotice(notice: MemoryNotice): Promise<void> {
  try {
    if (typeof Notification === "undefined") throw new Error("no notifications");
    let permission = Notification.permission;
    if (permission !== "granted") permission = await Notification.requestPermission();
    if (permission === "granted") new Notification(notice.title, { body: notice.body });
  } catch {
    console.warn("[memory] notification failed");
  }
}

const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

/** Where the popover goes: below the chip when it fits, else above, else on the larger side; always inside the window. */
export function placePopover(chip: { top: number; bottom: number; right: number }, height: number, viewport: { width: number; height: number }): CSSProperties {
  return placeInside(chip, { width: POPOVER_WIDTH, height }, viewport);
}

const TONE: Record<MemLevel, string> = { critical: "zk-mon-danger", warn: "zk-mon-warn", ok: "zk-muted", unknown: "zk-muted" };

/** The status bar's memory chip with its popover of the largest applications. */
export function MemoryChip({ source = memorySource, onLevel, notify = showNotice }: { source?: MemorySource; onLevel?: (level: MemLevel) => void; notify?: (notice: MemoryNotice) => unknown }) {
  const { t, tf } = useI18n();
  const [report, setReport] = useAnswerState<MemoryReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const notifier = useRef(createMemoryNotifier());
  const chip = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  const tRef = useRef({ t, tf });
  tRef.current = { t, tf };
  const showBusy = useDelayedFlag(busy, 300);

  const shown = useRef(false);
  const read = useCallback(async () => {
    // The chip shows a read in progress only before its first report.
    if (!shown.current) setBusy(true);
    try {
      const next = await source.read();
      if (!alive.current) return;
      if (!next) {
        setError("empty");
        return;
      }
      shown.current = true;
      setReport(next);
      setError(null);
      const notice = notifier.current(next, tRef.current.t, tRef.current.tf);
      if (notice) void notify(notice);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [source, notify, setReport]);

  // A hidden window has no timer; the period starts afresh when it shows.
  useEffect(() => {
    alive.current = true;
    if (!hidden()) void read();
    const leave = createSharedTick(MEMORY_POLL_MS, false).join(() => void read());
    return () => {
      alive.current = false;
      leave();
    };
  }, [read]);

  const level = memoryLevel(report);
  const onLevelRef = useRef(onLevel);
  onLevelRef.current = onLevel;
  useEffect(() => {
    onLevelRef.current?.(level);
  }, [level]);

  const closePopover = useCallback(() => setOpen(false), []);
  const place = usePopover(open, closePopover, chip, pop, { width: POPOVER_WIDTH, holdOpen: confirming, deps: [report] });

  if (!report) {
    if (error !== null && !busy)
      return (
        <button type="button" className="zk-mon-memchip zk-mon-danger" data-testid="memory-chip" title={`${t("mem_unreadable")} — ${error}`} onClick={() => void read()}>
          {t("mem_unreadable")}
        </button>
      );
    if (showBusy)
      return (
        <button type="button" className="zk-mon-memchip zk-muted" data-testid="memory-chip" disabled>
          {t("mem_label")} —
        </button>
      );
    return null;
  }

  const swap = swapPercent(report);
  const free = report.freePercent;
  const detail = (level === "warn" || level === "critical") && swap !== null ? tf("mem_swap", { n: swap }) : free !== null ? tf("mem_free", { n: free }) : "—";
  const tip = [t("mem_tip"), ...(error !== null ? [t("mem_stale"), error] : [])].join("\n");
  const total = report.totalMb;
  const meterTone = level === "critical" ? "danger" : level === "warn" ? "warn" : "normal";

  return (
    <>
      <button
        ref={chip}
        type="button"
        className={`zk-mon-memchip ${TONE[level]}`}
        data-testid="memory-chip"
        data-level={level}
        title={tip}
        aria-expanded={open}
        onClick={() => {
          setOpen((o) => !o);
          void read();
        }}
      >
        {t("mem_label")} {t(`mem_level_${level}`)} · {detail}
      </button>
      {/* On the page's top layer: the status bar's own stacking would leave the popover under the daemon's corner. */}
      {open ? createPortal(
        <div ref={pop} className="zk-mon-popover zk-mem-popover" role="dialog" aria-label={t("mem_label")} data-testid="memory-popover" style={place}>
          <header className="zk-mon-line">
            <strong>
              {t("mem_label")} · {formatMb(total)}
            </strong>
            <span className={`zk-mon-chip ${TONE[level]}`}>
              {t("mem_pressure_badge")} {t(`mem_level_${level}`)}
            </span>
          </header>
          <p className="zk-mon-line">
            {t("mem_in_use")} {free !== null ? `${100 - free}%` : "—"} · {t("mem_free_label")} {free !== null ? `${free}%` : "—"}
          </p>
          <span className={`zk-mon-bar zk-mem-meter zk-mon-${meterTone}`}>
            <span style={{ width: `${free !== null ? Math.min(100, Math.max(0, 100 - free)) : 0}%` }} />
          </span>
          <p className="zk-mon-line">
            {t("mem_swap_row")} {report.swapUsedMb !== null ? formatMb(report.swapUsedMb) : "—"} / {report.swapTotalMb !== null ? formatMb(report.swapTotalMb) : "—"}
            {swap !== null ? ` (${swap}%)` : ""}
          </p>
          <span className={`zk-mon-bar zk-mem-meter zk-mon-${swap !== null && swap >= 80 ? "warn" : "normal"}`}>
            <span style={{ width: `${swap ?? 0}%` }} />
          </span>
          <h4>{t("mem_top")}</h4>
          <ul className="zk-mem-top" data-testid="memory-top">
            {report.top.map((app) => (
              <li key={app.name}>
                <span>
                  {app.name}
                  {app.count > 1 ? ` ×${app.count}` : ""}
                </span>
                <span className="zk-mem-mb">{formatMb(app.mb)}</span>
                <span className="zk-mon-bar zk-mon-normal">
                  <span style={{ width: `${total > 0 ? Math.min(100, Math.max(2, (app.mb / total) * 100)) : 0}%` }} />
                </span>
              </li>
            ))}
          </ul>
          {report.bootedSimulators > 0 ? (
            <button type="button" data-testid="memory-sims" onClick={() => setConfirming(true)}>
              {tf("mem_sim_button", { n: report.bootedSimulators })}
            </button>
          ) : null}
          <p className="zk-muted">{t("mem_note")}</p>
        </div>,
        document.body,
      ) : null}
      {confirming ? (
        <ConfirmDialog
          title={tf("mem_sim_title", { n: report.bootedSimulators })}
          description={`${t("mem_sim_body")} ${t("mem_sim_detail")}`}
          confirmLabel={tf("mem_sim_title", { n: report.bootedSimulators })}
          keepLabel={t("mem_sim_keep")}
          onConfirm={async () => {
            await source.shutdownSimulators();
            await read();
          }}
          onDismiss={() => setConfirming(false)}
          onDone={() => setConfirming(false)}
          testId="memory-sims-confirm"
        />
      ) : null}
    </>
  );
}
