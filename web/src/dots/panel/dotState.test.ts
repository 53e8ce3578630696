import { describe, expect, it } from "vitest";
import { t, tf } from "@/i18n/translate";
import type { TabActivity, TabHandle } from "@/tabs/types";
import { chiefOf, countStates, dotStateOf, isBackgroundWork, statusLine, toolLabel, type StatusInput } from "./dotState";

type Rec = Partial<TabHandle>;
const agent = (status: string, more: Record<string, unknown> = {}): Rec => ({ agent: { kind: "claude", status, ...more } });
const act = (state: TabActivity["state"], more: Partial<TabActivity> = {}): TabActivity => ({ state, detail: null, done: false, since: 0, ...more });

describe("dotStateOf and the status line", () => {
  // record, activity, forced, state, Korean status line
  const rows: [string, Rec | null, TabActivity | null, boolean, string, string][] = [
    ["exited shell", { exited: true, ...agent("busy") }, null, false, "error", "종료·오류"],
    ["failed shell", { failed: true }, null, false, "error", "종료·오류"],
    ["agent error", agent("error"), act("busy"), false, "error", "종료·오류"],
    ["agent exited", agent("exited"), null, false, "error", "종료·오류"],
    ["cancelled job", { delegated: { kind: "codex", state: "cancelled" } }, null, false, "error", "종료·오류"],
    ["forced", agent("idle"), null, true, "error", "종료·오류"],
    ["agent waits", agent("waiting"), null, false, "ask", "질문 대기"],
    ["agent waits for a permission", agent("waiting", { waitingFor: "Bash 허용" }), null, false, "ask", "질문 대기 · Bash 허용"],
    ["screen waits", agent("busy"), act("waiting"), false, "ask", "질문 대기"],
    ["screen queued", agent("busy"), act("queued"), false, "queue", "차례 대기"],
    ["heavy queue", agent("busy", { busyCause: "heavy", heavyPosition: 2 }), null, false, "queue", "heavy 차례 대기 · 2번째"],
    ["agent queued", agent("queued"), null, false, "queue", "차례 대기"],
    ["job queued", { delegated: { kind: "codex", state: "queued" } }, null, false, "queue", "차례 대기"],
    ["agent busy", agent("busy"), null, false, "work", "일하는 중"],
    ["screen busy with detail", agent("idle"), act("busy", { detail: "Reading" }), false, "work", "일하는 중 · Reading"],
    ["job running, agent idle", { ...agent("idle"), delegated: { kind: "codex", state: "running" } }, null, false, "work", "일하는 중"],
    ["job running with background", { ...agent("busy", { busyCause: "shell" }), delegated: { kind: "codex", state: "running" } }, null, false, "work", "일하는 중"],
    ["idle", agent("idle"), null, false, "rest", "쉬는 중"],
    ["background shell", agent("busy", { busyCause: "shell" }), null, false, "rest", "응답 끝 · 백그라운드 실행 중"],
    ["screen background", agent("idle"), act("background"), false, "rest", "응답 끝 · 백그라운드 실행 중"],
    ["finished unwatched", agent("idle"), act(null, { done: true }), false, "done", "끝남"],
    ["background finished unwatched", agent("busy", { busyCause: "background" }), act(null, { done: true }), false, "done", "끝남"],
    ["job done", { ...agent("idle"), delegated: { kind: "codex", state: "done" } }, null, false, "done", "끝남"],
    ["no agent", {}, null, false, "rest", "확인 불가"],
    ["unknown agent", agent("unknown"), null, false, "rest", "확인 불가"],
    ["no record", null, null, false, "rest", "확인 불가"],
  ];

  it.each(rows)("%s", (_name, record, activity, forced, state, line) => {
    const got = dotStateOf(record, activity, forced);
    expect(got).toBe(state);
    expect(statusLine({ state: got, record, activity }, t, tf)).toBe(line);
  });

  it.each([
    ["worker running", { state: "running" }, "Codex · 작업 중"],
    ["worker done", { state: "done" }, "Codex · 같은 대화 유지"],
    ["worker queued", { state: "queued" }, "Codex · 연결 확인 중"],
  ])("names the selected Dot's %s first", (_name, worker, line) => {
    expect(statusLine({ state: "ask", record: agent("waiting"), activity: null, worker }, t, tf)).toBe(line);
  });

  it("names the running tool of the selected Dot's conversation before the screen detail", () => {
    const input: StatusInput = { state: "work", record: agent("busy"), activity: act("busy", { detail: "x" }), runningTool: { tool: "mcp__files__read_file", text: "src/a.ts" } };
    expect(statusLine(input, t, tf)).toBe("일하는 중 · read_file src/a.ts");
  });
});

describe("isBackgroundWork", () => {
  it.each([
    [agent("busy", { busyCause: "shell" }), null, true],
    [agent("busy", { busyCause: "background" }), null, true],
    [agent("busy", { busyCause: "heavy" }), null, false],
    [agent("idle", { busyCause: "shell" }), null, false],
    [agent("idle"), act("background"), true],
    [null, null, false],
  ])("%# holds when the screen or a busy agent says so", (record, activity, expected) => {
    expect(isBackgroundWork(record, activity)).toBe(expected);
  });
});

describe("toolLabel", () => {
  it.each([
    ["  Bash ", "Bash"],
    ["mcp__github__create_issue", "create_issue"],
    ["mcp__a__b__c", "b__c"],
    ["mcp__noserver", "mcp__noserver"],
    ["", ""],
    [null, ""],
  ])("%s → %s", (name, label) => {
    expect(toolLabel(name)).toBe(label);
  });
});

describe("counts and chief", () => {
  it("counts the working, asking and queued Dots only", () => {
    expect(countStates(["work", "work", "ask", "queue", "rest", "done", "error"])).toEqual({ work: 2, ask: 1, queue: 1 });
  });

  it("takes the first Dot whose title names the router or the assistant", () => {
    expect(chiefOf([{ title: "api" }, { title: "Zeb Korvane 비서" }, { title: "코르반터" }])?.title).toBe("Zeb Korvane 비서");
    expect(chiefOf([{ title: "api" }, { title: "my 코르반터 tab" }])?.title).toBe("my 코르반터 tab");
    expect(chiefOf([{ title: "zebkorv" }])?.title).toBe("zebkorv");
    expect(chiefOf([{ title: "api" }])).toBeNull();
  });
});
