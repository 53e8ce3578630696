import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { TerminalPanel } from "./TerminalPanel";

describe("TerminalPanel", () => {
  it("in a plain browser only says that the terminal is for the desktop app", () => {
    render(<TerminalPanel panelId="p" />);
    expect(screen.getByTestId("terminal-desktop-only").textContent).toBe(
      "터미널은 데스크탑 앱 전용입니다 — 브라우저에는 셸을 열 방법이 없습니다.",
    );
  });
});
