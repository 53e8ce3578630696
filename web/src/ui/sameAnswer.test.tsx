import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useAnswerState } from "./sameAnswer";

type Answer = { running: boolean; crashes: number } | null;

/**
 * The updates React holds on the component's state hook and has not yet
 * applied, counted through the fiber of the element the component renders.
 */
function queuedUpdates(el: HTMLElement): number {
  const key = Object.keys(el).find((k) => k.startsWith("__reactFiber$"));
  let fiber = key ? (el as unknown as Record<string, { return: unknown; memoizedState: unknown }>)[key] : null;
  while (fiber && typeof (fiber as { type?: unknown }).type !== "function") fiber = fiber.return as typeof fiber;
  const hook = fiber?.memoizedState as { queue?: { pending: { next: unknown } | null } } | undefined;
  const last = hook?.queue?.pending;
  if (!last) return 0;
  let n = 1;
  for (let u = last.next; u !== last; u = (u as { next: unknown }).next) n += 1;
  return n;
}

describe("useAnswerState", () => {
  let offer: (next: Answer) => void = () => {};
  let renders = 0;
  function Chip() {
    const [answer, set] = useAnswerState<Answer>(null);
    offer = set;
    renders += 1;
    return <span data-testid="chip">{answer ? `${answer.running}:${answer.crashes}` : "none"}</span>;
  }

  it("renders a new answer, and neither renders nor queues anything for one that says the same", () => {
    renders = 0;
    const { getByTestId } = render(<Chip />);
    const chip = getByTestId("chip");
    act(() => offer({ running: true, crashes: 0 }));
    expect(chip.textContent).toBe("true:0");
    const after = renders;

    // A poll at rest: a fresh object every tick, always the same content.
    for (let i = 0; i < 200; i += 1) act(() => offer({ running: true, crashes: 0 }));
    expect(renders).toBe(after);
    expect(queuedUpdates(chip)).toBe(0);

    act(() => offer({ running: true, crashes: 1 }));
    expect(chip.textContent).toBe("true:1");
    act(() => offer(null));
    expect(chip.textContent).toBe("none");
    act(() => offer(null));
    expect(queuedUpdates(chip)).toBe(0);
  });
});
