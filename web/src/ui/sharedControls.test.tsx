import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";
import { ErrorNotice } from "./ErrorNotice";
import { LoadingButton } from "./LoadingButton";
import { SearchField } from "./SearchField";
import { StatusBar } from "./StatusBar";
import { Switch } from "./Switch";
import { registerUnsavedGuard, resetUnsavedGuardsForTests, runGuarded } from "./unsavedGuard";
import { useDelayedFlag } from "./useDelayedFlag";
import { useUnsavedGuard } from "./useUnsavedGuard";

vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => resetUnsavedGuardsForTests());
afterEach(() => vi.useRealTimers());

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("runGuarded", () => {
  it("asks every guard of its scope in turn and runs the action only when all agree", async () => {
    const asked: string[] = [];
    registerUnsavedGuard({ scope: "settings", key: "a", confirm: () => (asked.push("a"), true) });
    registerUnsavedGuard({ scope: "settings", key: "b", confirm: async () => (asked.push("b"), true) });
    registerUnsavedGuard({ scope: "other", key: "c", confirm: () => (asked.push("c"), false) });
    const action = vi.fn();
    await expect(runGuarded(action, "settings")).resolves.toBe(true);
    expect(asked).toEqual(["a", "b"]);
    expect(action).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a refusal", () => false],
    ["a failing guard", () => Promise.reject(new Error("boom"))],
  ])("%s stops the action", async (_name, confirm) => {
    registerUnsavedGuard({ scope: "s", key: "x", confirm });
    const action = vi.fn();
    await expect(runGuarded(action, "s")).resolves.toBe(false);
    expect(action).not.toHaveBeenCalled();
  });

  it("runs at once without guards", async () => {
    const action = vi.fn();
    await expect(runGuarded(action, "empty")).resolves.toBe(true);
    expect(action).toHaveBeenCalledTimes(1);
  });

  it("a second call while the guards ask shares the pending answer and asks no second time", async () => {
    const answer = deferred<boolean>();
    const confirm = vi.fn(() => answer.promise);
    registerUnsavedGuard({ scope: "s", key: "x", confirm });
    const first = vi.fn();
    const second = vi.fn();
    const p1 = runGuarded(first, "s");
    const p2 = runGuarded(second, "s");
    expect(p2).toBe(p1);
    await vi.waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    answer.resolve(true);
    await expect(p1).resolves.toBe(true);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    expect(confirm).toHaveBeenCalledTimes(1);
    // Once answered, the next call asks again.
    const third = vi.fn();
    await expect(runGuarded(third, "s")).resolves.toBe(true);
    expect(confirm).toHaveBeenCalledTimes(2);
  });
});

describe("useUnsavedGuard", () => {
  function Editor({ revert }: { revert: () => void }) {
    const [text, setText] = useState("");
    const guard = useUnsavedGuard(text !== "", "settings", () => {
      revert();
      setText("");
    });
    return (
      <div>
        <input aria-label="text" value={text} onChange={(e) => setText(e.target.value)} />
        <button type="button" onClick={guard.markSaved}>
          save
        </button>
        {guard.dialog}
      </div>
    );
  }

  it("asks through runGuarded while dirty; discarding reverts, keeping editing refuses", async () => {
    const revert = vi.fn();
    render(<Editor revert={revert} />);
    fireEvent.change(screen.getByLabelText("text"), { target: { value: "draft" } });

    const leave = vi.fn();
    let answer!: Promise<boolean>;
    await act(async () => void (answer = runGuarded(leave, "settings")));
    expect(await screen.findByTestId("unsaved-dialog")).toBeTruthy();
    expect(screen.getByText("저장하지 않은 내용이 있습니다")).toBeTruthy();
    fireEvent.click(screen.getByText("계속 편집"));
    await expect(answer).resolves.toBe(false);
    expect(leave).not.toHaveBeenCalled();
    expect(revert).not.toHaveBeenCalled();
    expect(screen.queryByTestId("unsaved-dialog")).toBeNull();

    await act(async () => void (answer = runGuarded(leave, "settings")));
    fireEvent.click(await screen.findByText("편집 내용 버리고 나가기"));
    await expect(answer).resolves.toBe(true);
    expect(revert).toHaveBeenCalledTimes(1);
    expect(leave).toHaveBeenCalledTimes(1);
  });

  it("makes the browser ask before unload only while dirty, and markSaved stops asking until the next change", async () => {
    render(<Editor revert={() => {}} />);
    const unload = () => {
      const e = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(false);
    fireEvent.change(screen.getByLabelText("text"), { target: { value: "draft" } });
    expect(unload()).toBe(true);
    fireEvent.click(screen.getByText("save"));
    expect(unload()).toBe(false);
    await expect(runGuarded(() => {}, "settings")).resolves.toBe(true);
    fireEvent.change(screen.getByLabelText("text"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("text"), { target: { value: "again" } });
    expect(unload()).toBe(true);
  });
});

describe("ConfirmDialog", () => {
  function setup(onConfirm: () => unknown) {
    const onDismiss = vi.fn();
    const onDone = vi.fn();
    render(
      <ConfirmDialog
        title="Remove it"
        description="It goes for good."
        confirmLabel="Remove"
        keepLabel="Keep"
        targets={["phone A", "phone B"]}
        onConfirm={onConfirm}
        onDismiss={onDismiss}
        onDone={onDone}
      />,
    );
    return { onDismiss, onDone };
  }

  it("lists its targets and, while the action runs, is busy and cannot be dismissed", async () => {
    const run = deferred<void>();
    const { onDismiss, onDone } = setup(() => run.promise);
    expect(screen.getByRole("alertdialog").textContent).toContain("phone A");
    expect(screen.getByRole("alertdialog").textContent).toContain("phone B");
    fireEvent.click(screen.getByTestId("confirm-dialog-confirm"));
    expect((screen.getByTestId("confirm-dialog-confirm") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("alertdialog").getAttribute("aria-busy")).toBe("true");
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(screen.getByTestId("confirm-dialog-backdrop"));
    fireEvent.click(screen.getByTestId("confirm-dialog-keep"));
    expect(onDismiss).not.toHaveBeenCalled();
    await act(async () => run.resolve());
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("shows the action's error and stays open; a second try can succeed", async () => {
    let calls = 0;
    const { onDone } = setup(async () => {
      calls++;
      if (calls === 1) throw new Error("device busy");
    });
    await act(async () => fireEvent.click(screen.getByTestId("confirm-dialog-confirm")));
    expect(screen.getByTestId("confirm-dialog-error").textContent).toContain("device busy");
    expect(onDone).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByTestId("confirm-dialog-confirm")));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["the keep button", () => fireEvent.click(screen.getByTestId("confirm-dialog-keep"))],
    ["a backdrop click", () => fireEvent.mouseDown(screen.getByTestId("confirm-dialog-backdrop"))],
  ])("%s dismisses it while idle", (_name, act) => {
    const onConfirm = vi.fn();
    const { onDismiss } = setup(onConfirm);
    act();
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("a click inside the dialog does not dismiss it", () => {
    const { onDismiss } = setup(() => {});
    fireEvent.mouseDown(screen.getByRole("alertdialog"));
    expect(onDismiss).not.toHaveBeenCalled();
  });
});

describe("useDelayedFlag", () => {
  it("turns true after the flag held for the delay and false at once", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ on }) => useDelayedFlag(on, 300), { initialProps: { on: true } });
    act(() => void vi.advanceTimersByTime(299));
    expect(result.current).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current).toBe(true);
    rerender({ on: false });
    expect(result.current).toBe(false);
    // A flag that flickers off restarts the wait.
    rerender({ on: true });
    act(() => void vi.advanceTimersByTime(200));
    rerender({ on: false });
    rerender({ on: true });
    act(() => void vi.advanceTimersByTime(299));
    expect(result.current).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current).toBe(true);
  });
});

describe("small controls", () => {
  it("ErrorNotice shows the message, the error text and a retry only when given", () => {
    const retry = vi.fn();
    const { rerender } = render(<ErrorNotice message="Could not load" error={new Error("offline now")} onRetry={retry} />);
    const notice = screen.getByTestId("error-notice");
    expect(notice.textContent).toContain("Could not load");
    expect(notice.textContent).toContain("offline now");
    fireEvent.click(screen.getByText("다시 시도"));
    expect(retry).toHaveBeenCalledTimes(1);
    rerender(<ErrorNotice message="Could not load" error={new Error("offline now")} onRetry={retry} retrying />);
    expect((screen.getByText("다시 시도").closest("button") as HTMLButtonElement).disabled).toBe(true);
    rerender(<ErrorNotice message="Could not load" />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("LoadingButton takes no presses while loading", () => {
    const press = vi.fn();
    const { rerender } = render(<LoadingButton loading onClick={press}>Go</LoadingButton>);
    fireEvent.click(screen.getByText("Go"));
    expect(press).not.toHaveBeenCalled();
    rerender(<LoadingButton onClick={press}>Go</LoadingButton>);
    fireEvent.click(screen.getByText("Go"));
    expect(press).toHaveBeenCalledTimes(1);
  });

  it("SearchField clears with its button and with Escape", () => {
    function Host() {
      const [q, setQ] = useState("abc");
      return <SearchField value={q} onChange={setQ} label="Find" />;
    }
    render(<Host />);
    const box = screen.getByLabelText("Find") as HTMLInputElement;
    fireEvent.keyDown(box, { key: "Escape" });
    expect(box.value).toBe("");
    fireEvent.change(box, { target: { value: "x" } });
    fireEvent.click(screen.getByLabelText("검색어 지우기"));
    expect(box.value).toBe("");
  });

  it("Switch reports the new value and is announced as a switch", () => {
    const change = vi.fn();
    render(<Switch checked={false} onChange={change} label="Auto" />);
    fireEvent.click(screen.getByRole("switch", { name: "Auto" }));
    expect(change).toHaveBeenCalledWith(true);
  });

  it("StatusBar hides a control that fails to render and keeps the others", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
    function Broken(): never {
      throw new Error("chip failed");
    }
    render(
      <StatusBar>
        <span>memory 3 GB</span>
        <Broken />
      </StatusBar>,
    );
    const bar = screen.getByTestId("status-bar");
    expect(bar.textContent).toBe("memory 3 GB");
  });
});
