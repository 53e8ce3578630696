import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DockviewApi } from "dockview-react";
import { tabFolderKey } from "@/tabs/folders";
import { tabStore } from "@/tabs/store";
import { installFakeHost } from "@/test/fakeHost";
import { ChangedFilesPanel } from "./ChangedFilesPanel";
import { commitAge, readGitStatus } from "./gitStatus";
import { followActiveTab, resetProjectChoiceForTests } from "./projectChoice";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

const NOW = Date.UTC(2026, 11, 13, 12, 0, 0);

describe("the git-status reply", () => {
  it.each([
    ["nothing", null, { ok: false, branch: null, root: null, working: [], commits: [] }],
    ["a refusal", { ok: false, error: "not a git repository" }, { ok: false, branch: null, root: null, working: [], commits: [] }],
    ["a string", "ok", { ok: false, branch: null, root: null, working: [], commits: [] }],
    [
      "a repository with every kind of entry",
      {
        ok: true,
        branch: "trunk",
        root: "/w/p",
        working: [
          { status: "M", path: "a.ts", added: 2, deleted: 1 },
          { status: "R", path: "b new.ts", added: 0, deleted: 0 },
          { status: "??", path: "c.bin", added: null, deleted: 0 },
          { status: "X", path: "odd", added: 1, deleted: 1 },
          { status: "D", path: "", added: 0, deleted: 3 },
        ],
        commits: [
          { sha: "0123456789abcdef", subject: "fix", ts: 1_700_000_000 },
          { sha: "fedcba", subject: "no time", ts: "yesterday" },
        ],
      },
      {
        ok: true,
        branch: "trunk",
        root: "/w/p",
        working: [
          { status: "M", path: "a.ts", added: 2, deleted: 1 },
          { status: "R", path: "b new.ts", added: 0, deleted: 0 },
          { status: "??", path: "c.bin", added: null, deleted: 0 },
        ],
        commits: [{ sha: "0123456789abcdef", subject: "fix", ts: 1_700_000_000 }],
      },
    ],
    [
      "a detached head with a relative root",
      { ok: true, branch: null, root: "p", working: "none", commits: null },
      { ok: true, branch: null, root: null, working: [], commits: [] },
    ],
  ])("%s", (_what, reply, view) => {
    expect(readGitStatus(reply)).toEqual(view);
  });

  it.each([
    [NOW / 1000 - 20, "방금"],
    [NOW / 1000 - 5 * 60, "5분 전"],
    [NOW / 1000 - (3 * 60 + 7) * 60, "3시간 7분 전"],
    [NOW / 1000 - 3 * 86400 - 5, "3일 전"],
    [NOW / 1000 + 600, "방금"],
  ])("a commit made at %d was made %s", (ts, text) => {
    expect(commitAge(ts, NOW)).toBe(text);
  });
});

/** The part of the dock the card reads: its terminal panels and a layout event. */
function fakeDock(ids: string[]) {
  const panels = ids.map((id) => ({ id, api: { component: "terminal" }, params: {}, view: { contentComponent: "terminal" }, group: { api: { location: { type: "grid" } } } }));
  return {
    groups: [{ panels }],
    panels,
    width: 1000,
    height: 700,
    getPanel: (id: string) => panels.find((p) => p.id === id),
    addPanel: vi.fn(),
    onDidLayoutChange: () => ({ dispose() {} }),
  } as unknown as DockviewApi & { addPanel: ReturnType<typeof vi.fn> };
}

const REPLY = {
  ok: true,
  branch: "trunk",
  root: "/w/repo",
  working: [
    { status: "M", path: "src/a.ts", added: 2, deleted: 1 },
    { status: "??", path: "NEW.txt", added: 1, deleted: 0 },
    { status: "D", path: "old.bin", added: null, deleted: null },
  ],
  commits: [{ sha: "0123456789abcdef0123", subject: "add readme", ts: Math.floor(Date.now() / 1000) - 120 }],
};

describe("changed-files card", () => {
  let replies: Record<string, unknown>;
  let host: ReturnType<typeof installFakeHost>;
  const asked = () => host.invoke.mock.calls.filter(([c]) => c === "git_status").map(([, a]) => (a as { path: string }).path);

  beforeEach(() => {
    replies = {};
    host = installFakeHost((cmd, args) => {
      if (cmd === "git_status") return replies[(args as { path: string }).path] ?? null;
      if (cmd === "file_preview_stat") return { path: (args as { path: string }).path, name: "a.ts", size: 3, mime: "text/plain", kind: "text" };
      return null;
    });
    followActiveTab();
  });
  afterEach(() => {
    resetProjectChoiceForTests();
    tabStore.reset();
    window.localStorage.clear();
    delete window.__ZEB_INTERNALS__;
  });

  it("shows the branch, each changed file with its counts and the recent commits of the tab's folder", async () => {
    window.localStorage.setItem(tabFolderKey("terminal-a"), "/w/repo/src");
    replies["/w/repo/src"] = REPLY;
    const dock = fakeDock(["terminal-a"]);
    render(<ChangedFilesPanel dock={dock} panelId="files-1" />);
    await screen.findByTestId("git-working");
    expect(asked()).toEqual(["/w/repo/src"]);
    expect(screen.getByTestId("files-project").textContent).toBe("/w/repo/src");
    expect(screen.getByTestId("git-working").querySelector("h4")?.textContent).toBe("작업 트리 · trunk");
    expect(screen.getAllByTestId("git-entry").map((e) => [e.dataset.status, e.textContent])).toEqual([
      ["M", "M src/a.ts +2 -1"],
      ["??", "?? NEW.txt +1 -0"],
      ["D", "D old.bin"],
    ]);
    expect(screen.getAllByTestId("git-commit").map((e) => e.textContent)).toEqual(["0123456 add readme 2분 전"]);

    // A path opens the file viewer with the file below the repository's top folder.
    fireEvent.click(screen.getByRole("button", { name: "src/a.ts" }));
    await waitFor(() => expect(dock.addPanel).toHaveBeenCalled());
    expect(host.invoke).toHaveBeenCalledWith("file_preview_stat", { path: "/w/repo/src/a.ts", cwd: "/w/repo" });
    expect(dock.addPanel.mock.calls[0][0]).toMatchObject({ component: "fileViewer", params: { path: "/w/repo/src/a.ts", sourcePanel: "files-1" } });
  });

  it.each([
    ["a refusal", { ok: false, error: "not a git repository" }],
    ["a failed command", undefined],
  ])("%s shows that no git information is there", async (_what, reply) => {
    window.localStorage.setItem(tabFolderKey("terminal-a"), "/w/plain");
    if (reply) replies["/w/plain"] = reply;
    render(<ChangedFilesPanel dock={fakeDock(["terminal-a"])} panelId="files-1" />);
    expect((await screen.findByTestId("files-no-git")).textContent).toBe("git 정보를 가져올 수 없습니다");
    expect(screen.queryByTestId("git-working")).toBeNull();
  });

  it("follows the tab the person works in, an agent's folder before the shell's, and asks again on refresh", async () => {
    window.localStorage.setItem(tabFolderKey("terminal-a"), "/w/one");
    window.localStorage.setItem(tabFolderKey("terminal-b"), "/w/two");
    replies["/w/one"] = { ...REPLY, branch: "one" };
    replies["/w/two"] = { ...REPLY, branch: "two" };
    replies["/w/agent"] = { ...REPLY, branch: "agent" };
    render(<ChangedFilesPanel dock={fakeDock(["terminal-a", "terminal-b"])} panelId="files-1" />);
    const heading = () => screen.getByTestId("git-working").querySelector("h4")?.textContent;
    await waitFor(() => expect(heading()).toBe("작업 트리 · one"));

    act(() => tabStore.announceActivation("terminal-b"));
    await waitFor(() => expect(heading()).toBe("작업 트리 · two"));

    act(() => {
      tabStore.register({ panelId: "terminal-b" });
      tabStore.setAgent("terminal-b", { kind: "claude", cwd: "/w/agent" });
    });
    await waitFor(() => expect(heading()).toBe("작업 트리 · agent"));

    const before = asked().length;
    replies["/w/agent"] = { ...REPLY, branch: "agent", working: [] };
    fireEvent.click(screen.getByTestId("files-refresh"));
    await waitFor(() => expect(screen.queryAllByTestId("git-entry")).toHaveLength(0));
    expect(asked().slice(before)).toEqual(["/w/agent"]);
    expect(asked()).toEqual(["/w/one", "/w/two", "/w/agent", "/w/agent"]);
  });

  it("without a tab that has a folder asks nothing and says how to choose a project", async () => {
    render(<ChangedFilesPanel dock={fakeDock(["terminal-a"])} panelId="files-1" />);
    expect(await screen.findByText(/터미널 탭에서 프로젝트 폴더로 이동하면/)).toBeTruthy();
    expect(asked()).toEqual([]);
  });
});
