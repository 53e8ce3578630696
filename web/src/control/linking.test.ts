import { afterEach, describe, expect, it, vi } from "vitest";
import type { ContextSnapshot } from "@/handoff/handoffCommands";
import type { TabHandle } from "@/tabs/types";
import { COMPACTING_ANSWER_MS, createLinker, type LinkDeps, type LinkRequest } from "./linking";
import type { WorkspaceOps, WorkspacePanel } from "./performer";

const snapshot: ContextSnapshot = { path: "/h/.zeb-korvane/session-bridges/s.md", sessionId: "s-1", cwd: "/w", mode: "recent" };
const source: TabHandle = { panelId: "src", agent: { kind: "claude", status: "idle", sessionId: "s-1" } };

function setup(over: Partial<LinkDeps> = {}) {
  const panels: WorkspacePanel[] = [{ id: "src", title: "Build", component: "terminal", params: {} }];
  const opened: Array<{ title?: string; command?: string; params?: Record<string, unknown>; cwd?: string }> = [];
  const ops = {
    panels: () => panels,
    activate: vi.fn(),
    openTerminal: (req: (typeof opened)[number]) => {
      opened.push(req);
      const id = `new-${opened.length}`;
      panels.push({ id, title: req.title ?? "", component: "terminal", params: req.params ?? {} });
      return id;
    },
  } as unknown as WorkspaceOps;
  const deps: LinkDeps = {
    workspace: () => ops,
    tabs: () => [source],
    sourceTitle: () => "Build",
    snapshot: async () => snapshot,
    compactThenSnapshot: async () => ({ snapshot, notice: null }),
    agyModels: async () => ["gemini-3-pro"],
    savedAgyModel: () => null,
    text: (key, values) => `${key}${values ? JSON.stringify(values) : ""}`,
    notice: vi.fn(),
    ...over,
  };
  return { link: createLinker(deps), opened, panels, ops, deps };
}

const pair = (over: Partial<LinkRequest> = {}): LinkRequest => ({ source, target: "codex", task: null, writable: false, compactFirst: false, model: null, ...over });

afterEach(() => vi.useRealTimers());

describe("linking an agent tab", () => {
  it("opens a linked panel, then reuses it for the same session and target", async () => {
    const { link, opened, ops } = setup();
    const first = await link(pair());
    expect(first).toEqual({ tab: "new-1", sourceTab: "src", sourceSessionId: "s-1", status: "starting", context: "recent", writable: false, resultTool: "read_tab" });
    expect(opened[0].params).toEqual({ linkedClaudeTab: "src", linkedClaudeSessionId: "s-1", codexLinkKind: "pair", handoffTarget: "codex", handoffWritable: false });
    expect(opened[0].title).toBe('control_link_title{"title":"Build","label":"Codex"}');
    expect(opened[0].command).toContain(snapshot.path);
    expect(await link(pair())).toEqual({ tab: "new-1", reused: true });
    expect(ops.activate).toHaveBeenCalledWith("new-1");
    // A task always gets a panel of its own.
    expect(await link(pair({ task: "fix it", writable: true }))).toMatchObject({ tab: "new-2", writable: true });
    expect(opened[1].params).toMatchObject({ codexLinkKind: "task", handoffWritable: true });
  });

  it("refuses a second link of one source while the first runs", async () => {
    let release: (s: ContextSnapshot) => void = () => {};
    let calls = 0;
    const { link } = setup({ snapshot: () => (calls++ === 0 ? new Promise((r) => (release = r)) : Promise.resolve(snapshot)) });
    const first = link(pair());
    await expect(link(pair({ target: "claude" }))).rejects.toThrow("control_link_busy");
    release(snapshot);
    await expect(first).resolves.toMatchObject({ tab: "new-1" });
    await expect(link(pair({ target: "claude" }))).resolves.toMatchObject({ tab: "new-2" });
  });

  it.each([
    ["no snapshot", { snapshot: async () => null }, "control_link_no_context"],
    ["source closed", { tabs: () => [] }, "control_link_source_closed"],
  ])("%s fails with its text", async (_name, over, text) => {
    const { link } = setup(over as Partial<LinkDeps>);
    await expect(link(pair())).rejects.toThrow(text);
  });

  it("checks agy models against the list and labels Gemini models", async () => {
    const { link, opened } = setup();
    await expect(link(pair({ target: "agy", model: "unknown-model" }))).rejects.toThrow("지원하지 않는 agy 모델입니다");
    await link(pair({ target: "agy", model: "gemini-3-pro" }));
    expect(opened[0].title).toContain('"label":"Gemini"');
    expect(opened[0].params).toMatchObject({ handoffTarget: "agy", handoffModel: "gemini-3-pro" });
  });

  it("answers compacting when the compaction outlasts the wait, and the panel appears later", async () => {
    vi.useFakeTimers();
    const { link, panels } = setup({
      compactThenSnapshot: () => new Promise((r) => setTimeout(() => r({ snapshot, notice: null }), 120000)),
    });
    const answer = link(pair({ compactFirst: true }));
    await vi.advanceTimersByTimeAsync(COMPACTING_ANSWER_MS);
    expect(await answer).toEqual({ status: "compacting", sourceTab: "src", sourceSessionId: "s-1", resultTool: "list_workspace" });
    expect(panels.map((p) => p.id)).toEqual(["src"]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(panels.find((p) => p.id === "new-1")?.params).toMatchObject({ linkedClaudeTab: "src" });
  });

  it("shows a compaction's late failure on the source tab once the caller heard compacting", async () => {
    vi.useFakeTimers();
    const notice = vi.fn();
    const { link } = setup({
      notice,
      compactThenSnapshot: () => new Promise((_r, reject) => setTimeout(() => reject(new Error("원본에 /compact 를 보내지 못했습니다")), 90000)),
    });
    const answer = link(pair({ compactFirst: true }));
    await vi.advanceTimersByTimeAsync(COMPACTING_ANSWER_MS);
    expect(await answer).toMatchObject({ status: "compacting" });
    await vi.advanceTimersByTimeAsync(20000);
    expect(notice).toHaveBeenCalledWith("src", "원본에 /compact 를 보내지 못했습니다");
    // The source is free for a new link afterwards.
    vi.useRealTimers();
    await expect(link(pair())).resolves.toMatchObject({ tab: "new-1" });
  });
});
