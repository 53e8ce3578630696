import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { WorkspacePlaceholder } from "./WorkspacePlaceholder";

describe("WorkspacePlaceholder", () => {
  it("shows a command's answer and the last event from the desktop host", async () => {
    const host = installFakeHost((cmd) => (cmd === "hot_status" ? { active: null } : null));
    await act(async () => {
      render(<WorkspacePlaceholder />);
    });
    expect(screen.getByTestId("bridge-mode").textContent).toBe("데스크톱 앱에 연결됨");
    expect(JSON.parse(screen.getByTestId("command-answer").textContent!)).toEqual({ active: null });
    act(() => host.emit("menu-check-update", { n: 1 }));
    expect(screen.getByTestId("last-event").textContent).toBe('menu-check-update {"n":1}');
  });

  it("in a browser says so and shows a null answer", async () => {
    await act(async () => {
      render(<WorkspacePlaceholder />);
    });
    expect(screen.getByTestId("bridge-mode").textContent).toBe("브라우저에서 실행 중 (데스크톱 기능 없음)");
    expect(screen.getByTestId("command-answer").textContent).toBe("null");
  });
});
