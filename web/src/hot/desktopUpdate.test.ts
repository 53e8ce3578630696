import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  HIDDEN_PROBE_MS,
  QUIET_MS,
  WAIT_TICK_MS,
  blockerOf,
  cancelWait,
  checkDesktopUpdate,
  progressTracker,
  resetDesktopUpdateForTests,
  startWaitForQuiet,
  type AgentRecordLike,
  type DesktopUpdateDeps,
} from "./desktopUpdate";
import { getUpdateState, resetUpdateStateForTests } from "./store";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

function fakeDeps() {
  let agents: Array<AgentRecordLike | null> = [];
  let visible = true;
  let offer: { version: string; body?: string } | null = { version: "1.0.400", body: "notes" };
  const log: string[] = [];
  let finishDownload: (() => void) | null = null;
  let holdDownload = false;
  const deps: DesktopUpdateDeps = {
    check: async () => offer,
    download: (_u, onEvent) => {
      log.push("download");
      onEvent({ event: "Started", data: { contentLength: 200 } });
      onEvent({ event: "Progress", data: { chunkLength: 100 } });
      if (!holdDownload) return Promise.resolve();
      return new Promise<void>((resolve) => (finishDownload = resolve));
    },
    install: async () => void log.push("install"),
    downloadAndInstall: async () => void log.push("download_and_install"),
    restartApp: async () => void log.push("restart"),
    currentAgents: () => agents,
    probeAgents: async () => {
      log.push("probe");
      return agents;
    },
    windowVisible: () => visible,
    now: () => Date.now(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  return {
    deps,
    log,
    setAgents: (a: Array<AgentRecordLike | null>) => (agents = a),
    setVisible: (v: boolean) => (visible = v),
    setOffer: (o: typeof offer) => (offer = o),
    holdDownload: () => (holdDownload = true),
    finishDownload: () => finishDownload?.(),
  };
}

const busy: AgentRecordLike = { kind: "codex", status: "busy", name: "api", busyCause: "shell" };
const idle: AgentRecordLike = { kind: "codex", status: "idle" };

beforeEach(() => {
  vi.useFakeTimers();
  resetUpdateStateForTests();
  resetDesktopUpdateForTests();
});
afterEach(() => vi.useRealTimers());

describe("blockers", () => {
  it.each([
    [{ kind: "codex", status: "idle" }, null],
    [{ kind: "codex", status: "busy", name: " api " }, { name: "api", cause: "turn" }],
    [{ kind: "claude", status: "waiting", cwd: "/home/u/proj/" }, { name: "proj", cause: "waiting" }],
    [{ kind: "claude", status: null }, { name: "claude", cause: "unknown" }],
    [{ kind: "gemini", status: null }, null],
    [{ kind: "agy", status: "starting", busyCause: "heavy" }, { name: "agy", cause: "unknown" }],
  ])("%j blocks as %j", (agent, want) => {
    expect(blockerOf(agent as AgentRecordLike)).toEqual(want);
  });
});

it("reports progress as capped percentages, or none without a size", () => {
  const seen: Array<number | null> = [];
  const track = progressTracker((p) => seen.push(p));
  track({ event: "Started", data: { contentLength: 1000 } });
  track({ event: "Progress", data: { chunkLength: 500 } });
  track({ event: "Progress", data: { chunkLength: 499 } });
  track({ event: "Finished" });
  track({ event: "Started", data: {} });
  track({ event: "Progress", data: { chunkLength: 10 } });
  expect(seen).toEqual([0, 50, 99, 100, null, null]);
});

it("keeps the offer when a later check finds nothing", async () => {
  const f = fakeDeps();
  await checkDesktopUpdate(f.deps);
  f.setOffer(null);
  await checkDesktopUpdate(f.deps);
  expect(getUpdateState().pending).toEqual({ version: "1.0.400", notes: "notes" });
});

describe("wait for quiet", () => {
  it("installs one minute after the last busy tab went idle", async () => {
    const f = fakeDeps();
    f.setAgents([busy]);
    await checkDesktopUpdate(f.deps);
    await startWaitForQuiet(f.deps);
    expect(getUpdateState().wait).toEqual({ kind: "waiting", working: 1, blockers: [{ name: "api", cause: "shell" }] });
    await vi.advanceTimersByTimeAsync(WAIT_TICK_MS * 3);
    f.setAgents([idle]);
    await vi.advanceTimersByTimeAsync(WAIT_TICK_MS);
    // Quiet from this evaluation on: one minute more, then the install.
    await vi.advanceTimersByTimeAsync(QUIET_MS - WAIT_TICK_MS);
    expect(f.log).not.toContain("install");
    await vi.advanceTimersByTimeAsync(WAIT_TICK_MS);
    expect(getUpdateState().wait).toEqual({ kind: "off" });
    // Downloaded already: installs that copy and restarts.
    expect(f.log).toEqual(["download", "install", "restart"]);
  });

  it("probes hidden tabs at most every 15 s; a minute of quiet probes installs", async () => {
    const f = fakeDeps();
    f.setAgents([busy]);
    f.setVisible(false);
    await checkDesktopUpdate(f.deps);
    await startWaitForQuiet(f.deps);
    await vi.advanceTimersByTimeAsync(HIDDEN_PROBE_MS * 2);
    expect(f.log.filter((x) => x === "probe")).toHaveLength(3);
    f.setAgents([idle]);
    // The first idle probe starts the minute; the probe a minute later installs.
    await vi.advanceTimersByTimeAsync(HIDDEN_PROBE_MS);
    await vi.advanceTimersByTimeAsync(QUIET_MS - WAIT_TICK_MS);
    expect(f.log).not.toContain("install");
    await vi.advanceTimersByTimeAsync(WAIT_TICK_MS);
    expect(f.log).toContain("install");
    expect(f.log.filter((x) => x === "probe")).toHaveLength(3 + 1 + QUIET_MS / HIDDEN_PROBE_MS);
  });

  it("a wait cancelled during the download ignores the late result", async () => {
    const f = fakeDeps();
    f.holdDownload();
    await checkDesktopUpdate(f.deps);
    const started = startWaitForQuiet(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(getUpdateState().wait).toEqual({ kind: "downloading", pct: 50 });
    cancelWait(f.deps);
    f.finishDownload();
    await started;
    await vi.advanceTimersByTimeAsync(QUIET_MS * 2);
    expect(getUpdateState().wait).toEqual({ kind: "off" });
    expect(f.log).toEqual(["download"]);
  });
});
