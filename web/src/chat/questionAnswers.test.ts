import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "@/test/fakeHost";
import type { TabHandle } from "@/tabs/types";
import type { Question } from "./pageStore";
import { DOWN, answerKeys, resetAnswersForTests, submitAnswer, type Answer } from "./questionAnswers";

const SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const opts = (n: number) => Array.from({ length: n }, (_, i) => ({ label: `o${i + 1}`, description: "" }));
const single = (n = 3): Question => ({ question: "Q", header: "H", multiSelect: false, options: opts(n) });
const multi = (n = 3): Question => ({ question: "Q", header: "H", multiSelect: true, options: opts(n) });
const a = (selected: number[], other: string | null = null): Answer => ({ selected, other });

beforeEach(() => resetAnswersForTests());
afterEach(() => vi.useRealTimers());

describe("answerKeys for Claude Code", () => {
  it.each([
    ["option 2 of a single choice", [single()], [a([1])], ["2"]],
    ["own text on a single choice", [single()], [a([], "직접")], ["4", "직접", "\r"]],
    ["options 1 and 3 of a multiple choice", [multi()], [a([2, 0, 2])], ["1", "3", DOWN, DOWN, DOWN, DOWN, "\r", "\r"]],
    ["a multiple choice with own text", [multi(2)], [a([1], "x")], ["2", DOWN, DOWN, "x", DOWN, "\r", "\r"]],
    ["two single choices", [single(), single(2)], [a([0]), a([1])], ["1", "2", "\r"]],
  ])("%s", (_name, questions, answers, keys) => {
    expect(answerKeys(questions, answers, null)).toEqual(keys);
  });

  it.each([
    ["option 1 and own text on a single choice", [single()], [a([0], "x")], "하나만 선택하세요"],
    ["two options on a single choice", [single()], [a([0, 1])], "하나만 선택하세요"],
    ["nothing chosen", [single()], [a([])], "답을 선택하세요"],
    ["an option that does not exist", [single()], [a([3])], "선택지가 올바르지 않습니다"],
    ["own text of two lines", [single()], [a([], "a\nb")], "직접 입력은 1~2000자의 한 줄로 적어 주세요"],
    ["blank own text", [multi()], [a([0], "   ")], "직접 입력은 1~2000자의 한 줄로 적어 주세요"],
    ["own text of 2001 characters", [single()], [a([], "가".repeat(2001))], "직접 입력은 1~2000자의 한 줄로 적어 주세요"],
    ["fewer answers than questions", [single(), single()], [a([0])], "질문 수가 올바르지 않습니다"],
    ["no questions", [], [], "질문 수가 올바르지 않습니다"],
  ])("refuses %s", (_name, questions, answers, message) => {
    expect(() => answerKeys(questions, answers, "claude")).toThrow(message);
  });
});

describe("answerKeys for Codex", () => {
  it.each([
    ["own text on three options", [single(3)], [a([], "직접")], ["", DOWN, DOWN, DOWN, DOWN, "\t", "직접", "\r"]],
    ["own text without options", [single(0)], [a([], "직접")], ["직접", "\r"]],
    ["option 3", [single(3)], [a([2])], ["3"]],
  ])("%s", (_name, questions, answers, keys) => {
    expect(answerKeys(questions, answers, "codex")).toEqual(keys);
  });

  it.each([
    ["a multiple choice", [multi()], [a([0])], "하나만 선택하세요"],
    ["two options", [single()], [a([0, 1])], "하나만 선택하세요"],
    ["an option and own text", [single()], [a([0], "x")], "직접 입력은 1~2000자의 한 줄로 적어 주세요"],
    ["nothing", [single()], [a([])], "답을 선택하세요"],
  ])("refuses %s", (_name, questions, answers, message) => {
    expect(() => answerKeys(questions, answers, "codex")).toThrow(message);
  });
});

describe("submitAnswer", () => {
  const card = { toolUseId: "toolu_1", questions: [single(2)], pending: true };

  function tab(agent = { kind: "claude", status: "waiting", sessionId: SID }) {
    const typed: string[] = [];
    const handle: TabHandle = { panelId: "terminal-1", agent, writeAsync: async (t: string) => void typed.push(t), probe: async () => agent };
    return { handle, typed };
  }

  it("types the keys once; answering again is refused", async () => {
    vi.useFakeTimers();
    const host = installFakeHost(() => ({ sessionId: SID, pendingQuestions: [card] }));
    const { handle, typed } = tab();
    const first = submitAnswer(handle, SID, "toolu_1", [a([1])]);
    await vi.advanceTimersByTimeAsync(200);
    await expect(first).resolves.toEqual({ submitted: true, toolUseId: "toolu_1" });
    expect(typed).toEqual(["2"]);
    expect(host.invoke).toHaveBeenCalledWith("term_transcript", { id: "term:terminal-1", sessionId: SID });
    await expect(submitAnswer(handle, SID, "toolu_1", [a([1])])).rejects.toThrow("이미 답변을 전송했습니다");
  });

  it.each([
    ["a Claude that is not waiting", { kind: "claude", status: "idle", sessionId: SID }, { sessionId: SID, pendingQuestions: [card] }, "현재 질문 대기 중인 세션인지 확인하세요"],
    ["a card already answered", { kind: "claude", status: "waiting", sessionId: SID }, { sessionId: SID, pendingQuestions: [] }, "이 질문은 이미 처리됐거나 세션이 바뀌었습니다"],
    ["a Codex card in a Claude session", { kind: "claude", status: "waiting", sessionId: SID }, { sessionId: SID, pendingQuestions: [{ ...card, provider: "codex" }] }, "질문 제공자가 현재 세션과 다릅니다"],
  ])("refuses %s before typing", async (_name, agent, page, message) => {
    installFakeHost(() => page);
    const { handle, typed } = tab(agent);
    await expect(submitAnswer(handle, SID, "toolu_1", [a([0])])).rejects.toThrow(message);
    expect(typed).toEqual([]);
  });

  it("a failure after the first key says input was partly sent and counts as answered", async () => {
    vi.useFakeTimers();
    installFakeHost(() => ({ sessionId: SID, pendingQuestions: [{ ...card, questions: [multi(2)] }] }));
    let n = 0;
    const handle: TabHandle = {
      panelId: "terminal-1",
      agent: { kind: "claude", status: "waiting", sessionId: SID },
      writeAsync: async () => {
        n += 1;
        if (n === 2) throw new Error("탭이 닫혔습니다");
      },
    };
    const result = submitAnswer(handle, SID, "toolu_1", [a([0])]).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toBe("입력 일부가 전송됐습니다. 터미널에서 현재 선택 상태를 확인하세요. 탭이 닫혔습니다");
    await expect(submitAnswer(handle, SID, "toolu_1", [a([0])])).rejects.toThrow("이미 답변을 전송했습니다");
  });
});
