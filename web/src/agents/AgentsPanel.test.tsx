import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("@/bridge/invoke", () => ({ invokeDesktopStrict: vi.fn() }));
vi.mock("@/conversation/workerConversation", () => ({ workerOverview: vi.fn() }));

import { invokeDesktopStrict } from "@/bridge/invoke";
import { workerOverview } from "@/conversation/workerConversation";
import { BackgroundJobsStrip } from "@/agents/BackgroundJobsStrip";
import { resetActivityForTests } from "./activity";
import { AgentsPanel } from "./AgentsPanel";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

const T0 = new Date(2026, 11, 12, 10, 0, 0).getTime();
const MIN = 60_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  resetActivityForTests();
  vi.mocked(workerOverview).mockResolvedValue({ jobs: [], entries: [] });
  vi.mocked(invokeDesktopStrict).mockResolvedValue({
    jobs: [
      { kind: "subagent", id: "s:a1", state: "running", panelId: "p1", title: "research the API", startedAt: T0 - 5 * MIN, lastActivityAt: T0 - 11 * MIN },
      { kind: "machine", id: "machine:1", state: "running", title: "train", startedAt: T0 - MIN, cpu: 42 },
    ],
    progress: [{ panelId: "p1", goal: "ship it", steps: [{ title: "a", state: "done" }, { title: "b", state: "todo" }], now: "", done: false, startedAt: T0, updatedAt: T0 }],
  } as never);
});
afterEach(() => vi.useRealTimers());

// The goal was updated just now, which counts as activity of the tab's running jobs.
it("the strip shows the tab's goal and background jobs; other tabs show nothing", async () => {
  render(
    <>
      <BackgroundJobsStrip panelId="p1" agent={null} />
      <BackgroundJobsStrip panelId="p2" agent={null} />
    </>,
  );
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  const strips = screen.getAllByTestId("background-jobs-strip");
  expect(strips).toHaveLength(1);
  expect(strips[0].textContent).toBe("ship it 50%  ·  ⟳ 1 · research the API · 방금");
  expect(vi.mocked(invokeDesktopStrict)).toHaveBeenCalledTimes(1);
});

it("the panel lists goals and jobs with their status lines", async () => {
  render(<AgentsPanel />);
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  expect(screen.getByTestId("agents-goal").textContent).toContain("ship it");
  const jobs = screen.getAllByTestId("agents-job").map((li) => li.textContent);
  expect(jobs).toEqual(["서브에이전트 research the API 5분째 · 마지막 활동 방금", "컴퓨터 작업 train CPU 42% · 진행 중"]);
});

it("the panel polls only while the dock shows it, and at once when it comes to the front", async () => {
  vi.mocked(invokeDesktopStrict).mockClear();
  const polls = () => vi.mocked(invokeDesktopStrict).mock.calls.filter(([cmd]) => cmd === "agent_activity").length;
  const view = render(<AgentsPanel visible={false} />);
  await act(async () => void (await vi.advanceTimersByTimeAsync(20_000)));
  expect(polls()).toBe(0);
  view.rerender(<AgentsPanel visible />);
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  expect(polls()).toBe(1);
  expect(screen.getByTestId("agents-goal").textContent).toContain("ship it");
  await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
  expect(polls()).toBe(2);
  view.rerender(<AgentsPanel visible={false} />);
  await act(async () => void (await vi.advanceTimersByTimeAsync(20_000)));
  expect(polls()).toBe(2);
});
