import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToken } from "@/auth/token";
import { resetReporterForTests } from "@/errors/report";
import { PanelErrorBoundary } from "./PanelErrorBoundary";

let fetchMock: ReturnType<typeof vi.fn>;
let log: { mock: { calls: unknown[][] } };

beforeEach(() => {
  fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
  vi.stubGlobal("fetch", fetchMock);
  setToken("tok");
  log = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => resetReporterForTests());

/** Throws while `state.fail` is set. */
function makeFlaky(state: { fail: boolean }) {
  return function Flaky() {
    if (state.fail) throw new Error("draw failed");
    return <p>content ok</p>;
  };
}

const reports = () => fetchMock.mock.calls.map(([, init]) => JSON.parse((init as RequestInit).body as string));

describe("PanelErrorBoundary", () => {
  it("logs and reports a render failure, shows the panel error view, and remounts on retry", () => {
    const state = { fail: true };
    const Flaky = makeFlaky(state);
    render(
      <div>
        <PanelErrorBoundary panelId="term-7" scope="workspace">
          <Flaky />
        </PanelErrorBoundary>
        <p>sibling</p>
      </div>,
    );
    expect(screen.getByTestId("panel-render-error").textContent).toContain("이 영역을 표시하지 못했습니다");
    expect(screen.getByText("다른 화면은 그대로 쓸 수 있습니다. 다시 시도하세요.")).toBeTruthy();
    expect(screen.getByText("sibling")).toBeTruthy();

    const line = log.mock.calls.find(([first]) => String(first).startsWith("[zeb-korv]"));
    expect(line?.[0]).toBe("[zeb-korv] 패널 렌더 실패 panel=term-7 scope=workspace lang=ko: draw failed");
    expect(reports()).toHaveLength(1);
    expect(reports()[0]).toMatchObject({ screen: "workspace", panel: "term-7", kind: "render", message: "draw failed" });
    expect(reports()[0].stack).toContain("Flaky");

    state.fail = false;
    fireEvent.click(screen.getByText("다시 시도"));
    expect(screen.getByText("content ok")).toBeTruthy();
    expect(screen.queryByTestId("panel-render-error")).toBeNull();
  });

  it("the same failure of one panel twice within a minute is reported once", () => {
    const Flaky = makeFlaky({ fail: true });
    render(
      <PanelErrorBoundary panelId="p" scope="s">
        <Flaky />
      </PanelErrorBoundary>,
    );
    fireEvent.click(screen.getByText("다시 시도"));
    expect(screen.getByTestId("panel-render-error")).toBeTruthy();
    expect(reports()).toHaveLength(1);
  });

  it.each([
    ["a fallback", { fallback: <p>custom fallback</p>, compact: true }, (c: HTMLElement) => c.textContent === "custom fallback"],
    ["silent", { silent: true, compact: true }, (c: HTMLElement) => c.innerHTML === ""],
    [
      "compact",
      { compact: true },
      (c: HTMLElement) => {
        const view = c.querySelector<HTMLElement>("[data-testid=panel-render-error]")!;
        return view.textContent!.includes("이 탭을 그리다 문제가 생겼습니다") && view.style.top === "8px" && view.style.right === "44px";
      },
    ],
  ])("while failed shows %s", (_name, props, check) => {
    const Flaky = makeFlaky({ fail: true });
    const { container } = render(
      <PanelErrorBoundary panelId="p" scope="s" {...props}>
        <Flaky />
      </PanelErrorBoundary>,
    );
    expect(check(container)).toBe(true);
  });

  it("logs the current language", async () => {
    const { changeLang } = await import("@/i18n/lang");
    act(() => changeLang("ja"));
    const Flaky = makeFlaky({ fail: true });
    render(
      <PanelErrorBoundary panelId="p" scope="s" silent>
        <Flaky />
      </PanelErrorBoundary>,
    );
    act(() => changeLang("ko"));
    expect(log.mock.calls.some(([first]) => String(first).includes(" lang=ja: "))).toBe(true);
  });
});
