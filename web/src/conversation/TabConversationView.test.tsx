import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import { resetAnswersForTests } from "@/chat/questionAnswers";
import { resetConversationsForTests } from "@/conversation/routerConversation";
import { resetTranscriptLoaderForTests } from "@/conversation/transcriptLoader";
import { resetWorkerOverviewsForTests } from "@/conversation/workerConversation";
import { resetRouterForTests } from "@/router/routerTab";
import { tabStore } from "@/tabs/store";
import { TabConversationView } from "./TabConversationView";

const SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const card = {
  toolUseId: "toolu_1",
  pending: true,
  questions: [{ question: "어느 쪽?", header: "선택", multiSelect: false, options: [{ label: "A", description: "" }, { label: "B", description: "" }] }],
};

beforeEach(() => {
  vi.useFakeTimers();
  tabStore.reset();
  resetRouterForTests();
  resetConversationsForTests();
  resetWorkerOverviewsForTests();
  resetTranscriptLoaderForTests();
  resetAnswersForTests();
});
afterEach(() => vi.useRealTimers());

describe("TabConversationView", () => {
  it("shows the transcript, follows appended entries and answers a question once", async () => {
    const pages = [
      { sessionId: SID, entries: [{ id: "u1", role: "user", text: "안녕", tool: null, ts: "2026-01-02T10:00:00Z" }], cursor: 10, pendingQuestions: [card] },
      { sessionId: SID, entries: [{ id: "a1", role: "assistant", text: "반갑습니다", tool: null, ts: "2026-01-02T10:00:05Z" }], cursor: 20, pendingQuestions: [card] },
    ];
    const host = installFakeHost((cmd, args) => {
      if (cmd === "term_transcript") return args && "cursor" in args ? (pages[1] ?? { entries: [], cursor: 20 }) : pages[0];
      throw "데스크톱 앱 작업자 대화 업데이트가 필요합니다";
    });
    const typed: string[] = [];
    const agent = { kind: "claude", status: "waiting", sessionId: SID };
    tabStore.register({ panelId: "terminal-1", agent, probe: async () => agent, writeAsync: async (t: string) => void typed.push(t) });

    render(
      <TabConversationView panelId="terminal-1" tabId="terminal-1" agent={agent} active visible cwd={null} focusCounter={0} openFile={() => {}} onSwitchToTerminal={() => {}} />,
    );
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByText("안녕")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByText("반갑습니다")).toBeTruthy();
    expect(host.invoke).toHaveBeenCalledWith("term_transcript", { id: "term:terminal-1", cursor: 10, sessionId: SID });

    fireEvent.click(screen.getAllByTestId("chat-option")[1]);
    fireEvent.click(screen.getByTestId("chat-answer-submit"));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(typed).toEqual(["2"]);
    expect(screen.getByTestId("chat-answer-sent").textContent).toBe("답을 보냈습니다");
    fireEvent.click(screen.getByTestId("chat-answer-submit"));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(screen.getByTestId("chat-answer-error").textContent).toBe("이미 답변을 전송했습니다");
    expect(typed).toEqual(["2"]);
  });
});
