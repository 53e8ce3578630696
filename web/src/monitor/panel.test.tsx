import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetToastsForTests, UndoToastStack } from "@/ui/toasts";
import type { ApplyResult, MonitorSource } from "./api";
import { copyConfig, defaultConfig, normaliseConfig, VIEW_KEY } from "./config";
import { MonitorPanel } from "./MonitorPanel";
import { item, snapshot, widget } from "./testData";
import type { PanelConfig, Snapshot } from "./types";

vi.setConfig({ testTimeout: 60_000 });

afterEach(() => {
  vi.useRealTimers();
  resetToastsForTests();
  setVisibility("visible");
});

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
}

const STARTING = normaliseConfig({
  enabled: true,
  targets: {
    urls: [{ label: "shop", url: "https://shop.example.com/" }],
    servers: [{ label: "shop-db", host: "deploy@203.0.113.7", key: null }],
  },
});

const SNAP = snapshot([
  widget("health", [item("h:0", "shop", "normal")]),
  widget("servers", [item("s:shop-db", "shop-db", "warn")]),
  widget("memory", [item("system", "system", "normal")]),
]);

/** The hosted copy and the back end's copy, each kept the way the real ones keep theirs. */
function fakeSource(options: { fail?: boolean; refuse?: (config: PanelConfig) => string | null; snap?: Snapshot | null } = {}) {
  const state = { hosted: copyConfig(STARTING), applied: null as PanelConfig | null, calls: [] as string[], puts: [] as PanelConfig[], fail: options.fail ?? false };
  const source: MonitorSource = {
    fetchConfig: vi.fn(async () => {
      state.calls.push("fetch");
      if (state.fail) throw new Error("offline");
      return { saved: true, config: copyConfig(state.hosted) };
    }),
    saveConfig: vi.fn(async (config: PanelConfig) => {
      state.calls.push("save");
      state.puts.push(copyConfig(config));
      state.hosted = copyConfig(config);
      return copyConfig(config);
    }),
    apply: vi.fn(async (config: PanelConfig): Promise<ApplyResult> => {
      state.calls.push("apply");
      const refused = options.refuse?.(config) ?? null;
      if (refused) return { ok: false, path: refused };
      state.applied = copyConfig(config);
      return { ok: true };
    }),
    snapshot: vi.fn(async (force: boolean) => {
      state.calls.push(force ? "snapshot!" : "snapshot");
      return options.snap === undefined ? SNAP : options.snap;
    }),
    defaults: vi.fn(async () => null),
  };
  return { source, state };
}

async function ready(source: MonitorSource, props: { startInEdit?: boolean } = {}) {
  render(
    <>
      <MonitorPanel source={source} allowBrowser {...props} />
      <UndoToastStack />
    </>,
  );
  await screen.findByTestId("monitor-panel", {}, { timeout: 20_000 });
}

describe("MonitorPanel", () => {
  it("shows only a notice outside the desktop app", () => {
    render(<MonitorPanel source={fakeSource().source} />);
    expect(screen.getByTestId("monitor-desktop-only").textContent).toContain("데스크톱 앱에서만 볼 수 있습니다.");
  });

  it("loads, applies the hosted copy and draws the overview and the cards", async () => {
    const { source, state } = fakeSource();
    render(<MonitorPanel source={source} allowBrowser />);
    expect(screen.getByTestId("monitor-loading").getAttribute("aria-label")).toBe("불러오는 중입니다");
    await screen.findByTestId("monitor-panel");
    expect(state.calls.slice(0, 3)).toEqual(["fetch", "apply", "snapshot"]);
    expect(state.applied).toEqual(STARTING);
    expect(screen.getByTestId("monitor-overview")).toBeTruthy();
    expect(screen.getByTestId("monitor-donut").getAttribute("aria-label")).toBe("점검 항목 3개 상태: 주의 1, 정상 2");
    const shop = screen.getByTestId("monitor-service-svc:shop");
    expect(within(shop).getByText("shop-db")).toBeTruthy();
    expect(screen.getByTestId("monitor-service-shared")).toBeTruthy();
  });

  it("shows the load error with a retry that loads again", async () => {
    const { source, state } = fakeSource({ fail: true });
    render(<MonitorPanel source={source} allowBrowser />);
    const notice = await screen.findByTestId("monitor-load-error");
    expect(notice.textContent).toContain("설정을 불러오지 못했습니다.");
    state.fail = false;
    fireEvent.click(within(notice).getByRole("button"));
    await screen.findByTestId("monitor-panel");
  });

  it("keeps the last snapshot and says so when a refresh brings none", async () => {
    const snaps: Array<Snapshot | null> = [SNAP, null];
    const { source } = fakeSource();
    source.snapshot = vi.fn(async () => snaps.shift() ?? null);
    await ready(source);
    await act(async () => void fireEvent.click(screen.getByTestId("monitor-refresh")));
    await screen.findByTestId("monitor-snapshot-failed");
    expect(screen.getByTestId("monitor-service-svc:shop")).toBeTruthy();
  });

  it("saves a changed threshold through the hosted copy, applies it and offers an undo", async () => {
    const { source, state } = fakeSource();
    await ready(source);
    fireEvent.click(screen.getByTestId("monitor-edit"));
    fireEvent.change(screen.getByTestId("monitor-field-thresholds.diskPct"), { target: { value: "70" } });
    state.calls.length = 0;
    await act(async () => void fireEvent.click(screen.getByTestId("monitor-save")));
    await waitFor(() => expect(screen.queryByTestId("monitor-editor")).toBeNull());
    expect(state.calls.slice(0, 3)).toEqual(["save", "apply", "snapshot!"]);
    expect(state.puts[0].thresholds.diskPct).toBe(70);
    expect(state.applied?.thresholds.diskPct).toBe(70);
    expect(await screen.findByText("모니터링 설정을 저장했습니다.")).toBeTruthy();

    await act(async () => void fireEvent.click(screen.getByText("되돌리기")));
    await waitFor(() => expect(state.applied?.thresholds.diskPct).toBe(85));
    expect(state.hosted.thresholds.diskPct).toBe(85);
  });

  it("puts the previous configuration back on both sides when the back end refuses the new one", async () => {
    const { source, state } = fakeSource({ refuse: (c) => (c.targets.servers[0]?.host === "deploy@bad.example.com" ? "servers.0.host" : null) });
    await ready(source);
    fireEvent.click(screen.getByTestId("monitor-edit"));
    fireEvent.change(screen.getByTestId("monitor-field-servers.0.host"), { target: { value: " deploy@bad.example.com " } });
    state.calls.length = 0;
    await act(async () => void fireEvent.click(screen.getByTestId("monitor-save")));
    expect(await screen.findByTestId("monitor-message")).toHaveProperty("textContent", "이 컴퓨터가 설정을 받지 않았습니다. 표시된 칸을 고치고 다시 저장하세요.");
    expect(state.calls).toEqual(["save", "apply", "save", "apply"]);
    expect(state.hosted).toEqual(STARTING);
    expect(state.applied).toEqual(STARTING);
    expect(screen.getByTestId("monitor-err-servers.0.host").textContent).toBe("사용자@호스트 또는 호스트 이름을 입력하세요. 사설 주소는 쓸 수 없습니다.");
    expect((screen.getByTestId("monitor-field-servers.0.host") as HTMLInputElement).value).toBe("deploy@bad.example.com");
  });

  it("marks fields it would not accept, drops blank rows and sends nothing", async () => {
    const { source, state } = fakeSource();
    await ready(source);
    fireEvent.click(screen.getByTestId("monitor-edit"));
    fireEvent.click(screen.getByTestId("monitor-add-tls"));
    fireEvent.click(screen.getByTestId("monitor-add-urls"));
    fireEvent.change(screen.getByTestId("monitor-field-urls.1.label"), { target: { value: "admin" } });
    fireEvent.change(screen.getByTestId("monitor-field-urls.1.url"), { target: { value: "https://shop.example.com:8443/" } });
    fireEvent.change(screen.getByTestId("monitor-field-thresholds.memAvailMb"), { target: { value: "" } });
    state.calls.length = 0;
    await act(async () => void fireEvent.click(screen.getByTestId("monitor-save")));
    expect(screen.getByTestId("monitor-message").textContent).toBe("형식이 맞지 않는 칸이 있습니다. 표시된 칸을 고치고 다시 저장하세요.");
    expect(screen.getByTestId("monitor-err-thresholds.memAvailMb").textContent).toBe("16에서 1000000 사이의 정수를 입력하세요.");
    expect(screen.getByTestId("monitor-err-urls.1.url")).toBeTruthy();
    expect(screen.queryByTestId("monitor-field-tls.0.host")).toBeNull();
    expect(state.calls).toEqual([]);
  });

  it("disables the add button at 12 rows", async () => {
    const { source } = fakeSource();
    await ready(source, { startInEdit: true });
    const add = (await screen.findByTestId("monitor-add-tls")) as HTMLButtonElement;
    for (let i = 0; i < 12; i++) fireEvent.click(add);
    expect(add.disabled).toBe(true);
  });

  it("asks before throwing away edits on cancel", async () => {
    const { source } = fakeSource();
    await ready(source);
    fireEvent.click(screen.getByTestId("monitor-edit"));
    await act(async () => void fireEvent.click(screen.getByTestId("monitor-cancel")));
    expect(screen.queryByTestId("monitor-editor")).toBeNull();
    fireEvent.click(screen.getByTestId("monitor-edit"));
    fireEvent.click(screen.getByTestId("monitor-orphan"));
    await act(async () => void fireEvent.click(screen.getByTestId("monitor-cancel")));
    const dialog = await screen.findByTestId("unsaved-dialog");
    await act(async () => void fireEvent.click(within(dialog).getByTestId("unsaved-dialog-keep")));
    expect(screen.getByTestId("monitor-editor")).toBeTruthy();
  });

  it("polls every 60 s only while the page is visible", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { source, state } = fakeSource();
    await ready(source);
    const polls = () => state.calls.filter((c) => c === "snapshot").length;
    const before = polls();
    setVisibility("hidden");
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect(polls()).toBe(before);
    setVisibility("visible");
    await act(async () => void vi.advanceTimersByTime(60_000));
    await waitFor(() => expect(polls()).toBe(before + 1));
  });

  it.each([
    ["widget", "widget"],
    ["service", "service"],
    ["tiles", "service"],
  ])("a stored view mode %s opens the %s view", async (stored, view) => {
    window.localStorage.setItem(VIEW_KEY, stored);
    await ready(fakeSource().source);
    expect(screen.getByTestId("monitor-cards").getAttribute("data-view")).toBe(view);
  });

  it("switches to the service view when a tile is chosen", async () => {
    window.localStorage.setItem(VIEW_KEY, "widget");
    await ready(fakeSource().source);
    fireEvent.click(screen.getByTestId("monitor-tile-svc:shop"));
    expect(screen.getByTestId("monitor-cards").getAttribute("data-view")).toBe("service");
    expect(window.localStorage.getItem(VIEW_KEY)).toBe("service");
  });

  it("invites to add targets when there are none", async () => {
    const { source, state } = fakeSource();
    state.hosted = defaultConfig();
    await ready(source);
    expect(screen.getByTestId("monitor-empty").textContent).toContain("아직 모니터링할 대상이 없습니다");
  });
});
