import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { UndoToastStack, clampLifetime, listToasts, resetToastsForTests, showToast } from "./toasts";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTests();
});
afterEach(() => vi.useRealTimers());

it("clamps lifetimes to 5..10 s, 8 s unless given", () => {
  expect([undefined, 1_000, 7_000, 60_000, Number.NaN].map(clampLifetime)).toEqual([8_000, 5_000, 7_000, 10_000, 8_000]);
});

it("a toast with the key of a shown one replaces it and counts up", async () => {
  render(<UndoToastStack />);
  await act(async () => void showToast({ message: "a", dedupeKey: "k" }));
  await act(async () => void showToast({ message: "b", dedupeKey: "k" }));
  expect(screen.getAllByTestId("undo-toast")).toHaveLength(1);
  expect(screen.getByTestId("undo-toast").textContent).toContain("b×2");
});

it("pauses while hovered and closes after the rest of its lifetime", async () => {
  render(<UndoToastStack />);
  await act(async () => void showToast({ message: "x", lifetimeMs: 5_000 }));
  await act(async () => void vi.advanceTimersByTime(3_000));
  fireEvent.pointerEnter(screen.getByTestId("undo-toast"));
  await act(async () => void vi.advanceTimersByTime(20_000));
  expect(listToasts()).toHaveLength(1);
  fireEvent.pointerLeave(screen.getByTestId("undo-toast"));
  await act(async () => void vi.advanceTimersByTime(1_999));
  expect(listToasts()).toHaveLength(1);
  await act(async () => void vi.advanceTimersByTime(1));
  expect(listToasts()).toHaveLength(0);
});

it("a failing undo keeps the toast and says why; answering false keeps it quietly", async () => {
  render(<UndoToastStack />);
  let fail = true;
  await act(async () =>
    void showToast({
      message: "closed",
      actionLabel: "Reopen",
      undo: () => {
        if (fail) throw new Error("no such tab");
        return false;
      },
    }),
  );
  await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Reopen" })));
  expect(screen.getByTestId("undo-toast").textContent).toContain("되돌리지 못했습니다. 다시 시도하세요. no such tab");
  fail = false;
  await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Reopen" })));
  expect(listToasts()).toHaveLength(1);
});
