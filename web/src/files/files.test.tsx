import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { FileViewer } from "./FileViewer";
import { languageFor } from "./language";
import { linkTargetOf, renderMarkdown } from "./markdown";
import { openFileViewer, toggleFileViewerFloat, type DockGroupLike, type DockLike, type DockPanelLike } from "./openFileViewer";
import { clampLine, gutterWindow } from "./SourceView";
import type { ViewerPanelApi } from "./types";

const stat = (path: string, kind = "text") => ({ path, name: path.slice(path.lastIndexOf("/") + 1), size: 2048, mime: "text/plain", kind });

function fakeDock(panels: Array<{ id: string; component: string; location?: string; params?: Record<string, unknown> }>) {
  const groups = new Map<string, DockGroupLike>();
  const calls: string[] = [];
  const made: DockPanelLike[] = panels.map((p) => {
    const group: DockGroupLike = { api: { location: { type: p.location ?? "grid" } } };
    groups.set(p.id, group);
    const panel: DockPanelLike = {
      id: p.id,
      params: p.params,
      view: { contentComponent: p.component },
      group,
      api: {
        updateParameters: (params) => calls.push(`update ${p.id} ${JSON.stringify(params)}`),
        setTitle: (title) => calls.push(`title ${p.id} ${title}`),
        setActive: () => calls.push(`active ${p.id}`),
        location: { type: p.location ?? "grid" },
        moveTo: (o) => calls.push(`move ${p.id} to ${[...groups].find(([, g]) => g === o.group)?.[0] ?? "new"} ${o.position}`),
      },
    };
    return panel;
  });
  const dock: DockLike = {
    panels: made,
    width: 1000,
    height: 500,
    getPanel: (id) => made.find((p) => p.id === id),
    addPanel: (o) => calls.push(`add ${o.id} ${o.title} ${JSON.stringify(o.params)} ${JSON.stringify(o.position)}`),
    addGroup: () => ({ api: { location: { type: "grid" } } }),
    addFloatingGroup: (panel, o) => calls.push(`float ${panel.id} ${JSON.stringify(o)}`),
  };
  return { dock, calls };
}

describe("opening the viewer panel", () => {
  it("reuses the one viewer, keeps its first source panel and retitles it", async () => {
    installFakeHost((cmd, args) => (cmd === "file_preview_stat" ? stat(`/w/${String(args?.path)}`) : null));
    const { dock, calls } = fakeDock([{ id: "v", component: "fileViewer", params: { sourcePanel: "first" } }]);
    await openFileViewer(dock, "second", { path: "b.ts", line: 3 }, "/w", () => 42);
    expect(calls).toEqual([`update v ${JSON.stringify({ path: "/w/b.ts", line: 3, revision: 42, sourcePanel: "first" })}`, "title v b.ts", "active v"]);
  });

  it("adds a viewer to the right of the source panel when there is none, and fails outside the desktop app", async () => {
    const host = installFakeHost(() => stat("/w/a.ts"));
    const { dock, calls } = fakeDock([{ id: "term1", component: "terminal" }]);
    await openFileViewer(dock, "term1", { path: "a.ts" }, "/w", () => 7);
    expect(calls[0]).toBe(`add fileViewer-7 a.ts ${JSON.stringify({ path: "/w/a.ts", revision: 7, sourcePanel: "term1" })} {"referencePanel":"term1","direction":"right"}`);
    expect(host.invoke).toHaveBeenCalledWith("file_preview_stat", { path: "a.ts", cwd: "/w" });
    delete window.__ZEB_INTERNALS__;
    await expect(openFileViewer(dock, "term1", { path: "a.ts" })).rejects.toThrow("로컬 파일은 데스크탑 앱에서 열 수 있습니다");
  });

  it.each([
    ["docks into its source panel's group", [{ id: "src", component: "terminal" }, { id: "other", component: "terminal" }], "move v to src right"],
    ["with its source closed, docks into the first other grid panel", [{ id: "other", component: "terminal" }], "move v to other right"],
    ["with an empty grid, gets a new group", [], "move v to new center"],
  ])("a floating viewer %s", (_name, others, call) => {
    const { dock, calls } = fakeDock([{ id: "v", component: "fileViewer", location: "floating" }, ...others]);
    toggleFileViewerFloat(dock, "v", "src");
    expect(calls).toEqual([call]);
  });

  it("a docked viewer floats at 45 % by 60 %, 16 px from the right and top", () => {
    const { dock, calls } = fakeDock([{ id: "v", component: "fileViewer" }]);
    toggleFileViewerFloat(dock, "v", "src");
    expect(calls).toEqual([`float v ${JSON.stringify({ x: 534, y: 16, width: 450, height: 300 })}`]);
    toggleFileViewerFloat(dock, "gone", "src");
    expect(calls).toHaveLength(1);
  });
});

describe("source view helpers", () => {
  it.each([
    [99, 10, 10],
    [0, 10, null],
    [2.5, 10, null],
    [3, 10, 3],
  ])("target line %s of %s lines is %s", (line, count, expected) => {
    expect(clampLine(line, count)).toBe(expected);
  });

  it("renders only a window of line numbers", () => {
    expect(gutterWindow(0, 0, 5000)).toEqual({ first: 1, count: Math.ceil(1000 / 22) + 15 });
    expect(gutterWindow(22 * 100, 440, 5000)).toEqual({ first: 95, count: 35 });
    expect(gutterWindow(22 * 100, 440, 110)).toEqual({ first: 95, count: 16 });
  });

  it.each([
    ["a.tsx", "typescript"],
    ["Makefile", "makefile"],
    ["x.H", "c"],
    ["page.vue", "xml"],
    ["data.json", "json"],
  ])("language of %s", (name, lang) => {
    expect(languageFor(name)).toBe(lang);
  });
});

describe("Markdown", () => {
  it("drops a javascript: target and keeps web links; unsafe tags go", () => {
    const html = renderMarkdown("[bad](javascript:alert(1)) [good](https://example.com/x) <img src=x onerror=alert(1)><script>x</script>");
    const box = document.createElement("div");
    box.innerHTML = html;
    const links = [...box.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual([null, "https://example.com/x"]);
    expect(box.querySelector("img, script")).toBeNull();
    expect(linkTargetOf(links[0])).toEqual({ inLink: true, href: null });
    expect(linkTargetOf(links[1])).toEqual({ inLink: true, href: "https://example.com/x" });
  });
});

describe("FileViewer", () => {
  const api = (): ViewerPanelApi & { titles: string[]; updates: Array<Record<string, unknown>> } => {
    const a = { titles: [] as string[], updates: [] as Array<Record<string, unknown>>, setTitle: (t: string) => void a.titles.push(t), updateParameters: (p: Record<string, unknown>) => void a.updates.push(p) };
    return a;
  };

  it("shows the first 2 MB of a long log with the truncation notice and the canonical path", async () => {
    installFakeHost((cmd) => {
      if (cmd === "file_preview_stat") return stat("/w/big.log");
      if (cmd === "file_preview_text") return { text: "line\n".repeat(10), truncated: true };
      return null;
    });
    const a = api();
    render(<FileViewer params={{ path: "big.log", line: 4, revision: 1 }} api={a} />);
    await screen.findByText("처음 2MB만 표시합니다");
    expect(screen.getByTestId("viewer-position").textContent).toBe("줄 4");
    expect(a.titles).toEqual(["big.log"]);
    expect(a.updates).toEqual([{ path: "/w/big.log" }]);
  });

  it("discards the answer for an older path that arrives after a newer request", async () => {
    const pending: Array<() => void> = [];
    installFakeHost((cmd, args) => {
      const path = String(args?.path);
      if (cmd === "file_preview_stat") return new Promise((resolve) => pending.push(() => resolve(stat(path))));
      if (cmd === "file_preview_text") return { text: `body of ${path}`, truncated: false };
      return null;
    });
    const a = api();
    const { rerender } = render(<FileViewer params={{ path: "/w/old.ts" }} api={a} />);
    await waitFor(() => expect(pending).toHaveLength(1));
    rerender(<FileViewer params={{ path: "/w/new.ts" }} api={a} />);
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]());
    await waitFor(() => expect(screen.getByTestId("source-view").textContent).toContain("body of /w/new.ts"));
    await act(async () => pending[0]());
    expect(screen.getByTestId("source-view").textContent).not.toContain("old.ts");
    expect(a.titles).toEqual(["new.ts"]);
  });

  it("a click on a javascript: link in rendered Markdown does nothing; an https link opens through the back end", async () => {
    const host = installFakeHost((cmd) => {
      if (cmd === "file_preview_stat") return stat("/w/README.md", "markdown");
      if (cmd === "file_preview_text") return { text: "[bad](javascript:alert(1)) and [good](https://example.com/)", truncated: false };
      return null;
    });
    render(<FileViewer params={{ path: "/w/README.md" }} api={api()} />);
    const bad = await screen.findByText("bad");
    const event = fireEvent.click(bad);
    expect(event).toBe(false);
    expect(host.invoke.mock.calls.some(([c]) => c === "term_open_link")).toBe(false);
    fireEvent.click(screen.getByText("good"));
    expect(host.invoke).toHaveBeenCalledWith("term_open_link", { url: "https://example.com/" });
  });

  it("shows a back-end failure as it is with a retry that loads again", async () => {
    let fail = true;
    installFakeHost((cmd) => {
      if (cmd !== "file_preview_stat") return { text: "ok", truncated: false };
      if (fail) return Promise.reject("파일이 없습니다");
      return stat("/w/a.ts");
    });
    render(<FileViewer params={{ path: "/w/a.ts" }} api={api()} />);
    const error = await screen.findByTestId("viewer-error");
    expect(error.textContent).toContain("파일이 없습니다");
    fail = false;
    fireEvent.click(screen.getByText("다시 시도"));
    await screen.findByTestId("source-view");
  });

  it.each([
    ["the engine refuses the scheme", 4, "http://127.0.0.1:4100/" + "a".repeat(64), false],
    ["the fallback is refused", 4, null, true],
    ["a decode error", 3, "http://127.0.0.1:4100/unused", true],
  ] as const)("a video whose zebview source fails: %s", async (_name, code, answer, fails) => {
    const zebview = `zebview://localhost/${"0123456789abcdef".repeat(2)}`;
    const host = installFakeHost((cmd) => {
      if (cmd === "file_preview_stat") return stat("/w/clip.mp4", "video");
      if (cmd === "file_preview_open") return zebview;
      if (cmd === "file_preview_media_url") return answer ?? Promise.reject("미리보기 허가가 없거나 만료되었습니다");
      return null;
    });
    const { container } = render(<FileViewer params={{ path: "/w/clip.mp4" }} api={api()} />);
    await waitFor(() => expect(container.querySelector("video")?.getAttribute("src")).toBe(zebview));
    const video = container.querySelector("video")!;
    Object.defineProperty(video, "error", { value: { code }, configurable: true });
    fireEvent.error(video);
    if (!fails) {
      await waitFor(() => expect(container.querySelector("video")?.getAttribute("src")).toBe(answer));
      expect(host.invoke).toHaveBeenCalledWith("file_preview_media_url", { url: zebview });
      expect(screen.queryByTestId("viewer-error")).toBeNull();
    } else {
      await waitFor(() => expect(screen.getByTestId("viewer-error").textContent).toContain("지원하지 않는 형식이거나 링크가 만료되었습니다"));
      expect(host.invoke.mock.calls.some(([c]) => c === "file_preview_media_url")).toBe(code === 4);
    }
  });

  it("without a path or outside the desktop app shows the matching notice", () => {
    const { rerender } = render(<FileViewer params={{}} api={api()} />);
    screen.getByText("터미널이나 Files에서 파일 경로를 클릭하세요");
    rerender(<FileViewer params={{ path: "/a" }} api={api()} />);
    screen.getByText("로컬 파일은 데스크탑 앱에서 열 수 있습니다");
  });
});
