import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { resetUnsavedGuardsForTests } from "@/ui/unsavedGuard";
import { ApiCostPage } from "./ApiCostPage";
import type { Cell, CreditWorker, ServiceView, SpendSettings, SpendView } from "./types";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => resetUnsavedGuardsForTests());

function cell(over: Partial<Cell> = {}): Cell {
  return { scopeId: "wrk_1", scopeName: "shop", monthUsd: 40, trend7: [0, 1, 2, 3, 4, 5, 6], models: [], keys: [], ...over };
}

function service(over: Partial<ServiceView> & Pick<ServiceView, "slug">): ServiceView {
  return {
    budgetUsd: null,
    notify: true,
    autoDisable: false,
    anthropic: null,
    openai: null,
    geminiScope: null,
    monthUsd: 0,
    budgetPct: null,
    level: "ok",
    ...over,
  };
}

function spendView(over: Partial<SpendView> = {}): SpendView {
  return {
    generatedAt: 1_765_000_000,
    fetchedAt: 1_765_000_000,
    month: "2026-12",
    summary: { monthUsd: 150, yesterdayUsd: 3, todayUsd: 1.5, lastMonthSameDayUsd: 100 },
    providers: [
      { id: "anthropic", state: "ok", lastSuccess: 1_765_000_000, error: null, delayed: false },
      { id: "openai", state: "ok", lastSuccess: 1_765_000_000, error: null, delayed: false },
      { id: "gemini", state: "notConnected", lastSuccess: null, error: null, delayed: true },
    ],
    services: [],
    unassigned: [],
    ...over,
  };
}

interface FakeOptions {
  view: SpendView;
  settings?: SpendSettings;
  workers?: CreditWorker[] | string;
  settingsFail?: string[];
  keySwitch?: (args: Record<string, unknown>) => SpendView;
}

/** The spend commands over one view and one settings object; queued failures answer first. */
function spendHost(options: FakeOptions) {
  const state = {
    view: options.view,
    settings: options.settings ?? { services: {}, mapping: {}, alertsSent: {} },
    settingsFail: [...(options.settingsFail ?? [])],
    keyFail: [] as string[],
    creditFail: [] as string[],
  };
  const host = installFakeHost((cmd, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    switch (cmd) {
      case "api_cost_snapshot":
        return state.view;
      case "api_cost_settings_get": {
        const fail = state.settingsFail.shift();
        if (fail) throw fail;
        return state.settings;
      }
      case "api_cost_settings_set": {
        const next = a.settings as SpendSettings;
        state.settings = { ...next, alertsSent: state.settings.alertsSent };
        return state.view;
      }
      case "api_cost_key_set_status": {
        const fail = state.keyFail.shift();
        if (fail) throw fail;
        if (options.keySwitch) state.view = options.keySwitch(a);
        return state.view;
      }
      case "api_credit_workers":
        if (typeof options.workers === "string") throw options.workers;
        return options.workers ?? [];
      case "api_credit_set_enabled": {
        const fail = state.creditFail.shift();
        if (fail) throw fail;
        const workers = (options.workers as CreditWorker[]).map((w) => (w.worker === a.worker ? { ...w, enabled: a.enabled as boolean } : w));
        options.workers = workers;
        return workers;
      }
      default:
        throw `unknown command ${cmd}`;
    }
  });
  const calls = (name: string) => host.invoke.mock.calls.filter(([c]) => c === name).map(([, a]) => a);
  return { host, state, calls };
}

async function renderPage(tab = "cost", onTabChange: (tab: string) => void = () => {}) {
  let result!: ReturnType<typeof render>;
  await act(async () => {
    result = render(<ApiCostPage tab={tab} onTabChange={onTabChange} />);
  });
  return result;
}

const press = async (el: Element) => act(async () => void fireEvent.click(el));

const keyedView = (keys: { anthropic?: Cell["keys"]; openai?: Cell["keys"] }) =>
  spendView({
    services: [
      service({
        slug: "shop",
        monthUsd: 42.5,
        anthropic: keys.anthropic ? cell({ keys: keys.anthropic }) : null,
        openai: keys.openai ? cell({ scopeId: "proj_1", keys: keys.openai }) : null,
      }),
    ],
  });

describe("cost tab", () => {
  it("shows the tiles with the change against last month, the table and a budget's level", async () => {
    spendHost({
      view: spendView({
        services: [
          service({ slug: "calm", budgetUsd: 50, budgetPct: 79.99, monthUsd: 39.995 }),
          service({ slug: "edge", budgetUsd: 50, budgetPct: 80, monthUsd: 40, level: "warn" }),
          service({ slug: "over", budgetUsd: 50, budgetPct: 100.5, monthUsd: 50.25, level: "over" }),
          service({ slug: "free", budgetUsd: 0, budgetPct: null, monthUsd: 3 }),
        ],
      }),
    });
    await renderPage();
    await screen.findByTestId("apicost-view");
    expect(screen.getByTestId("apicost-tile-month").textContent).toContain("$150.00");
    expect(screen.getByTestId("apicost-vs-last").textContent).toBe("지난달 대비 +50%");
    expect(screen.getByTestId("apicost-tile-last-month").textContent).toContain("$100.00");

    const cases = [
      ["calm", "예산 $50.00 중 79%", ""],
      ["edge", "예산 $50.00 중 80%", "var(--warning)"],
      ["over", "예산 $50.00 중 100%", "var(--error)"],
      ["free", "예산 없음", ""],
    ];
    for (const [slug, budget, color] of cases) {
      expect(screen.getByTestId(`apicost-budget-${slug}`).textContent).toBe(budget);
      expect(screen.getByTestId(`apicost-total-${slug}`).style.color).toBe(color);
    }
    // Gemini is never connected: its connection help shows, without a command.
    expect(screen.getByTestId("apicost-connect-gemini").querySelector("code")).toBeNull();
    expect(screen.queryByTestId("apicost-admin-missing")).toBeNull();
  });

  it("hides the change when last month had nothing, and names the missing admin keys", async () => {
    const view = spendView({ summary: { monthUsd: 10, yesterdayUsd: 0, todayUsd: 0, lastMonthSameDayUsd: 0 } });
    view.providers[0] = { ...view.providers[0], state: "notConnected" };
    view.providers[1] = { ...view.providers[1], state: "notConnected" };
    spendHost({ view });
    await renderPage();
    await screen.findByTestId("apicost-view");
    expect(screen.queryByTestId("apicost-vs-last")).toBeNull();
    expect(screen.getByTestId("apicost-admin-missing").textContent).toContain("Anthropic·OpenAI 관리자 키가");
    expect(screen.getByTestId("apicost-connect-anthropic").textContent).toContain(
      "secret-tool store --label=anthropic-admin service anthropic-admin account zebworks",
    );
  });

  it("offers switches on Anthropic keys with a known status only", async () => {
    spendHost({
      view: keyedView({
        anthropic: [
          { id: "k_on", alias: "prod", status: "active", lastUsed: null },
          { id: "k_odd", alias: "old", status: null, lastUsed: null },
        ],
        openai: [{ id: "o_on", alias: "web", status: "active", lastUsed: null }],
      }),
    });
    await renderPage();
    await press(within(await screen.findByTestId("apicost-service-shop")).getByText("shop"));
    expect(screen.getByTestId("cost-key-switch-k_on").textContent).toBe("끄기");
    expect(screen.getByTestId("cost-key-status-k_odd").textContent).toBe("상태 모름");
    expect(screen.queryByTestId("cost-key-switch-k_odd")).toBeNull();
    expect(screen.getByTestId("cost-key-status-o_on").textContent).toBe("켜짐");
    expect(screen.queryByTestId("cost-key-switch-o_on")).toBeNull();
  });

  it("asks before a key goes off, keeps a failure in the dialog, and turns a key on at once", async () => {
    const withStatus = (status: string) => keyedView({ anthropic: [{ id: "k_1", alias: "prod", status, lastUsed: null }] });
    const { state, calls } = spendHost({
      view: withStatus("active"),
      keySwitch: (a) => withStatus(a.active ? "active" : "inactive"),
    });
    await renderPage();
    await press(within(await screen.findByTestId("apicost-service-shop")).getByText("shop"));

    await press(screen.getByTestId("cost-key-switch-k_1"));
    const dialog = screen.getByTestId("key-switch-confirm");
    expect(dialog.textContent).toContain("shop · prod · 이번 달 $42.50.");
    expect(calls("api_cost_key_set_status")).toEqual([]);

    state.keyFail.push("auth");
    await press(screen.getByTestId("key-switch-confirm-confirm"));
    expect((await screen.findByTestId("key-switch-confirm-error")).textContent).toBe("auth");
    expect(screen.getByTestId("key-switch-confirm")).toBeTruthy();

    await press(screen.getByTestId("key-switch-confirm-confirm"));
    await waitFor(() => expect(screen.queryByTestId("key-switch-confirm")).toBeNull());
    expect(screen.getByTestId("cost-key-status-k_1").textContent).toBe("꺼짐");

    await press(screen.getByTestId("cost-key-switch-k_1"));
    expect(screen.queryByTestId("key-switch-confirm")).toBeNull();
    await waitFor(() => expect(screen.getByTestId("cost-key-status-k_1").textContent).toBe("켜짐"));
    expect(calls("api_cost_key_set_status")).toEqual([
      { provider: "anthropic", keyId: "k_1", active: false, confirmed: true },
      { provider: "anthropic", keyId: "k_1", active: false, confirmed: true },
      { provider: "anthropic", keyId: "k_1", active: true, confirmed: true },
    ]);
  });

  it("binds an unassigned scope by a slug typed in capitals, and refuses an underscore", async () => {
    const { calls } = spendHost({
      view: spendView({ unassigned: [{ provider: "openai", scopeId: "proj_9", scopeName: "Shop App", monthUsd: 5 }] }),
      settings: { services: { blog: { monthlyBudgetUsd: 10, notify: false, autoDisable: false } }, mapping: {}, alertsSent: { "blog|2026-12|80": 1 } },
    });
    await renderPage();
    const entry = await screen.findByTestId("apicost-unassigned-openai:proj_9");
    const field = within(entry).getByTestId("apicost-bind-input");
    const button = within(entry).getByTestId("apicost-bind") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "shop_app" } });
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "Shop-App " } });
    expect(button.disabled).toBe(false);
    await press(button);
    await waitFor(() => expect(calls("api_cost_settings_set")).toHaveLength(1));
    expect(calls("api_cost_settings_set")[0]).toEqual({
      settings: {
        services: {
          blog: { monthlyBudgetUsd: 10, notify: false, autoDisable: false },
          "shop-app": { monthlyBudgetUsd: null, notify: true, autoDisable: false },
        },
        mapping: { "shop-app": { openai: "proj_9" } },
      },
    });
  });

  it("keeps save and bind disabled while the settings are not loaded, and sends nothing", async () => {
    const { calls } = spendHost({
      view: spendView({
        services: [service({ slug: "shop", budgetUsd: 20, anthropic: cell() })],
        unassigned: [{ provider: "anthropic", scopeId: "wrk_2", scopeName: "misc", monthUsd: 1 }],
      }),
      settingsFail: ["storage"],
    });
    await renderPage();
    const notice = await screen.findByTestId("apicost-error");
    expect(notice.textContent).toContain("storage");
    await press(within(screen.getByTestId("apicost-service-shop")).getByText("shop"));
    fireEvent.change(screen.getByTestId("apicost-budget-input"), { target: { value: "30" } });
    const save = screen.getByTestId("apicost-save") as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await act(async () => void fireEvent.submit(screen.getByTestId("apicost-editor-shop")));
    fireEvent.change(screen.getByTestId("apicost-bind-input"), { target: { value: "shop" } });
    const bind = screen.getByTestId("apicost-bind") as HTMLButtonElement;
    expect(bind.disabled).toBe(true);
    await press(bind);
    expect(calls("api_cost_settings_set")).toEqual([]);

    // The notice's retry loads the settings, and then saving works.
    await press(within(notice).getByRole("button"));
    await waitFor(() => expect(screen.queryByTestId("apicost-error")).toBeNull());
    expect(save.disabled).toBe(false);
    expect(bind.disabled).toBe(false);
  });

  it("saves a budget over the loaded settings, and asks before an edited form is left", async () => {
    const onTabChange = vi.fn();
    const { calls } = spendHost({
      view: spendView({ services: [service({ slug: "shop", budgetUsd: 20, anthropic: cell() })] }),
      settings: {
        services: { shop: { monthlyBudgetUsd: 20, notify: true, autoDisable: false }, blog: { monthlyBudgetUsd: null, notify: true, autoDisable: true } },
        mapping: { blog: { openai: "proj_2" } },
        alertsSent: {},
      },
    });
    await renderPage("cost", onTabChange);
    await press(within(await screen.findByTestId("apicost-service-shop")).getByText("shop"));
    const input = screen.getByTestId("apicost-budget-input") as HTMLInputElement;
    expect(input.value).toBe("20");
    fireEvent.change(input, { target: { value: "abc" } });
    expect((screen.getByTestId("apicost-save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: "75.5" } });

    await press(screen.getByTestId("apicost-tab-keys"));
    expect(screen.getByTestId("unsaved-dialog")).toBeTruthy();
    await press(screen.getByTestId("unsaved-dialog-keep"));
    expect(onTabChange).not.toHaveBeenCalled();
    expect(input.value).toBe("75.5");

    await press(screen.getByTestId("apicost-save"));
    await waitFor(() => expect(calls("api_cost_settings_set")).toHaveLength(1));
    expect(calls("api_cost_settings_set")[0]).toEqual({
      settings: {
        services: {
          shop: { monthlyBudgetUsd: 75.5, notify: true, autoDisable: false },
          blog: { monthlyBudgetUsd: null, notify: true, autoDisable: true },
        },
        mapping: { blog: { openai: "proj_2" } },
      },
    });
    await press(screen.getByTestId("apicost-tab-keys"));
    await waitFor(() => expect(onTabChange).toHaveBeenCalledWith("keys"));
  });
});

describe("credit section", () => {
  const worker = (over: Partial<CreditWorker> & Pick<CreditWorker, "worker">): CreditWorker => ({
    mcp: over.worker,
    org: null,
    monthlyUsd: null,
    renewDay: null,
    received: true,
    enabled: true,
    ...over,
  });

  it("stays away when the back end does not know the command, while the cost tab works", async () => {
    spendHost({ view: spendView(), workers: "unknown command: api_credit_workers" });
    await renderPage();
    await screen.findByTestId("apicost-view");
    await waitFor(() => expect(screen.queryByTestId("apicredit-skeleton")).toBeNull());
    expect(screen.queryByTestId("apicredit")).toBeNull();
    expect(screen.queryByTestId("apicredit-error")).toBeNull();
    expect(screen.getByTestId("apicost-tile-month").textContent).toContain("$150.00");
  });

  it("shows another failure with a retry", async () => {
    spendHost({ view: spendView(), workers: "no_home" });
    await renderPage();
    expect((await screen.findByTestId("apicredit-error")).textContent).toContain("no_home");
  });

  it("lists the workers and switches one, all switches waiting while it runs; a failure names the file", async () => {
    const { state, calls } = spendHost({
      view: spendView(),
      workers: [
        worker({ worker: "api-worker", mcp: "credit-a", org: "Acme", monthlyUsd: 199.6, renewDay: 3, received: false }),
        worker({ worker: "api-worker-b", enabled: false }),
      ],
    });
    await renderPage();
    const first = await screen.findByTestId("apicredit-api-worker");
    expect(first.textContent).toContain("Acme");
    expect(first.textContent).toContain("월 $200 · 매달 3일 갱신 · 도착 전 · credit-a");
    const second = screen.getByTestId("apicredit-api-worker-b");
    expect(second.textContent).toContain("이 조직 크레딧으로는 작업을 보내지 않습니다.");
    expect(within(second).getByRole("switch").getAttribute("aria-label")).toBe("api-worker-b 크레딧 사용");

    await press(within(second).getByRole("switch"));
    await waitFor(() => expect((within(screen.getByTestId("apicredit-api-worker-b")).getByRole("switch") as HTMLInputElement).checked).toBe(true));
    expect(calls("api_credit_set_enabled")).toEqual([{ worker: "api-worker-b", enabled: true }]);

    state.creditFail.push("write_failed");
    await press(within(screen.getByTestId("apicredit-api-worker")).getByRole("switch"));
    expect((await screen.findByTestId("apicredit-switch-error")).textContent).toBe(
      "설정을 저장하지 못했습니다. ~/.zeb-korvane/api-worker/credit.json 파일이 있는지 확인하고 다시 시도하세요.",
    );
  });
});

describe("outside the desktop application", () => {
  it("shows only that the page needs the desktop application", async () => {
    await renderPage();
    expect(screen.getByText("터미널은 데스크탑 앱 전용입니다 — 브라우저에는 셸을 열 방법이 없습니다.")).toBeTruthy();
    expect(screen.queryByTestId("apicost-page")).toBeNull();
  });
});
