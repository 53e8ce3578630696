import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("@/bridge/internals", () => ({ isDesktopShell: () => true }));
vi.mock("./desktopUpdate", () => ({ checkDesktopUpdate: vi.fn(async () => "none") }));
vi.mock("./runtime", () => ({
  hotDeps: () => ({ session: window.sessionStorage }),
  desktopDeps: () => ({}),
  hotLocations: () => [],
  testHotLocations: async () => null,
}));
vi.mock("./hotClient", async (original) => ({
  ...(await original<typeof import("./hotClient")>()),
  runActivationPass: vi.fn(async () => {}),
  runHotCheck: vi.fn(async () => {}),
}));

import { ACTIVATION_INTERVAL_MS, startUpdateSchedule } from "./checks";
import { HOT_DAEMON_PENDING_KEY, runActivationPass } from "./hotClient";
import { resetUpdateStateForTests, setUpdateState } from "./store";

const passes = vi.mocked(runActivationPass);

beforeEach(() => {
  vi.useFakeTimers();
  resetUpdateStateForTests();
  window.sessionStorage.clear();
  passes.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("activation passes", () => {
  it("run every second only while an install waits or a daemon restart is pending for the content in use", async () => {
    const stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(10 * ACTIVATION_INTERVAL_MS);
    expect(passes).not.toHaveBeenCalled();

    setUpdateState({ hot: "waiting", hotVersion: "1.0.2" });
    await vi.advanceTimersByTimeAsync(3 * ACTIVATION_INTERVAL_MS);
    expect(passes).toHaveBeenCalledTimes(3);

    // The install activated and the page carries a daemon restart over.
    window.sessionStorage.setItem(HOT_DAEMON_PENDING_KEY, "1.0.2");
    setUpdateState({ hot: "idle", hotVersion: null, contentVersion: "1.0.2" });
    await vi.advanceTimersByTimeAsync(2 * ACTIVATION_INTERVAL_MS);
    expect(passes).toHaveBeenCalledTimes(5);

    // The pass that restarted the daemon removed the key: no pass after it.
    window.sessionStorage.removeItem(HOT_DAEMON_PENDING_KEY);
    await vi.advanceTimersByTimeAsync(ACTIVATION_INTERVAL_MS);
    await vi.advanceTimersByTimeAsync(10 * ACTIVATION_INTERVAL_MS);
    expect(passes).toHaveBeenCalledTimes(6);

    // A pending restart for other content than the one in use waits.
    window.sessionStorage.setItem(HOT_DAEMON_PENDING_KEY, "1.0.3");
    setUpdateState({ hotNotice: null });
    await vi.advanceTimersByTimeAsync(5 * ACTIVATION_INTERVAL_MS);
    expect(passes).toHaveBeenCalledTimes(6);

    setUpdateState({ hot: "waiting", hotVersion: "1.0.4" });
    stop();
    await vi.advanceTimersByTimeAsync(5 * ACTIVATION_INTERVAL_MS);
    expect(passes).toHaveBeenCalledTimes(6);
  });
});
