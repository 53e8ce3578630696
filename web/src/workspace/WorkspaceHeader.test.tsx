import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { WorkspaceHeader, type WorkspaceHeaderProps } from "./WorkspaceHeader";

vi.setConfig({ testTimeout: 60_000 });
afterEach(() => vi.unstubAllGlobals());

function renderHeader(desktop: boolean) {
  const calls: string[] = [];
  const note = (name: string) => () => calls.push(name);
  const props: WorkspaceHeaderProps = {
    desktop,
    bulkSelect: false,
    onNewTerminal: note("terminal"),
    onSettings: note("settings"),
    onApiKeys: note("apiKeys"),
    onMonitor: note("monitor"),
    onCompact: note("compact"),
    onHelp: note("help"),
    onAbout: note("about"),
  };
  render(<WorkspaceHeader {...props} />);
  return calls;
}

const menuEntries = () => [...screen.getByTestId("shell-menu").querySelectorAll("button")];

describe("the header's shell menu", () => {
  it("in the app: compact, settings, API keys, monitor, help, about, each doing its own", async () => {
    installFakeHost(() => null);
    let calls: string[] = [];
    await act(async () => void (calls = renderHeader(true)));
    expect(menuEntries().map((b) => b.textContent)).toEqual(["컴팩트", "설정", "API 키", "모니터", "도움말", "정보"]);
    for (const b of menuEntries()) fireEvent.click(b);
    expect(calls).toEqual(["compact", "settings", "apiKeys", "monitor", "help", "about"]);
    // The keys button sits before the new-terminal button and opens the same page.
    const keys = screen.getByTestId("header-api-keys");
    expect(keys.getAttribute("aria-label")).toBe("API 키");
    expect(keys.compareDocumentPosition(screen.getByTestId("new-terminal")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(keys);
    expect(calls.at(-1)).toBe("apiKeys");
  });

  it("in a browser: no keys button and only the entries that work there", async () => {
    await act(async () => void renderHeader(false));
    expect(menuEntries().map((b) => b.textContent)).toEqual(["설정", "모니터", "도움말", "정보"]);
    expect(screen.queryByTestId("header-api-keys")).toBeNull();
  });
});
