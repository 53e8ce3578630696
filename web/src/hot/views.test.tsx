import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { tabStore } from "@/tabs/store";
import { installFakeHost } from "@/test/fakeHost";
import { resetDesktopUpdateForTests } from "./desktopUpdate";
import { resetUpdateStateForTests, setUpdateState } from "./store";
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
