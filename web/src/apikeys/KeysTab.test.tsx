import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { KeysTab } from "./KeysTab";
import type { KeyRow, KeysView } from "./types";

vi.setConfig({ testTimeout: 60_000 });

function row(service: string, provider: string, over: Partial<KeyRow> = {}): KeyRow {
  const account = over.account ?? "main";
  return {
    id: `${service}/${account}`,
    provider,
    service,
    account,
    usedBy: [],
    owner: null,
    note: null,
    state: "ok",
    detail: "key_ok",
    plan: null,
    remaining: null,
    spendUsd: null,
    checkedAt: null,
    verifiedOwner: null,
    balance: null,
    expiresAt: null,
    ...over,
  };
}

const keysView = (rows: KeyRow[], over: Partial<KeysView> = {}): KeysView => ({
  generatedAt: 1_765_000_000,
  rows,
  listing: "ok",
  mappingError: false,
  mappingPath: "/tmp/api-key-services.json",
  ...over,
});

/** Answers each api_keys_snapshot with the next queued view (the last one repeats). */
function keysHost(...answers: (KeysView | string)[]) {
  const host = installFakeHost((cmd) => {
    if (cmd !== "api_keys_snapshot") throw `unknown command ${cmd}`;
    const next = answers.length > 1 ? answers.shift()! : answers[0];
    if (typeof next === "string") throw next;
    return next;
  });
  return host;
}

async function renderTab() {
  await act(async () => void render(<KeysTab />));
}

const press = async (el: Element) => act(async () => void fireEvent.click(el));
const tableIds = () =>
  within(screen.getByTestId("apikeys-table"))
    .queryAllByRole("row")
    .map((r) => r.getAttribute("data-testid"))
    .filter((id): id is string => id !== null)
    .map((id) => id.slice("apikeys-row-".length));

describe("keys tab", () => {
  const rows = [
    row("elevenlabs-api", "elevenlabs", { usedBy: ["Voice"], remaining: { used: 9000, limit: 10000, leftPct: 10, resetsAt: null } }),
    row("openai-api", "openai", { usedBy: ["Shop-Front"], state: "error", detail: "auth", owner: "Ana" }),
    row("gemini-api-key", "gemini", { state: "unknown", detail: "http_503", verifiedOwner: "proj-9" }),
    row("meshy-api", "meshy", { balance: { amount: 1200, resetsAt: null } }),
  ];

  it("adds placeholders for missing admin keys only after a good listing, and drops one once its service is listed", async () => {
    const host = keysHost(
      keysView(rows),
      keysView([...rows, row("anthropic-admin", "anthropic", { account: "elsewhere", spendUsd: 12 })]),
      keysView([], { listing: "failed" }),
    );
    await renderTab();
    await screen.findByTestId("apikeys-view");
    expect(tableIds()).toContain("anthropic-admin/zebworks");
    expect(tableIds()).toContain("openai-admin/zebworks");
    expect(screen.getByTestId("apikeys-missing-anthropic").textContent).toBe(
      "secret-tool store --label=anthropic-admin service anthropic-admin account zebworks",
    );
    expect(within(screen.getByTestId("apikeys-row-openai-admin/zebworks")).getByTestId("apikeys-detail").textContent).toBe(
      "키링에 없음 · 요금판 연결 안 됨",
    );

    await press(screen.getByTestId("apikeys-refresh"));
    await waitFor(() => expect(tableIds()).toContain("anthropic-admin/elsewhere"));
    expect(tableIds()).not.toContain("anthropic-admin/zebworks");
    expect(screen.queryByTestId("apikeys-missing-anthropic")).toBeNull();
    expect(screen.getByTestId("apikeys-missing-openai")).toBeTruthy();

    await press(screen.getByTestId("apikeys-refresh"));
    await waitFor(() => expect(screen.queryByTestId("apikeys-listing-failed")).toBeTruthy());
    expect(screen.getByTestId("apikeys-empty").textContent).toBe("키링 목록을 읽지 못했습니다. 새로고침하거나 앱을 다시 시작하세요.");
    expect(screen.queryByTestId("apikeys-missing")).toBeNull();
    expect(host.invoke.mock.calls.map(([, a]) => a)).toEqual([{ force: false }, { force: true }, { force: true }]);
  });

  it("counts by level, lists keys to fix, and filters by tile, card, query and chips", async () => {
    keysHost(keysView(rows, { listing: "ok" }));
    await renderTab();
    await screen.findByTestId("apikeys-view");
    // Two placeholders (unknown) join the four rows.
    const tile = (id: string) => screen.getByTestId(`apikeys-tile-${id}`).querySelector("strong")!.textContent;
    expect(["total", "ok", "warn", "error", "unknown"].map(tile)).toEqual(["6", "1", "1", "1", "3"]);
    expect(within(screen.getByTestId("apikeys-fix")).getAllByRole("listitem").map((li) => li.getAttribute("data-testid"))).toEqual([
      "apikeys-fix-openai-api/main",
      "apikeys-fix-elevenlabs-api/main",
    ]);
    expect(screen.getByTestId("apikeys-fix-elevenlabs-api/main").textContent).toContain("제공사 콘솔에서 키 상태를 확인하세요");
    expect(within(screen.getByTestId("apikeys-card-elevenlabs")).getByTestId("apikeys-card-metric").textContent).toBe("남은 크레딧 10%");
    expect(within(screen.getByTestId("apikeys-card-meshy")).getByTestId("apikeys-card-metric").textContent).toBe("잔액 1,200 크레딧");

    await press(screen.getByTestId("apikeys-tile-warn"));
    expect(tableIds()).toEqual(["elevenlabs-api/main"]);
    expect(screen.getByTestId("apikeys-tile-total").getAttribute("aria-pressed")).toBe("false");
    await press(screen.getByTestId("apikeys-tile-warn"));
    expect(tableIds()).toHaveLength(6);

    await press(screen.getByTestId("apikeys-card-openai"));
    expect(tableIds()).toEqual(["openai-api/main", "openai-admin/zebworks"]);
    fireEvent.change(screen.getByTestId("apikeys-search"), { target: { value: "shop-FRONT" } });
    expect(tableIds()).toEqual(["openai-api/main"]);
    expect(screen.getByTestId("apikeys-chip-query").getAttribute("aria-label")).toBe("“shop-FRONT” 조건 해제");
    expect(screen.getByTestId("apikeys-chip-provider").textContent).toContain("OpenAI");

    await press(screen.getByTestId("apikeys-tile-error"));
    expect(tableIds()).toEqual(["openai-api/main"]);
    await press(screen.getByTestId("apikeys-tile-ok"));
    expect(screen.getByTestId("apikeys-filter-empty")).toBeTruthy();

    await press(screen.getByTestId("apikeys-chip-level"));
    await press(screen.getByTestId("apikeys-chip-provider"));
    fireEvent.change(screen.getByTestId("apikeys-search"), { target: { value: "VOICE" } });
    expect(tableIds()).toEqual(["elevenlabs-api/main"]);
    await press(screen.getByTestId("apikeys-chip-query"));
    expect(tableIds()).toHaveLength(6);

    fireEvent.change(screen.getByTestId("apikeys-search"), { target: { value: "ana" } });
    await press(screen.getByTestId("apikeys-tile-unknown"));
    await press(screen.getByTestId("apikeys-tile-total"));
    expect(tableIds()).toHaveLength(6);
    expect(screen.queryByTestId("apikeys-chip-query")).toBeNull();
    expect(screen.getByTestId("apikeys-tile-total").getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the table's cells: detail texts, verified owners, the quota and the mapping warning", async () => {
    keysHost(keysView(rows, { mappingError: true, listing: "failed" }));
    await renderTab();
    await screen.findByTestId("apikeys-view");
    expect(screen.getByTestId("apikeys-mapping-error")).toBeTruthy();
    const gemini = screen.getByTestId("apikeys-row-gemini-api-key/main");
    expect(within(gemini).getByTestId("apikeys-detail").textContent).toBe("HTTP 503");
    expect(gemini.textContent).toContain("proj-9");
    const eleven = screen.getByTestId("apikeys-row-elevenlabs-api/main");
    expect(within(eleven).getByTestId("apikeys-remaining").textContent).toContain("10% 남음 · 9,000 / 10,000");
    expect(eleven.getAttribute("data-level")).toBe("warn");
    expect(tableIds()).not.toContain("anthropic-admin/zebworks");
  });

  it("shows a failed load with a retry and keeps the last view", async () => {
    keysHost("internal", keysView(rows), "storage");
    await renderTab();
    const notice = await screen.findByTestId("apikeys-error");
    expect(notice.textContent).toContain("internal");
    await press(within(notice).getByRole("button"));
    await screen.findByTestId("apikeys-view");
    expect(screen.queryByTestId("apikeys-error")).toBeNull();
    await press(screen.getByTestId("apikeys-refresh"));
    expect((await screen.findByTestId("apikeys-error")).textContent).toContain("storage");
    expect(screen.getByTestId("apikeys-view")).toBeTruthy();
  });
});
