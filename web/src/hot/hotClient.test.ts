import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getUpdateState, resetUpdateStateForTests, setUpdateState } from "./store";
import {
  HOT_APPLIED_KEY,
  HOT_DAEMON_PENDING_KEY,
  RELOAD_RETRY_DELAYS_MS,
  manifestLocations,
  readManifest,
  resetHotClientForTests,
  runActivationPass,
  runHotCheck,
  shouldInstall,
  type HotDeps,
} from "./hotClient";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

const SHELL = "1.0.329";

interface Fake {
  deps: HotDeps;
  calls: Array<[string, unknown]>;
  reloads: number;
  quiet: boolean[];
  setNow(ms: number): void;
  lastInput: number;
}

function fake(answers: Record<string, (args: unknown) => unknown>, manifest: unknown): Fake {
  let now = 100_000;
  const f: Fake = {
    calls: [],
    reloads: 0,
    quiet: [],
    lastInput: 0,
    setNow: (ms) => (now = ms),
    deps: undefined as unknown as HotDeps,
  };
  f.deps = {
    invoke: (async <T,>(command: string, args?: Record<string, unknown>) => {
      f.calls.push([command, args]);
      const answer = answers[command];
      if (!answer) throw new Error(`Command ${command} not found`);
      return answer(args) as T;
    }) as HotDeps["invoke"],
    fetchManifest: async () => manifest,
    now: () => now,
    lastUserInputAt: () => f.lastInput,
    restoring: () => false,
    openingBusy: () => false,
    hostedWorkQuiet: async () => {
      f.quiet.push(true);
      return true;
    },
    reload: () => void (f.reloads += 1),
    later: (fn, ms) => void setTimeout(fn, ms),
    session: window.sessionStorage,
  };
  return f;
}

const manifestOf = (version: string, shellMin = "1.0.0") => ({ version, shellMin, url: `https://x/b-${version}.tgz` });
const commands = (f: Fake) => f.calls.map(([c]) => c);

beforeEach(() => {
  resetUpdateStateForTests();
  resetHotClientForTests();
});
afterEach(() => vi.useRealTimers());

describe("hot manifest", () => {
  it.each([
    ["1.0.331", "1.0.0", true],
    ["1.0.331-beta.1", "1.0.0", false],
    ["1.0.331+build", "1.0.0", false],
    ["v1.0.331", "1.0.0", false],
    ["1.0.331", "1.0", false],
  ])("version %s with shellMin %s is usable: %s", (version, shellMin, ok) => {
    expect(readManifest({ version, shellMin, url: "https://x" }) !== null).toBe(ok);
  });

  it("needs a text url", () => {
    expect(readManifest({ version: "1.0.1", shellMin: "1.0.0", url: 5 })).toBeNull();
  });

  it.each([
    // manifest, content, waiting, shell, install?
    ["1.0.330", "1.0.330", null, SHELL, false],
    ["1.0.331", "1.0.330", null, SHELL, true],
    ["1.0.331", "1.0.330", "1.0.331", SHELL, false],
    ["1.0.332", "1.0.330", "1.0.331", SHELL, true],
    ["1.0.328", "1.0.327", null, SHELL, false],
  ] as const)("manifest %s over content %s (waiting %s) installs: %s", (version, content, waiting, shell, want) => {
    expect(shouldInstall(manifestOf(version), content, waiting, shell)).toBe(want);
  });

  it("refuses a bundle that needs a newer shell", () => {
    expect(shouldInstall(manifestOf("1.0.331", "1.0.400"), "1.0.330", null, SHELL)).toBe(false);
  });

  it("asks only the storage bucket from shells older than 1.0.126", () => {
    const origins = { web: "https://w", media: "https://m", storage: "https://s" };
    expect(manifestLocations({ ...origins, shellVersion: "1.0.125" })).toEqual([
      "https://s/storage/v1/object/public/korvane-updates/hot.json",
    ]);
    expect(manifestLocations({ ...origins, shellVersion: "1.0.126" })).toHaveLength(3);
  });
});

describe("hot check", () => {
  const status = (content: string) => () => ({ shell: SHELL, content });

  it.each([
    ["the same version", manifestOf("1.0.330")],
    ["a minimum shell above the application", manifestOf("1.0.331", "1.0.400")],
    ["a pre-release version", manifestOf("1.0.331-rc.1")],
  ])("installs nothing for %s", async (_name, manifest) => {
    const f = fake({ hot_status: status("1.0.330"), hot_install: () => ({}) }, manifest);
    await runHotCheck(f.deps, () => ["https://a"]);
    expect(commands(f)).toEqual(["hot_status"]);
    expect(getUpdateState()).toMatchObject({ contentVersion: "1.0.330", hot: "idle" });
  });

  it("tries the next location after a failed one", async () => {
    const f = fake({ hot_status: status("1.0.330"), hot_install: () => ({ version: "1.0.331", components: ["web"] }) }, null);
    const seen: string[] = [];
    f.deps.fetchManifest = async (url) => {
      seen.push(url);
      if (url === "https://a") throw new Error("offline");
      return manifestOf("1.0.331");
    };
    await runHotCheck(f.deps, () => ["https://a", "https://b"]);
    expect(seen).toEqual(["https://a", "https://b"]);
    expect(getUpdateState()).toMatchObject({ hot: "waiting", hotVersion: "1.0.331" });
  });

  it("returns to the waiting version when an install answers another version", async () => {
    setUpdateState({ hot: "waiting", hotVersion: "1.0.331" });
    const f = fake(
      { hot_status: status("1.0.330"), hot_install: () => ({ version: "1.0.999", components: [] }) },
      manifestOf("1.0.332"),
    );
    await runHotCheck(f.deps, () => ["https://a"]);
    expect(commands(f)).toEqual(["hot_status", "hot_install"]);
    expect(getUpdateState()).toMatchObject({ hot: "waiting", hotVersion: "1.0.331" });
  });

  it("stands back while the desktop self-update waits", async () => {
    setUpdateState({ wait: { kind: "downloading", pct: null } });
    const f = fake({ hot_status: status("1.0.330") }, manifestOf("1.0.331"));
    await runHotCheck(f.deps, () => ["https://a"]);
    expect(commands(f)).toEqual(["hot_status"]);
  });

  it("shows the applied notice once after the reload", async () => {
    window.sessionStorage.setItem(HOT_APPLIED_KEY, "1.0.331");
    const f = fake({ hot_status: status("1.0.331") }, null);
    await runHotCheck(f.deps, () => []);
    expect(getUpdateState().hotNotice).toBe("업데이트 적용됨 v1.0.331 — 재시작 없음");
    expect(window.sessionStorage.getItem(HOT_APPLIED_KEY)).toBeNull();
  });
});

describe("activation pass", () => {
  async function installed(components: string[], activate: () => unknown) {
    const f = fake(
      {
        hot_status: () => ({ shell: SHELL, content: "1.0.330" }),
        hot_install: () => ({ version: "1.0.331", components }),
        hot_activate: activate,
        hot_restart_daemon: () => ({ is_running: true, is_healthy: true, auth_failed: false, restart_exhausted: false }),
      },
      manifestOf("1.0.331"),
    );
    await runHotCheck(f.deps, () => ["https://a"]);
    f.calls.length = 0;
    return f;
  }

  it("waits while the user typed within the last 3 seconds", async () => {
    const f = await installed(["web"], () => ({ committed: true, reloaded: true }));
    f.lastInput = 99_000;
    await runActivationPass(f.deps);
    expect(commands(f)).toEqual([]);
    expect(getUpdateState().hot).toBe("waiting");
    f.lastInput = 97_000;
    await runActivationPass(f.deps);
    expect(f.calls).toEqual([["hot_activate", { version: "1.0.331" }]]);
  });

  it("does not activate while restored tabs are handed out or tabs are opening", async () => {
    const f = await installed(["web"], () => ({ committed: true, reloaded: true }));
    f.deps.restoring = () => true;
    await runActivationPass(f.deps);
    f.deps.restoring = () => false;
    f.deps.openingBusy = () => true;
    await runActivationPass(f.deps);
    expect(commands(f)).toEqual([]);
  });

  it("forgets the session keys when activation fails before committing", async () => {
    const f = await installed(["web", "daemon"], () => {
      throw new Error("bad bundle");
    });
    await runActivationPass(f.deps);
    expect(window.sessionStorage.getItem(HOT_APPLIED_KEY)).toBeNull();
    expect(window.sessionStorage.getItem(HOT_DAEMON_PENDING_KEY)).toBeNull();
    expect(getUpdateState().hot).toBe("waiting");
  });

  it("restarts the daemon after two quiet looks, once it is healthy", async () => {
    const f = await installed(["web", "daemon"], () => ({ committed: true, reloaded: true }));
    await runActivationPass(f.deps);
    expect(commands(f)).toEqual(["hot_activate", "hot_restart_daemon"]);
    expect(f.quiet).toHaveLength(2);
    expect(window.sessionStorage.getItem(HOT_DAEMON_PENDING_KEY)).toBeNull();
    expect(window.sessionStorage.getItem(HOT_APPLIED_KEY)).toBe("1.0.331");
    expect(getUpdateState()).toMatchObject({ hot: "idle", contentVersion: "1.0.331" });
  });

  it("keeps the daemon pending while the hosted work is busy, and retries no sooner than 15 s", async () => {
    const f = await installed(["web", "daemon"], () => ({ committed: true, reloaded: true }));
    f.deps.hostedWorkQuiet = async () => false;
    await runActivationPass(f.deps);
    await runActivationPass(f.deps);
    expect(commands(f)).toEqual(["hot_activate"]);
    f.deps.hostedWorkQuiet = async () => true;
    f.setNow(100_000 + 15_000);
    await runActivationPass(f.deps);
    expect(commands(f)).toEqual(["hot_activate", "hot_restart_daemon"]);
  });

  it("after reloaded:false counts the version as active, reloads with back-off and still restarts the daemon", async () => {
    vi.useFakeTimers();
    const f = await installed(["web", "daemon"], () => ({ committed: true, reloaded: false }));
    await runActivationPass(f.deps);
    await runActivationPass(f.deps);
    await runActivationPass(f.deps);
    expect(commands(f)).toEqual(["hot_activate", "hot_restart_daemon"]);
    expect(getUpdateState()).toMatchObject({ hot: "idle", contentVersion: "1.0.331", hotVersion: null });
    const total = RELOAD_RETRY_DELAYS_MS.reduce((a, b) => a + b, 0);
    await vi.advanceTimersByTimeAsync(RELOAD_RETRY_DELAYS_MS[0] - 1);
    expect(f.reloads).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.reloads).toBe(1);
    await vi.advanceTimersByTimeAsync(total * 10);
    expect(f.reloads).toBe(RELOAD_RETRY_DELAYS_MS.length);
  });
});
