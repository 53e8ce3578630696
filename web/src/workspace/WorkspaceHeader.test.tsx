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

describe("a header short of room", () => {
  afterEach(() => vi.restoreAllMocks());

  /** Lays the header out 400 px wide, every action 100 px whole and 30 px as an icon, the title 80 px. */
  function narrowLayout() {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("zk-ws-header") ? 400 : 0;
    });
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const width = this.matches("[data-measure]") ? (this.getAttribute("data-form") === "icon" ? 30 : 100) : this.matches(".zk-ws-header > strong") ? 80 : 0;
      return { x: 0, y: 0, left: 0, top: 0, right: width, bottom: 20, width, height: 20, toJSON: () => ({}) } as DOMRect;
    });
  }

  it("turns actions into icons and moves the rest into the overflow menu, every one still doing its own", async () => {
    installFakeHost(() => null);
    narrowLayout();
    let calls: string[] = [];
    await act(async () => void (calls = renderHeader(true)));
    // Inline: the two main actions as icons named by their labels, and settings whole.
    const terminal = screen.getByTestId("new-terminal");
    expect([terminal.getAttribute("aria-label"), terminal.getAttribute("title"), terminal.textContent]).toEqual(["새 터미널", "새 터미널", ""]);
    expect(menuEntries().map((b) => b.textContent)).toEqual(["설정"]);
    fireEvent.click(terminal);
    expect(calls).toEqual(["terminal"]);

    const more = screen.getByTestId("header-more");
    const entries = () => [...screen.getByTestId("header-more-menu").querySelectorAll("button")];
    fireEvent.click(more);
    expect(entries().map((b) => b.textContent)).toEqual(["컴팩트", "API 키", "모니터", "도움말", "정보"]);
    for (let i = 0; i < 5; i += 1) {
      if (!screen.queryByTestId("header-more-menu")) fireEvent.click(more);
      fireEvent.click(entries()[i]);
      // Each choice closes the menu.
      expect(screen.queryByTestId("header-more-menu")).toBeNull();
    }
    expect(calls).toEqual(["terminal", "compact", "apiKeys", "monitor", "help", "about"]);
  });

  it("shows every action whole and no overflow button when there is room", async () => {
    installFakeHost(() => null);
    await act(async () => void renderHeader(true));
    expect(screen.queryByTestId("header-more")).toBeNull();
    expect(screen.getByTestId("new-terminal").textContent).toBe("새 터미널");
  });
});
