import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { CliActionButton } from "./CliActionButton";

describe("CliActionButton with coded setup failures", () => {
  it.each([
    ["login", "login_cli", "E_NOT_INSTALLED|claude 이 아직 설치되지 않았어요", "이 도구가 아직 설치되지 않았습니다."],
    ["install", "install_cli", "E_NEEDS_NODE|npm 을 찾지 못했어요", "기본 도구(Node)가 필요합니다."],
  ] as const)("%s shows the message of the code and the detail", async (kind, command, failure, message) => {
    const host = installFakeHost(() => Promise.reject(failure));
    render(<CliActionButton kind={kind} agentKey="claude" />);
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(host.invoke).toHaveBeenCalledWith(command, { agent: "claude" });
    const alert = screen.getByRole("alert").textContent!;
    expect(alert).toContain(message);
    expect(alert).toContain(failure.split("|")[1]);
    expect(alert).not.toContain("E_");
  });
});
