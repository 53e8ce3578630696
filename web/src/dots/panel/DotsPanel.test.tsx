import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { ChatEntry, PageState, QuestionCard as Prompt } from "@/chat/pageStore";
import { installFakeHost } from "@/test/fakeHost";
import { tabStore } from "@/tabs/store";
import type { TabActivity, TabHandle } from "@/tabs/types";
import { resetDraftsForTests } from "@/ui/drafts";
import { listToasts, resetToastsForTests } from "@/ui/toasts";
import { progressKeyOf } from "../profile";
import { voiceTesting } from "../voice/playback";
import { resetWalletsForTests, WALLET_PREFIX } from "../wallet";
import { DotsPanel, type DotsContainerApi, type DotsHostApi } from "./DotsPanel";
import { QuestionCard, toolSummary } from "./parts";

/*
 * The Dots panel under jsdom: the tab registry is the real store, the host a
 * fake bridge; the conversation loader, the safe sender and the office scene
 * are stand-ins the tests steer.
 */

const page = vi.hoisted(() => ({ current: null as unknown }));
vi.mock("@/conversation/transcriptLoader", () => ({
  loadTranscriptPage: vi.fn(async () => page.current),
}));
const send = vi.hoisted(() => ({ fn: vi.fn() }));
vi.mock("@/automation/safeSend", async (original) => ({ ...(await original<object>()), safeSend: (...args: unknown[]) => send.fn(...args) }));
const router = vi.hoisted(() => ({ id: "router-1", shown: 0 }));
vi.mock("@/router/routerTab", async (original) => ({
  ...(await original<object>()),
  isRouterPanel: (id: string | null | undefined) => id === router.id,
  showRouter: () => {
    router.shown += 1;
  },
}));
const officeMembers = vi.hoisted(() => ({ seen: null as null | ((members: { id: string; coins: number | null }[]) => void) }));
vi.mock("../office/OfficeView", () => ({
  OfficeView: ({ members, onSelect }: { members: { id: string; title: string; coins: number | null }[]; onSelect: (id: string) => void }) => (
    officeMembers.seen?.(members),
    <div data-testid="office">
      {members.map((m) => (
        <button key={m.id} type="button" data-member={m.id} onClick={() => onSelect(m.id)}>
          {m.title}
        </button>
      ))}
    </div>
  ),
}));

function emptyPage(over: Partial<PageState> = {}) {
  return { entries: [], pendingQuestions: [], sessionId: "s1", hasMore: false, cursor: 0, ...over };
}

interface FakePanel {
  id: string;
  title?: string;
  params?: Record<string, unknown>;
  api: { setActive: () => void };
}

function dock(panels: { id: string; title?: string }[]): DotsContainerApi & { panels: Map<string, FakePanel> } {
  const map = new Map<string, FakePanel>(panels.map((p) => [p.id, { ...p, api: { setActive: vi.fn() } }]));
  return { panels: map, getPanel: (id) => map.get(id) };
}

function host(): DotsHostApi & { close: Mock<() => void>; setVisible: (v: boolean) => void } {
  let listener: ((e: { isVisible: boolean }) => void) | null = null;
  return {
    id: "playground",
    close: vi.fn<() => void>(),
    isVisible: true,
    setTitle: vi.fn(),
    onDidVisibilityChange: (l) => {
      listener = l;
      return { dispose: () => (listener = null) };
    },
    setVisible: (v) => act(() => listener?.(v ? { isVisible: true } : { isVisible: false })),
  };
}

function addTab(panelId: string, record: Partial<TabHandle> = {}, activity?: { state: TabActivity["state"]; done?: boolean; detail?: string }) {
  tabStore.register({ panelId, ...record });
  if (!activity) return;
  // "Done" is the mark of busy work that ended while nobody watched the panel.
  if (activity.done) tabStore.setActivity(panelId, "busy", null, { now: Date.now() - 60_000 });
  tabStore.setActivity(panelId, activity.state, activity.detail ?? null);
}

const claude = (status: string, more: Record<string, unknown> = {}) => ({ agent: { kind: "claude", status, sessionId: "s1", cwd: "/work/app", ...more } });
const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearInterval", "clearTimeout", "Date"] });
  installFakeHost((cmd) => (cmd === "dot_profiles" ? {} : cmd === "dot_voice_list" ? { pool: [{ id: "v1", name: "Ari" }], assigned: {} } : null));
  page.current = emptyPage();
  send.fn = vi.fn();
  router.shown = 0;
  tabStore.reset();
  voiceTesting.reset();
  resetDraftsForTests();
  resetToastsForTests();
  window.localStorage.setItem("zeb-dots-view", "list");
});

afterEach(() => {
  tabStore.reset();
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  vi.useRealTimers();
});

const rowOf = (panelId: string) => document.querySelector(`.dot-row[data-panel-id="${panelId}"]`) as HTMLElement;
const statusOf = (panelId: string) => rowOf(panelId).querySelector(".dot-status")!.textContent;

describe("DotsPanel list", () => {
  it("shows each tab as a Dot with its state and status line, the counts and the chief", async () => {
    const rows: [string, Partial<TabHandle>, Parameters<typeof addTab>[2], string, string][] = [
      ["p-work", claude("busy"), undefined, "work", "일하는 중"],
      ["p-ask", claude("waiting"), undefined, "ask", "질문 대기"],
      ["p-rest", claude("idle"), undefined, "rest", "쉬는 중"],
      ["p-unknown", claude("unknown"), undefined, "rest", "확인 불가"],
      ["p-none", {}, undefined, "rest", "확인 불가"],
      ["p-done", claude("idle"), { state: null, done: true }, "done", "끝남"],
      ["p-queue", claude("busy", { busyCause: "heavy", heavyPosition: 3 }), undefined, "queue", "heavy 차례 대기 · 3번째"],
      ["p-bg", claude("busy", { busyCause: "shell" }), undefined, "rest", "응답 끝 · 백그라운드 실행 중"],
      ["p-err", { exited: true }, undefined, "error", "종료·오류"],
    ];
    for (const [id, record, activity] of rows) addTab(id, record, activity);
    addTab("p-nodock", claude("busy"));
    const container = dock([...rows.map(([id]) => ({ id, title: id })), { id: "p-chief", title: "ZEB KORVANE 비서" }]);
    addTab("p-chief", claude("idle"));
    render(<DotsPanel containerApi={container} api={host()} />);
    await flush();
    for (const [id, , , state, line] of rows) {
      expect(rowOf(id).dataset.state, id).toBe(state);
      expect(statusOf(id), id).toBe(line);
    }
    expect(rowOf("p-nodock")).toBeNull();
    const counts = document.querySelector(".dot-counts")!;
    expect(counts.textContent).toBe("일하는 중 1 · 질문 대기 1 · 차례 대기 1");
    // Each count is one unit with its label: a narrow list wraps between counts, never between a label and its number.
    expect([...counts.querySelectorAll("span")].map((s) => s.textContent)).toEqual(["일하는 중 1", "질문 대기 1", "차례 대기 1"]);
    expect(document.querySelector(".dot-chief")!.textContent).toBe("대장 ZEB KORVANE 비서가 다른 zebbit 보고를 모아 줍니다");
    // The first Dot is selected by default; its row carries the name, the cli and the line.
    expect(rowOf("p-work").querySelector("button")!.getAttribute("aria-current")).toBe("true");
    expect(rowOf("p-work").querySelector("button")!.getAttribute("aria-label")).toBe("p-work · claude · 일하는 중");
    expect(rowOf("p-work").querySelector(".dot-avatar.dot-work svg")).not.toBeNull();
  });

  it("shows the empty note with a new-terminal button when no tab is open, and only the desktop note in a browser", async () => {
    const { unmount } = render(<DotsPanel containerApi={dock([])} api={host()} />);
    await flush();
    expect(screen.getByText("열린 터미널 탭이 없습니다")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "+ 새 zebbit" })).toHaveLength(2);
    unmount();
    delete window.__ZEB_INTERNALS__;
    const { container } = render(<DotsPanel containerApi={dock([])} api={host()} />);
    expect(container.textContent).toBe("zebbits는 데스크탑 앱에서 사용할 수 있습니다");
  });

  it.each([
    ["list", "list"],
    ["office", "office"],
    ["garbage", "office"],
    [null, "office"],
  ])("opens with zeb-dots-view %s in the %s view and stores a switch", async (stored, view) => {
    if (stored === null) window.localStorage.removeItem("zeb-dots-view");
    else window.localStorage.setItem("zeb-dots-view", stored);
    addTab("p1", claude("idle"));
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={host()} />);
    await flush();
    expect(document.querySelector(".dots-panel")!.getAttribute("data-view")).toBe(view);
    if (view === "office") fireEvent.click(screen.getByRole("button", { name: "목록 보기" }));
    else fireEvent.click(screen.getByRole("button", { name: "오피스 보기" }));
    expect(window.localStorage.getItem("zeb-dots-view")).toBe(view === "office" ? "list" : "office");
  });
});

describe("composer", () => {
  async function openList() {
    addTab("p1", claude("idle"));
    const api = host();
    const onLeave = vi.fn();
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={api} onLeave={onLeave} />);
    await flush();
    return { api, onLeave, input: screen.getByRole("textbox", { name: "app에게 메시지 보내기" }) as HTMLInputElement };
  }

  it("refuses a 20,001st character", async () => {
    const { input } = await openList();
    expect(input.maxLength).toBe(20000);
    fireEvent.change(input, { target: { value: "x".repeat(20001) } });
    expect(input.value).toHaveLength(20000);
  });

  it.each([
    ["queued", async () => ({ sent: true, queued: true, outcome: "queued" }), "터미널에 쓰던 글이 끝나면 보낼게요", ""],
    ["sent", async () => ({ sent: true, outcome: "submitted" }), "보냈어요", ""],
    ["failed", async () => Promise.reject(new Error("질문 창이 열려 있어 보내지 않았습니다")), "질문 창이 열려 있어 보내지 않았습니다", "hello"],
    ["partly typed", async () => Promise.reject(new Error("입력 일부가 전송됐을 수 있습니다.")), "입력 일부가 전송됐을 수 있습니다.", ""],
  ])("reports a %s message and keeps the draft only when nothing reached the terminal", async (_name, outcome, feedback, left) => {
    send.fn = vi.fn(outcome);
    const { input } = await openList();
    fireEvent.change(input, { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "보내기" }));
    await flush();
    expect(send.fn).toHaveBeenCalledWith(expect.objectContaining({ panelId: "p1" }), "hello", expect.objectContaining({ routingRevision: undefined }));
    expect(screen.getByRole("status").textContent).toBe(feedback);
    expect(input.value).toBe(left);
  });

  it("sends nothing blank and blocks the composer while the Dot is in trouble", async () => {
    const { input } = await openList();
    const button = screen.getByRole("button", { name: "보내기" }) as HTMLButtonElement;
    fireEvent.change(input, { target: { value: "   " } });
    expect(button.disabled).toBe(true);
    act(() => tabStore.setExit("p1", true, false));
    expect((screen.getByRole("textbox", { name: "app에게 메시지 보내기" }) as HTMLInputElement).disabled).toBe(true);
  });

  it("keeps Escape in the composer and closes the overlay with Escape elsewhere", async () => {
    const { api, input } = await openList();
    fireEvent.keyDown(input, { key: "Escape" });
    expect(api.close).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("button", { name: "목록" }), { key: "Escape" });
    expect(api.close).toHaveBeenCalledTimes(1);
  });
});

describe("profile sheet", () => {
  it("takes the focus, returns it to the Dot's head on Escape, and saves a look with an undo notice", async () => {
    addTab("p1", claude("idle"));
    const api = host();
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={api} onLeave={() => {}} />);
    await flush();
    const head = screen.getByRole("button", { name: "동료 프로필" });
    fireEvent.click(head);
    const sheet = screen.getByRole("dialog", { name: "동료 프로필" });
    expect(document.activeElement).toBe(within(sheet).getAllByRole("button")[0]);
    expect(within(sheet).getByText("/work/app")).toBeTruthy();
    fireEvent.click(within(sheet).getByRole("tab", { name: "모습" }));
    const before = (document.querySelector(".dot-row-main .dot-avatar") as HTMLElement).innerHTML;
    fireEvent.click(within(sheet).getByRole("button", { name: "색 #454451" }));
    expect(JSON.parse(window.localStorage.getItem("zeb-dots-identity:p1")!).color).toBe("#454451");
    const [toast] = listToasts();
    expect(toast).toMatchObject({ message: "동료 모습을 저장했습니다", actionLabel: "되돌리기", dedupeKey: "dot:p1" });
    act(() => void toast.undo!());
    expect((document.querySelector(".dot-row-main .dot-avatar") as HTMLElement).innerHTML).toBe(before);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "동료 프로필" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "동료 프로필" }));
    expect(api.close).not.toHaveBeenCalled();
  });
});

describe("voice", () => {
  it("keeps a question that was waiting before the agent was known silent, and speaks a later one", async () => {
    const spoken: string[] = [];
    installFakeHost((cmd, args) => {
      if (cmd === "dot_speak") spoken.push(String(args?.panelId));
      return cmd === "dot_profiles" ? {} : cmd === "dot_voice_list" ? { pool: [{ id: "v1", name: "Ari" }], assigned: {} } : null;
    });
    // As after a reload: the tabs are listed before their agents are known.
    addTab("p1");
    addTab("p2");
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "one" }, { id: "p2", title: "two" }])} api={host()} />);
    await flush();
    act(() => tabStore.setAgent("p1", claude("waiting").agent as never));
    act(() => tabStore.setAgent("p2", claude("busy").agent as never));
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(rowOf("p1").dataset.state).toBe("ask");
    expect(spoken).toEqual([]);

    act(() => tabStore.setAgent("p2", claude("waiting").agent as never));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(spoken).toEqual(["p2"]);
  });
});

describe("wallet", () => {
  it("shows the project's stored wallet in the profile and as the office member's coins, and unknown without one", async () => {
    resetWalletsForTests();
    window.localStorage.setItem(`${WALLET_PREFIX}${progressKeyOf("/work/app", "App")}`, JSON.stringify({ v: 2, panels: { gone: 1500, p1: 200 }, spent: 300, owned: [], wallsOwned: [], floorsOwned: [] }));
    addTab("p1", claude("idle"));
    addTab("p2", claude("idle", { cwd: "/work/other" }));
    const seen: { id: string; coins: number | null }[][] = [];
    officeMembers.seen = (members) => seen.push(members.map((m) => ({ id: m.id, coins: m.coins })));
    window.localStorage.setItem("zeb-dots-view", "office");
    const { unmount } = render(<DotsPanel containerApi={dock([{ id: "p1", title: "App" }, { id: "p2", title: "other" }])} api={host()} />);
    await flush();
    expect(seen.at(-1)).toEqual([
      { id: "p1", coins: 1400 },
      { id: "p2", coins: null },
    ]);
    unmount();
    officeMembers.seen = null;

    window.localStorage.setItem("zeb-dots-view", "list");
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "App" }, { id: "p2", title: "other" }])} api={host()} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "동료 프로필" }));
    const card = screen.getByRole("dialog", { name: "동료 프로필" }).querySelector(".dot-wallet-card") as HTMLElement;
    expect(card.dataset.wallet).toBe("known");
    expect(within(card).getByText("자산 1,400 코인")).toBeTruthy();
    expect(within(card).getByText(/^번 것 1,700 · 쓴 것 300/)).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });

    fireEvent.click(rowOf("p2").querySelector(".dot-row-main")!);
    fireEvent.click(screen.getByRole("button", { name: "동료 프로필" }));
    const unknown = screen.getByRole("dialog", { name: "동료 프로필" }).querySelector(".dot-wallet-card") as HTMLElement;
    expect(unknown.dataset.wallet).toBe("unknown");
    expect(within(unknown).getByRole("status").textContent).toBe("자산 확인 불가");
    expect(within(unknown).getByRole("button", { name: "방 꾸미기" })).toBeTruthy();
  });
});

describe("room", () => {
  it("opens the Dot's room from its row, and the editor from the profile's wallet card, under the project's wallet", async () => {
    resetWalletsForTests();
    window.localStorage.setItem(`${WALLET_PREFIX}${progressKeyOf("/work/app", "App")}`, JSON.stringify({ v: 2, panels: { p1: 3_000 }, spent: 0, owned: [], wallsOwned: [], floorsOwned: [] }));
    addTab("p1", claude("idle"));
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "App" }])} api={host()} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "App의 방" }));
    const sheet = screen.getByRole("dialog", { name: "App의 방" });
    expect(within(sheet).getByText("이 화면에서는 3D 방을 그릴 수 없습니다")).toBeTruthy();
    expect(within(sheet).getByText("자산 3,000 코인")).toBeTruthy();
    fireEvent.click(within(sheet).getAllByRole("button", { name: "방 닫기" })[0]);
    expect(screen.queryByRole("dialog", { name: "App의 방" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "동료 프로필" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "동료 프로필" })).getByRole("button", { name: "방 꾸미기" }));
    const editor = screen.getByRole("dialog", { name: "App의 방" });
    expect(within(editor).getByRole("button", { name: "꾸미기 끝내기" })).toBeTruthy();
    const shelf = editor.querySelector('.dot-room-buy[aria-label^="책장"]') as HTMLButtonElement;
    expect(shelf.disabled).toBe(false);
  });
});

describe("computer view", () => {
  it("reads the screen every 750 ms only while the panel is visible, and greets until closed once", async () => {
    const screenText = vi.fn(() => "⏺ Reading files\n  ⎿ done");
    addTab("p1", { ...claude("busy"), screenText });
    const api = host();
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={api} />);
    await flush();
    expect(screenText).toHaveBeenCalledWith(160);
    expect(document.querySelector(".dot-screen .dot-acc")!.textContent).toBe("⏺");
    expect(document.querySelector(".dot-screen .dot-dim")!.textContent).toContain("⎿ done");
    const calls = screenText.mock.calls.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(750 * 4);
    });
    expect(screenText.mock.calls.length).toBeGreaterThanOrEqual(calls + 4);
    api.setVisible(false);
    const hiddenAt = screenText.mock.calls.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(750 * 4);
    });
    expect(screenText.mock.calls.length).toBe(hiddenAt);
    api.setVisible(true);
    fireEvent.click(within(document.querySelector(".dot-greet") as HTMLElement).getByRole("button"));
    expect(document.querySelector(".dot-greet")).toBeNull();
    expect(window.localStorage.getItem("zeb-dots-greet:p1")).toBe("seen");
  });
});

describe("office", () => {
  it("opens the router conversation for the router Dot and the drawer for any other", async () => {
    window.localStorage.setItem("zeb-dots-view", "office");
    addTab("p1", claude("idle"));
    addTab(router.id, claude("idle"));
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={host()} />);
    await flush();
    fireEvent.click(document.querySelector(`[data-member="${router.id}"]`)!);
    expect(router.shown).toBe(1);
    expect(document.querySelector(".dots-panel")!.hasAttribute("data-chat-open")).toBe(false);
    // The router Dot is in the office but not in the counts or the list.
    expect(document.querySelectorAll("[data-member]")).toHaveLength(2);
    fireEvent.click(document.querySelector('[data-member="p1"]')!);
    expect(document.querySelector(".dots-panel")!.hasAttribute("data-chat-open")).toBe(true);
    const drawer = document.querySelector(".dot-drawer")!;
    expect([drawer.getAttribute("role"), drawer.getAttribute("aria-label")]).toEqual(["region", "app"]);
    fireEvent.click(screen.getByRole("button", { name: "대화 닫기" }));
    expect(document.querySelector(".dots-panel")!.hasAttribute("data-chat-open")).toBe(false);
  });
});

describe("conversation", () => {
  it("folds runs of tool calls, shows the first pending question disabled unless the Dot asks", async () => {
    const entries: ChatEntry[] = [
      { id: "u1", role: "user", text: "fix it", tool: null, ts: "" },
      { id: "t1", role: "tool", text: "a.ts", tool: "Read", ts: "", toolUseId: "x1" },
      { id: "t2", role: "tool", text: "b.ts", tool: "Read", ts: "", toolUseId: "x2" },
      { id: "t3", role: "tool", text: "ls", tool: "mcp__sh__Bash", ts: "", toolUseId: "x3" },
      { id: "a1", role: "assistant", text: "done", tool: null, ts: "" },
    ];
    const prompt: Prompt = { toolUseId: "q1", pending: true, questions: [{ question: "Which?", header: "Pick", multiSelect: false, options: [{ label: "A", description: "" }, { label: "B", description: "" }] }] };
    page.current = emptyPage({ entries, pendingQuestions: [prompt] });
    addTab("p1", claude("idle"));
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={host()} />);
    await flush();
    await flush();
    expect(screen.getByRole("button", { name: "도구 3번 · Read 2 · Bash 1 · 도구 호출 펼치기" })).toBeTruthy();
    expect(screen.getByText("fix it")).toBeTruthy();
    expect((screen.getByRole("button", { name: "A" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("QuestionCard", () => {
  const prompt = (multiSelect: boolean): Prompt => ({
    toolUseId: "q1",
    pending: true,
    questions: [{ question: "Which?", header: "Pick", multiSelect, options: [{ label: "A", description: "first" }, { label: "B", description: "" }] }],
  });
  const pressed = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) }).getAttribute("aria-pressed");

  it("chooses one option alone in a single-answer question and drops the own answer", () => {
    render(<QuestionCard prompt={prompt(false)} disabled={false} onAnswer={async () => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "직접 입력" }));
    expect(screen.getByRole("textbox", { name: "직접 입력" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^A/ }));
    expect(screen.queryByRole("textbox", { name: "직접 입력" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /^B/ }));
    expect([pressed("A"), pressed("B")]).toEqual(["false", "true"]);
    expect((screen.getByRole("button", { name: "답변 보내기" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("toggles options in a multiple-answer question, keeps the own answer and turns control characters into blanks", () => {
    render(<QuestionCard prompt={prompt(true)} disabled={false} onAnswer={async () => {}} />);
    expect(screen.getByText("Pick · 여러 개 선택")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^A/ }));
    fireEvent.click(screen.getByRole("button", { name: /^B/ }));
    fireEvent.click(screen.getByRole("button", { name: "직접 입력" }));
    fireEvent.change(screen.getByRole("textbox", { name: "직접 입력" }), { target: { value: "x\ty" } });
    fireEvent.click(screen.getByRole("button", { name: /^A/ }));
    expect([pressed("A"), pressed("B")]).toEqual(["false", "true"]);
    expect((screen.getByRole("textbox", { name: "직접 입력" }) as HTMLInputElement).value).toBe("x y");
  });

  it("needs an answer for every question, and becomes sent, ready again or uncertain after answering", async () => {
    const onAnswer = vi.fn().mockRejectedValueOnce(new Error("이미 답변을 전송했습니다")).mockRejectedValueOnce(new Error("입력 일부가 전송됐습니다. 터미널에서 현재 선택 상태를 확인하세요. x"));
    render(<QuestionCard prompt={prompt(false)} disabled={false} onAnswer={onAnswer} />);
    const answer = screen.getByRole("button", { name: "답변 보내기" }) as HTMLButtonElement;
    expect(answer.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /^A/ }));
    fireEvent.click(answer);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("이미 답변을 전송했습니다");
    expect(answer.disabled).toBe(false);
    fireEvent.click(answer);
    await flush();
    expect(screen.getByRole("button", { name: "입력 상태 확인" })).toHaveProperty("disabled", true);
    expect(onAnswer).toHaveBeenCalledWith([{ selected: [0], other: null }]);
  });

  it("shows a question of a Dot that does not ask, but disabled", () => {
    render(<QuestionCard prompt={prompt(false)} disabled onAnswer={async () => {}} />);
    expect((screen.getByRole("button", { name: /^A/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("toolSummary", () => {
  it("counts labels, most used first, ties in order of first appearance, at most three", () => {
    const e = (tool: string | null): ChatEntry => ({ id: Math.random().toString(), role: "tool", text: "", tool, ts: "" });
    const tf = (_key: string, values: Record<string, string | number>) => `도구 ${values.n}번`;
    expect(toolSummary([e("Edit"), e("Read"), e("Read"), e("Bash"), e("Grep"), e(" ")], tf)).toBe("도구 6번 · Read 2 · Edit 1 · Bash 1");
    expect(toolSummary([e(null)], tf)).toBe("도구 1번 · … 1");
  });
});

describe("avatar test page", () => {
  it("shows the grid only where the test build's echo answers", async () => {
    const { DotsTestPage } = await import("@/app/dots-test/DotsTestPage");
    installFakeHost((cmd) => (cmd === "zk_test_echo" ? { value: 1 } : null));
    const shown = render(<DotsTestPage />);
    await flush();
    expect(shown.container.querySelectorAll(".dot-avatar")).toHaveLength(2 * 2 * 6 * 6);
    shown.unmount();
    installFakeHost(() => null);
    const closed = render(<DotsTestPage />);
    await flush();
    expect(closed.container.querySelector("[data-testid=dots-test-closed]")).not.toBeNull();
  });
});

describe("recipient", () => {
  it("holds the composer while the recipient changes and sends again once it is saved", async () => {
    const saved = { resolve: () => {} };
    const selectRecipient = vi.spyOn(await import("@/conversation/workerConversation"), "selectRecipient").mockImplementation(
      () => new Promise((resolve) => (saved.resolve = () => resolve(null))),
    );
    page.current = emptyPage({ routing: { preferred: "auto", revision: 4 } });
    addTab("p1", claude("idle"));
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={host()} />);
    await flush();
    await flush();
    const input = screen.getByRole("textbox", { name: "app에게 메시지 보내기" }) as HTMLInputElement;
    expect(input.placeholder).toBe("담당 AI에게 메시지 보내기");
    fireEvent.change(input, { target: { value: "hello" } });
    fireEvent.change(screen.getByRole("combobox", { name: "받을 AI" }), { target: { value: "codex" } });
    expect(selectRecipient).toHaveBeenCalledWith("p1", "codex", 4);
    const sendButton = screen.getByRole("button", { name: "보내기" }) as HTMLButtonElement;
    expect([input.disabled, sendButton.disabled]).toEqual([true, true]);
    await act(async () => {
      saved.resolve();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect([input.disabled, sendButton.disabled]).toEqual([false, false]);
  });

  it("names the recipient choice in the chosen language", async () => {
    const { changeLang } = await import("@/i18n/lang");
    page.current = emptyPage({ routing: { preferred: "auto", revision: 1 } });
    addTab("p1", claude("idle"));
    render(<DotsPanel containerApi={dock([{ id: "p1", title: "app" }])} api={host()} />);
    await flush();
    await flush();
    try {
      for (const [lang, name, auto] of [
        ["en", "Receiving AI", "Automatic"],
        ["ja", "受け取るAI", "自動"],
        ["ko", "받을 AI", "자동"],
      ] as const) {
        act(() => changeLang(lang));
        const select = screen.getByRole("combobox", { name }) as HTMLSelectElement;
        expect([select.closest("label")?.firstChild?.textContent, select.options[0].textContent]).toEqual([name, auto]);
      }
    } finally {
      act(() => changeLang("ko"));
    }
  });
});
