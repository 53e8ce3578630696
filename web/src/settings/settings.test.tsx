import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetPrefsCacheForTests, updatePrefs } from "@/terminal/prefs";
import { installFakeHost } from "@/test/fakeHost";
import { DICTIONARY } from "@/i18n/dict";
import { cliCheckHint, listItems, shortTokens } from "./format";
import { SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";
import { useDialogKeys } from "./useDialogKeys";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

const base: SettingsDialogProps = { open: true, requestId: 1, onClose: () => {}, onOpenWizard: () => {} };
const sectionIds = () => [...document.querySelectorAll("[data-section-id]")].map((b) => b.getAttribute("data-section-id"));
const shown = () => screen.getByTestId("settings-dialog").getAttribute("data-section");

beforeEach(() => resetPrefsCacheForTests());

describe("settings sections", () => {
  it("in the desktop application lists all nine and opens on terminal", async () => {
    installFakeHost();
    await act(async () => void render(<SettingsDialog {...base} />));
    expect(sectionIds()).toEqual(["terminal", "accounts", "phone", "apiCost", "monitor", "mcpHub", "agents", "connection", "general"]);
    expect(shown()).toBe("terminal");
  });

  it("in a browser opens on agents and leaves out the desktop sections and rows", async () => {
    await act(async () => void render(<SettingsDialog {...base} onResetLayout={() => {}} />));
    expect(sectionIds()).toEqual(["monitor", "agents", "connection", "general"]);
    expect(shown()).toBe("agents");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "일반" })));
    const general = screen.getByTestId("settings-general");
    expect(general.textContent).toContain("배치 초기화");
    expect(general.textContent).not.toContain("세션 간 도구");
    expect(general.textContent).not.toContain("CLI 업데이트");
    expect(general.textContent).not.toContain("둘러보기");
  });

  it("a second request switches to the requested section", async () => {
    installFakeHost();
    const view = await act(async () => render(<SettingsDialog {...base} initialSection="general" requestId={1} />));
    expect(shown()).toBe("general");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "터미널" })));
    expect(shown()).toBe("terminal");
    await act(async () => void view.rerender(<SettingsDialog {...base} initialSection="general" requestId={2} />));
    expect(shown()).toBe("general");
  });

  it("keeps one width from section to section, each with its heading", async () => {
    installFakeHost();
    await act(async () => void render(<SettingsDialog {...base} initialSection="terminal" />));
    const width = screen.getByTestId("settings-dialog").style.width;
    for (const id of ["terminal", "accounts", "phone", "apiCost", "monitor", "mcpHub", "agents", "connection", "general"]) {
      await act(async () => void fireEvent.click(document.querySelector(`[data-section-id="${id}"]`)!));
      expect(shown()).toBe(id);
      expect(screen.getByTestId("settings-dialog").style.width).toBe(width);
      expect(screen.getByTestId("settings-section-body").querySelector("h3")?.textContent, id).toBeTruthy();
    }
  });
});

describe("terminal section", () => {
  it("disables + at 28 and hides the reset link at 14", async () => {
    installFakeHost();
    updatePrefs({ fontSize: 28 });
    await act(async () => void render(<SettingsDialog {...base} />));
    const row = screen.getByTestId("font-size-row");
    expect((row.querySelector('button[aria-label="+"]') as HTMLButtonElement).disabled).toBe(true);
    expect(row.textContent).toContain("기본값");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "기본값" })));
    expect(screen.getByTestId("font-size-value").textContent).toBe("14px");
    expect(screen.getByTestId("font-size-row").textContent).not.toContain("기본값");
  });
});

describe("the shortcuts line", () => {
  it.each(["ko", "en", "ja"] as const)("%s: keeps the text as written and holds each shortcut with its meaning in one unit", async (lang) => {
    const text = DICTIONARY[lang].settings_terminal_shortcuts;
    const items = listItems(text);
    expect(items.join(" · ")).toBe(text);
    // One key combination per unit, its meaning beside it: a unit never wraps inside itself.
    expect(items.length).toBe(6);
    for (const item of items) expect(item.match(/Ctrl\+Shift\+/g)).toHaveLength(1);
  });

  it("shows the items as separate units in the terminal section", async () => {
    installFakeHost();
    await act(async () => void render(<SettingsDialog {...base} />));
    const line = screen.getByTestId("terminal-shortcuts");
    expect(line.textContent).toBe(DICTIONARY.ko.settings_terminal_shortcuts);
    expect([...line.querySelectorAll("span")].map((s) => s.textContent)).toEqual(listItems(DICTIONARY.ko.settings_terminal_shortcuts));
  });
});

describe("general section", () => {
  it("at 0.85 disables − and + gives 90%", async () => {
    installFakeHost((cmd) => (cmd === "mcp_status" ? true : null));
    updatePrefs({ uiScale: 0.85 });
    await act(async () => void render(<SettingsDialog {...base} initialSection="general" />));
    const row = screen.getByTestId("ui-scale-row");
    expect((row.querySelector('button[aria-label="−"]') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => void fireEvent.click(row.querySelector('button[aria-label="+"]')!));
    expect(screen.getByTestId("ui-scale-value").textContent).toBe("90%");
  });

  it("an MCP install that answers null shows the failure with the generic hint and keeps Install", async () => {
    installFakeHost((cmd) => (cmd === "mcp_status" ? false : null));
    await act(async () => void render(<SettingsDialog {...base} initialSection="general" />));
    const row = () => screen.getByTestId("mcp-row");
    expect(row().textContent).toContain("— 등록 안 됨");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "claude MCP 설치" })));
    expect(row().textContent).toContain(`— 등록 실패. ${DICTIONARY.ko.err_hint_unknown}`);
    expect(screen.getByRole("button", { name: "codex MCP 설치" })).toBeTruthy();
  });

  it("a CLI check with only current tools lists them with their versions, missing ones left out", async () => {
    installFakeHost((cmd) =>
      cmd === "cli_update_all"
        ? [
            { tool: "claude", from: "2.0.1", to: "2.0.1", status: "current" },
            { tool: "codex", from: "0.9", status: "current" },
            { tool: "gemini", status: "missing" },
          ]
        : null,
    );
    await act(async () => void render(<SettingsDialog {...base} initialSection="general" />));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "업데이트 확인" })));
    expect(screen.getByTestId("cli-check-row").textContent).toContain("모두 최신 — claude 2.0.1 · codex 0.9");
  });
});

it("formats CLI results and token counts", () => {
  const t = (k: string) => ({ cli_updated: "CLI updated:", cli_update_failed: "CLI update failed:" })[k] ?? k;
  expect(
    cliCheckHint(
      [
        { tool: "claude", from: "1", to: "2", status: "updated" },
        { tool: "agy", status: "failed", detail: " npm error " },
        { tool: "other", status: "failed" },
      ],
      t,
    ),
  ).toBe("CLI updated: Claude Code 1 → 2 / CLI update failed: Antigravity ✕ npm error / CLI update failed: other ✕");
  expect([1_500_000, 200_000, 999, 0, Number.NaN].map(shortTokens)).toEqual(["1.5M", "200k", "999", "", ""]);
});

it("Escape in a confirmation above the settings closes only the confirmation", async () => {
  installFakeHost();
  const closeSettings = vi.fn();
  function Confirm({ onClose }: { onClose: () => void }) {
    const ref = useRef<HTMLDivElement>(null);
    useDialogKeys(ref, onClose);
    return <div ref={ref} data-testid="confirm" />;
  }
  function Both() {
    const [confirm, setConfirm] = useState(true);
    return (
      <>
        <SettingsDialog {...base} onClose={closeSettings} />
        {confirm ? <Confirm onClose={() => setConfirm(false)} /> : null}
      </>
    );
  }
  await act(async () => void render(<Both />));
  await act(async () => void fireEvent.keyDown(document.body, { key: "Escape" }));
  expect(screen.queryByTestId("confirm")).toBeNull();
  expect(closeSettings).not.toHaveBeenCalled();
  await act(async () => void fireEvent.keyDown(document.body, { key: "Escape" }));
  expect(closeSettings).toHaveBeenCalledTimes(1);
});
