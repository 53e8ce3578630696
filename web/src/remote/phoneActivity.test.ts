import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("@/bridge/invoke", () => ({ invokeDesktopStrict: vi.fn() }));
vi.mock("@/conversation/workerConversation", () => ({ workerOverview: vi.fn() }));

import { invokeDesktopStrict } from "@/bridge/invoke";
import { workerOverview } from "@/conversation/workerConversation";
import { resetActivityForTests } from "@/agents/activity";
import { activityForPhones } from "./phoneActivity";

const invoke = vi.mocked(invokeDesktopStrict);

/** Phones that come and go as the test says. */
function phones(online = false) {
  const observers = new Set<(on: boolean) => void>();
  return {
    phoneOnline: () => online,
    watchPhoneOnline(o: (on: boolean) => void) {
      observers.add(o);
      return () => void observers.delete(o);
    },
    set(on: boolean) {
      online = on;
      for (const o of [...observers]) o(on);
    },
    watchers: () => observers.size,
  };
}

const polls = () => invoke.mock.calls.filter(([cmd]) => cmd === "agent_activity").length;

beforeEach(() => {
  vi.useFakeTimers();
  resetActivityForTests();
  invoke.mockReset();
  invoke.mockImplementation(async () => ({ jobs: [], progress: [] }) as never);
  vi.mocked(workerOverview).mockResolvedValue({ jobs: [], entries: [] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the relay's view of the agents' activity", () => {
  it("keeps the activity poll running only while a phone is online, and hears its reports then", async () => {
    const relay = phones();
    const changed = vi.fn();
    const stop = activityForPhones(relay, changed);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(polls()).toBe(0);

    relay.set(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls()).toBe(3); // at once, then every 5 s
    expect(changed).toHaveBeenCalled();

    relay.set(false);
    const asked = polls();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(polls()).toBe(asked);

    stop();
    expect(relay.watchers()).toBe(0);
  });

  it("polls at once when a phone is already online as it starts", async () => {
    const stop = activityForPhones(phones(true), () => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(polls()).toBe(1);
    stop();
  });
});
