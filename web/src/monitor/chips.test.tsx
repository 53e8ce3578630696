import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Profiler } from "react";
import { describe, expect, it, vi } from "vitest";
import { MONITOR_APPLIED_EVENT, type MonitorSource } from "./api";
import { copyConfig, defaultConfig, normaliseConfig } from "./config";
import { GAME_POLL_MS, GAME_POLL_OPEN_MS, GameModeButton, type GameModeSource } from "./GameModeButton";
import { AVAILABLE_KEY } from "./gameMode";
import { MemoryChip, placePopover } from "./MemoryChip";
import type { MemoryReport } from "./memory";
import { ServiceChip, syncMonitorAtStart } from "./ServiceChip";
import { item, snapshot, widget } from "./testData";
import type { Snapshot } from "./types";

vi.setConfig({ testTimeout: 60_000 });

const REPORT: MemoryReport = {
  freePercent: 8,
  pressureLevel: 4,
  swapUsedMb: 3000,
  swapTotalMb: 4096,
  totalMb: 16384,
  top: [
    { name: "Google Chrome", mb: 4200, count: 12 },
    { name: "Mail", mb: 300, count: 1 },
  ],
  bootedSimulators: 2,
};

function memorySource(reports: Array<MemoryReport | Error | null>) {
  const src = {
    shutdowns: 0,
    read: vi.fn(async () => {
      const next = reports.length > 1 ? reports.shift()! : reports[0];
      if (next instanceof Error) throw next;
      return next;
    }),
    shutdownSimulators: vi.fn(async () => {
      src.shutdowns += 1;
    }),
  };
  return src;
}

describe("MemoryChip", () => {
  it("shows the level and swap, notifies once, and its popover closes on Escape", async () => {
    const notify = vi.fn();
    const levels: string[] = [];
    render(<MemoryChip source={memorySource([REPORT])} notify={notify} onLevel={(l) => levels.push(l)} />);
    const chip = await screen.findByTestId("memory-chip");
    await waitFor(() => expect(chip.textContent).toBe("메모리 위험 · 스왑 73%"));
    expect(chip.getAttribute("data-level")).toBe("critical");
    expect(levels.at(-1)).toBe("critical");
    expect(notify).toHaveBeenCalledWith({ title: "ZEB KORVANE", body: "메모리 압박 위험 · 스왑 73% — 가장 많이 쓰는 앱: Google Chrome 4.1G" });

    await act(async () => void fireEvent.click(chip));
    const pop = screen.getByTestId("memory-popover");
    expect(pop.textContent).toContain("Google Chrome ×12");
    expect(pop.textContent).toContain("켜 둔 iOS 시뮬레이터 2대 끄기");
    expect(notify).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("memory-popover")).toBeNull();
  });

  it("asks before shutting the simulators down and reads again after", async () => {
    const src = memorySource([REPORT]);
    render(<MemoryChip source={src} notify={() => undefined} />);
    const chip = await screen.findByTestId("memory-chip");
    await waitFor(() => expect(chip.getAttribute("data-level")).toBe("critical"));
    await act(async () => void fireEvent.click(chip));
    fireEvent.click(screen.getByTestId("memory-sims"));
    expect(screen.getByTestId("memory-sims-confirm").textContent).toContain("실행 중인 시뮬레이터 2대 종료");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("memory-sims-confirm")).toBeNull();
    expect(screen.getByTestId("memory-popover")).toBeTruthy();
    fireEvent.click(screen.getByTestId("memory-sims"));
    const reads = src.read.mock.calls.length;
    await act(async () => void fireEvent.click(screen.getByTestId("memory-sims-confirm-confirm")));
    await waitFor(() => expect(screen.queryByTestId("memory-sims-confirm")).toBeNull());
    expect(src.shutdowns).toBe(1);
    expect(src.read.mock.calls.length).toBeGreaterThan(reads);
  });

  it("offers to read again when the first read fails, and keeps the last report after a later failure", async () => {
    const src = memorySource([new Error("ps failed"), { ...REPORT, pressureLevel: 1, freePercent: 40 }, new Error("again")]);
    render(<MemoryChip source={src} notify={() => undefined} />);
    const chip = await screen.findByTestId("memory-chip");
    await waitFor(() => expect(chip.textContent).toBe("메모리 확인 불가"));
    await act(async () => void fireEvent.click(chip));
    await waitFor(() => expect(screen.getByTestId("memory-chip").textContent).toBe("메모리 정상 · 여유 40%"));
    await act(async () => void fireEvent.click(screen.getByTestId("memory-chip")));
    await waitFor(() => expect(screen.getByTestId("memory-chip").title).toContain("방금 다시 확인하지 못해 마지막 값을 보이고 있습니다."));
    expect(screen.getByTestId("memory-chip").textContent).toBe("메모리 정상 · 여유 40%");
  });

  it.each([
    ["below when it fits", { top: 100, bottom: 120, right: 600 }, 200, { left: 280, top: 126 }],
    ["above when only that fits", { top: 700, bottom: 720, right: 600 }, 300, { left: 280, bottom: 106 }],
    ["on the larger side, capped", { top: 300, bottom: 320, right: 200 }, 700, { left: 4, top: 326, maxHeight: 474 }],
  ])("places the popover %s", (_name, chip, height, expected) => {
    expect(placePopover(chip, height, { width: 1000, height: 800 })).toEqual(expected);
  });
});

function gameSource(statuses: unknown[]): GameModeSource & { emit: () => void; sets: boolean[]; levels: Array<[string, number]> } {
  let handler: (() => void) | null = null;
  const src = {
    sets: [] as boolean[],
    levels: [] as Array<[string, number]>,
    status: vi.fn(async () => (statuses.length > 1 ? statuses.shift() : statuses[0])),
    set: vi.fn(async (on: boolean) => {
      src.sets.push(on);
      return { ...(statuses[0] as object), on };
    }),
    level: vi.fn(async (level: string, pct: number) => {
      src.levels.push([level, pct]);
      throw new Error("script missing");
    }),
    listen(h: () => void) {
      handler = h;
      return () => {
        handler = null;
      };
    },
    emit() {
      handler?.();
    },
  };
  return src;
}

const NOW = 1_800_000_000_000;
const status = (patch: object) => ({ available: true, on: false, auto: false, game: null, heldOff: false, level: "limit", budgetPct: 25, jobs: [], queue: 0, jobsAt: NOW / 1000 - 5, ...patch });

describe("GameModeButton", () => {
  it("stays hidden for a status without available and remembers it", async () => {
    const src = gameSource([{ on: true }]);
    const { container } = render(<GameModeButton source={src} now={() => NOW} />);
    await waitFor(() => expect(src.status).toHaveBeenCalled());
    await waitFor(() => expect(window.localStorage.getItem(AVAILABLE_KEY)).toBe("0"));
    expect(container.textContent).toBe("");
  });

  it("shows as pressed after a change event and tells a stale work report", async () => {
    const job = { name: "render", kind: "heavy", procs: 2, cpu: 150.4, memMb: 2048, state: "limited" };
    const src = gameSource([status({}), status({ on: true, budgetPct: 10, jobs: [job], jobsAt: NOW / 1000 - 45 })]);
    render(<GameModeButton source={src} now={() => NOW} />);
    const button = await screen.findByTestId("game-mode-button");
    expect(button.getAttribute("aria-pressed")).toBe("false");
    expect(window.localStorage.getItem(AVAILABLE_KEY)).toBe("1");
    await act(async () => src.emit());
    await waitFor(() => expect(screen.getByTestId("game-mode-button").getAttribute("aria-pressed")).toBe("true"));
    expect(screen.getByTestId("game-mode-button").textContent).toBe("게임 모드 · 10% 속도");
    fireEvent.click(screen.getByTestId("game-mode-button"));
    expect(screen.getByTestId("game-mode-jobs").textContent).toBe("작업 목록을 읽지 못했습니다 — 제한 장치(work-throttle)가 꺼져 있을 수 있습니다.");
    expect(screen.getByTestId("game-mode-choice-limit-10").getAttribute("aria-pressed")).toBe("true");
  });

  it("renders nothing anew for an unchanged status and reads nothing while the window is hidden", async () => {
    vi.useFakeTimers();
    const setVisibility = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      const src = gameSource([...Array.from({ length: 6 }, () => status({})), status({ on: true })]);
      let commits = 0;
      render(
        <Profiler id="game" onRender={() => (commits += 1)}>
          <GameModeButton source={src} now={() => NOW} />
        </Profiler>,
      );
      // React may render once or twice more before it skips equal state.
      for (let i = 0; i < 2; i++) await act(() => vi.advanceTimersByTimeAsync(GAME_POLL_MS));
      expect(screen.getByTestId("game-mode-button").getAttribute("aria-pressed")).toBe("false");
      const settled = commits;
      for (let i = 0; i < 3; i++) await act(() => vi.advanceTimersByTimeAsync(GAME_POLL_MS));
      expect(src.status).toHaveBeenCalledTimes(6);
      expect(commits).toBe(settled);

      act(() => setVisibility("hidden"));
      await act(() => vi.advanceTimersByTimeAsync(4 * GAME_POLL_MS));
      expect(src.status).toHaveBeenCalledTimes(6);
      await act(async () => setVisibility("visible"));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(src.status).toHaveBeenCalledTimes(7);
      expect(screen.getByTestId("game-mode-button").getAttribute("aria-pressed")).toBe("true");
    } finally {
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
      vi.useRealTimers();
    }
  });

  it("keeps the switch in its place while the open popover reads", async () => {
    // The popover reads every 2 s and shows a spinner beside the switch
    // meanwhile: what lies before the switch in its line must not change, or
    // the switch moves under a pointer that is about to press it.
    vi.useFakeTimers();
    try {
      let answer: ((v: unknown) => void) | null = null;
      const src = gameSource([status({})]);
      render(<GameModeButton source={src} now={() => NOW} />);
      await act(() => vi.advanceTimersByTimeAsync(0));
      fireEvent.click(screen.getByTestId("game-mode-button"));
      const line = () => {
        const sw = screen.getByTestId("game-mode-switch");
        const before = [...sw.parentElement!.children].slice(0, [...sw.parentElement!.children].indexOf(sw));
        return before.map((el) => `${el.tagName}.${[...el.classList].filter((c) => c !== "zk-spinner-idle").join(".")}`);
      };
      const resting = line();
      vi.mocked(src.status).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
      await act(() => vi.advanceTimersByTimeAsync(GAME_POLL_OPEN_MS));
      expect(answer).not.toBeNull();
      expect(screen.getByTestId("game-mode-reading").classList.contains("zk-spinner-idle")).toBe(false);
      expect(line()).toEqual(resting);
      await act(async () => answer!(status({})));
      expect(screen.getByTestId("game-mode-reading").classList.contains("zk-spinner-idle")).toBe(true);
      expect(line()).toEqual(resting);
    } finally {
      vi.useRealTimers();
    }
  });

  it("lists fresh jobs, switches, and shows a failed action with a retry", async () => {
    const job = { name: "render", kind: "heavy", procs: 2, cpu: 150.4, memMb: 2048, state: "paused" };
    const src = gameSource([status({ jobs: [job], queue: 3 })]);
    render(<GameModeButton source={src} now={() => NOW} />);
    fireEvent.click(await screen.findByTestId("game-mode-button"));
    const jobs = screen.getByTestId("game-mode-jobs").textContent;
    expect(jobs).toContain("합계 CPU 150%");
    expect(jobs).toContain("render멈춤CPU 150%2.0 GB");
    expect(jobs).toContain("차례를 기다리는 작업 3건");
    await act(async () => void fireEvent.click(screen.getByTestId("game-mode-switch")));
    expect(src.sets).toEqual([true]);
    await waitFor(() => expect(screen.getByTestId("game-mode-button").getAttribute("aria-pressed")).toBe("true"));
    await act(async () => void fireEvent.click(screen.getByTestId("game-mode-choice-pause-25")));
    expect(src.levels).toEqual([["pause", 25]]);
    expect((await screen.findByTestId("game-mode-error")).textContent).toContain("게임 모드를 바꾸지 못했습니다.");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("game-mode-popover")).toBeNull();
  });
});

function chipSource(snaps: Array<Snapshot | null>): MonitorSource {
  const config = normaliseConfig({ targets: { tls: [{ host: "a.example.com" }] } });
  const hosted = { config: copyConfig(defaultConfig()) };
  return {
    fetchConfig: vi.fn(async () => ({ saved: false, config: copyConfig(hosted.config) })),
    saveConfig: vi.fn(async (c) => {
      hosted.config = copyConfig(c);
      return copyConfig(c);
    }),
    apply: vi.fn(async () => ({ ok: true as const })),
    snapshot: vi.fn(async () => (snaps.length > 1 ? snaps.shift()! : snaps[0])),
    defaults: vi.fn(async () => config),
  };
}

describe("ServiceChip and the start-up step", () => {
  it("shows the overall level once the monitor runs, and opens the panel", async () => {
    const onOpen = vi.fn();
    const snap = snapshot([widget("health", [item("h", "a", "danger")]), widget("tls", [item("t", "b", "warn")]), widget("cost", [])]);
    render(<ServiceChip source={chipSource([snap])} onOpen={onOpen} />);
    const chip = await screen.findByTestId("monitor-chip");
    expect(chip.getAttribute("aria-label")).toBe("서비스 모니터링 — 위험 1 · 주의 1 (전체 2개 위젯). 눌러서 열기");
    fireEvent.click(chip);
    expect(onOpen).toHaveBeenCalled();
  });

  it("reads again when this page puts a configuration in force", async () => {
    const on = snapshot([widget("health", [item("h", "a", "normal")])]);
    const src = chipSource([snapshot([], { configured: false, enabled: false }), on]);
    render(<ServiceChip source={src} onOpen={() => undefined} />);
    await waitFor(() => expect(src.snapshot).toHaveBeenCalledTimes(1));
    expect(screen.queryByTestId("monitor-chip")).toBeNull();
    act(() => void window.dispatchEvent(new Event(MONITOR_APPLIED_EVENT)));
    await screen.findByTestId("monitor-chip");
  });

  it("shows nothing while the monitor is off", async () => {
    const src = chipSource([snapshot([widget("health", [item("h", "a", "danger")])], { enabled: false })]);
    const { container } = render(<ServiceChip source={src} onOpen={() => undefined} />);
    await waitFor(() => expect(src.snapshot).toHaveBeenCalled());
    expect(container.textContent).toBe("");
  });

  it("fills an empty hosted copy from the machine's defaults and applies it", async () => {
    const src = chipSource([null]);
    await syncMonitorAtStart(src);
    expect(src.saveConfig).toHaveBeenCalledTimes(1);
    expect(vi.mocked(src.apply).mock.calls[0][0].targets.tls).toEqual([{ host: "a.example.com" }]);
    const failing = { ...src, fetchConfig: vi.fn(async () => Promise.reject(new Error("offline"))) };
    await expect(syncMonitorAtStart(failing)).resolves.toBeUndefined();
  });
});
