import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { changeLang, type LangCode } from "@/i18n/lang";
import { translate } from "@/i18n/translate";
import { tabStore } from "@/tabs/store";
import { installFakeHost } from "@/test/fakeHost";
import { resetDesktopUpdateForTests } from "./desktopUpdate";
import { resetUpdateStateForTests, setUpdateState } from "./store";
import { AboutDialog } from "./AboutDialog";
import { HotStatusLine, UpdateButton } from "./UpdateViews";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => {
  tabStore.reset();
  resetUpdateStateForTests();
  resetDesktopUpdateForTests();
});

it("with busy tabs the first press of install-now only warns, the second installs", async () => {
  const host = installFakeHost((cmd) => (cmd === "plugin:updater|check" ? { version: "1.0.400", body: null } : null));
  setUpdateState({ pending: { version: "1.0.400", notes: null } });
  tabStore.register({ panelId: "terminal-a", agent: { kind: "codex", status: "busy", name: "api" } });
  await act(async () => void render(<UpdateButton />));
  expect(screen.getByTestId("update-button").textContent).toBe("1.0.400 업데이트 · 재시작");
  await act(async () => void fireEvent.click(screen.getByTestId("update-button")));
  expect(screen.getByTestId("update-menu").textContent).toContain("api · 응답 중");
  await act(async () => void fireEvent.click(screen.getByTestId("update-install-now")));
  expect(screen.getByTestId("update-install-now").textContent).toBe("작업 중 1개가 끊깁니다 — 한 번 더 누르면 설치");
  const installs = () => host.invoke.mock.calls.filter(([c]) => c.startsWith("plugin:updater|download")).length;
  expect(installs()).toBe(0);
  await act(async () => void fireEvent.click(screen.getByTestId("update-install-now")));
  expect(installs()).toBe(1);
  expect(host.invoke.mock.calls.some(([c]) => c === "restart_app")).toBe(true);
});

it("the status line announces a waiting version", async () => {
  setUpdateState({ hot: "waiting", hotVersion: "1.0.331" });
  await act(async () => void render(<HotStatusLine />));
  expect(screen.getByRole("status").textContent).toBe("업데이트 v1.0.331 적용 대기");
});

describe("the About dialog's update state", () => {
  beforeEach(() => void vi.spyOn(console, "error").mockImplementation(() => {}));
  afterEach(() => act(() => changeLang("ko")));

  // What the updater plugin's check does, and what the dialog then says.
  const cases: Array<[string, LangCode, () => unknown, string, boolean]> = [
    ["an offered build", "ko", () => ({ version: "1.0.400", body: null }), "새 버전 1.0.400 있음", true],
    ["an answer with nothing newer", "ko", () => null, "최신 버전입니다", false],
    ["an unreachable update host", "ko", unreachable, "업데이트 확인 실패", false],
    ["an unreachable update host", "en", unreachable, "Update check failed", false],
    ["an unreachable update host", "ja", unreachable, "アップデートの確認に失敗", false],
  ];
  it.each(cases)("%s shows its state (%s)", async (_name, lang, check, text, installOffered) => {
    act(() => changeLang(lang));
    installFakeHost((cmd) => (cmd === "plugin:updater|check" ? check() : null));
    await act(async () => void render(<AboutDialog open onClose={() => {}} />));
    await waitFor(() => expect(screen.getByTestId("about-update-state").textContent).toBe(text));
    expect(screen.queryByRole("button", { name: translate(lang, "upd_install_restart") }) !== null).toBe(installOffered);
    expect((screen.getByRole("button", { name: translate(lang, "upd_check_now") }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a failed check is tried again from its button and then tells the answer", async () => {
    let reachable = false;
    const host = installFakeHost((cmd) => (cmd !== "plugin:updater|check" ? null : reachable ? null : unreachable()));
    await act(async () => void render(<AboutDialog open onClose={() => {}} />));
    await waitFor(() => expect(screen.getByTestId("about-update-state").textContent).toBe("업데이트 확인 실패"));
    reachable = true;
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "업데이트 확인" })));
    await waitFor(() => expect(screen.getByTestId("about-update-state").textContent).toBe("최신 버전입니다"));
    expect(host.invoke.mock.calls.filter(([c]) => c === "plugin:updater|check")).toHaveLength(2);
  });

  it("an earlier offer does not make a failed check look like an answer", async () => {
    setUpdateState({ pending: { version: "1.0.400", notes: null } });
    installFakeHost((cmd) => (cmd === "plugin:updater|check" ? unreachable() : null));
    await act(async () => void render(<AboutDialog open onClose={() => {}} />));
    await waitFor(() => expect(screen.getByTestId("about-update-state").textContent).toBe("업데이트 확인 실패"));
  });
});

function unreachable(): never {
  throw "update check failed: download failed: Could not resolve host: app.zebkorvane.com";
}
