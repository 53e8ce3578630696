import { describe, expect, it } from "vitest";
import { GHOST_MARKER, adjustAgentForScreen, claudeScreenState, isAgentResponding, markGhostSuggestion, promptInputText, type ScreenCell } from "./screen";
import type { ForegroundAgent } from "@/tabs/types";

const SEP = "─".repeat(40);
const screen = (...lines: string[]) => lines.join("\n");

describe("claudeScreenState", () => {
  it.each([
    ["empty", "", "unknown"],
    ["blank", "  \n \n", "unknown"],
    ["a permission dialog", screen("Do you want to make this edit?", "❯ 1. Yes", "  2. No, and tell Claude", "Esc to cancel"), "dialog"],
    ["options without dialog words", screen("❯ 1. Yes", "  2. No"), "ready"],
    ["a spinner with a timer above the prompt", screen("✻ Pondering… (12s · ↑ 1.2k tokens)", SEP, "> ", SEP), "working"],
    ["the same spinner below the prompt", screen(SEP, "> ", SEP, "✻ Pondering… (12s)"), "ready"],
    ["a spinner with the interrupt hint", screen("· Thinking… (esc to interrupt)", ""), "working"],
    ["interrupt hint alone at the bottom, below prompt and separator", screen(SEP, "> ", SEP, "esc to interrupt"), "working"],
    ["interrupt hint four lines up", screen("esc to interrupt", "a", "b", "c"), "unknown"],
    ["interrupt hint above the last separator", screen("> ", "esc to interrupt", SEP), "ready"],
    ["a compaction above the prompt", screen("✻ Compacting conversation… ", "> "), "working"],
    ["a plain prompt", screen("hello", "│ > ", "╰────╯"), "ready"],
    ["shell text", screen("$ ls", "a b c"), "unknown"],
  ])("%s gives %s", (_name, text, state) => {
    expect(claudeScreenState(text)).toBe(state);
  });
});

describe("promptInputText", () => {
  it.each([
    ["missing text", null, null],
    ["a box with typed text", screen("╭──────╮", "│ > fix the tests │", "╰──────╯"), "fix the tests"],
    ["a box with only a suggestion", screen("╭──────╮", '│ > Try "write a test" │', "╰──────╯"), ""],
    ["a box with a ghost-marked row", screen("╭──────╮", `│ > ${GHOST_MARKER} refactor │`, "╰──────╯"), ""],
    ["an empty box", screen("╭──────╮", "│ >   │", "╰──────╯"), ""],
    ["text between two separators over two lines", screen(SEP, "> first line", "  second   line", SEP, "  ? for shortcuts"), "first line second line"],
    ["a prompt below the last separator", screen(SEP, "> old", SEP, "> "), null],
    ["a box whose content is not a prompt", screen("╭──────╮", "│ hello │", "╰──────╯"), null],
    ["no box at all", screen("$ ls"), null],
  ])("%s", (_name, text, expected) => {
    expect(promptInputText(text)).toBe(expected);
  });
});

describe("adjustAgentForScreen", () => {
  const busyTurn: ForegroundAgent = { kind: "claude", status: "busy", busyCause: "turn" };
  it("a background wait line followed by a prompt turns a busy turn into background work", () => {
    const out = adjustAgentForScreen(busyTurn, screen("· Waiting for 2 background shells", SEP, "> ", SEP));
    expect(out).toEqual({ ...busyTurn, busyCause: "background" });
  });
  it("a working spinner after the wait line keeps the turn", () => {
    const out = adjustAgentForScreen(busyTurn, screen("· Waiting for 2 background shells", "✻ Running… (3s)", "> "));
    expect(out).toBe(busyTurn);
  });
  it("a compaction above the prompt sets compacting; other kinds pass unchanged", () => {
    const text = screen("✻ Compacting conversation…", "> ");
    expect(adjustAgentForScreen({ kind: "claude", status: "idle" }, text).compacting).toBe(true);
    const codex = { kind: "codex", status: "busy" };
    expect(adjustAgentForScreen(codex, text)).toBe(codex);
  });
});

describe("isAgentResponding", () => {
  it.each([
    ["no record", null, "", null],
    ["codex busy without cause", { kind: "codex", status: "busy" }, "", true],
    ["codex busy, heavy queue", { kind: "codex", status: "busy", busyCause: "heavy" }, "", false],
    ["codex unknown status", { kind: "codex", status: "unknown" }, "", null],
    ["claude idle but working on screen", { kind: "claude", status: "idle" }, "· Thinking… (esc to interrupt)", true],
    ["claude busy but ready on screen", { kind: "claude", status: "busy" }, "> ", false],
    ["claude waiting, unreadable screen", { kind: "claude", status: "waiting" }, "xyz", false],
  ])("%s", (_name, agent, text, expected) => {
    expect(isAgentResponding(agent as ForegroundAgent | null, text)).toBe(expected);
  });
});

describe("markGhostSuggestion", () => {
  const cells = (row: string, style: (i: number) => Partial<ScreenCell>) => (x: number): ScreenCell | undefined =>
    x < row.length ? { chars: row[x] === " " ? "" : row[x], fgMode: "default", ...style(x) } : undefined;

  it.each([
    ["dim text", { dim: true }, true],
    ["palette 8", { fgMode: "palette", color: 8 }, true],
    ["palette 244", { fgMode: "palette", color: 244 }, true],
    ["palette 2", { fgMode: "palette", color: 2 }, false],
    ["grey RGB", { fgMode: "rgb", color: 0x808080 }, true],
    ["coloured RGB", { fgMode: "rgb", color: 0x80a080 }, false],
    ["near-black RGB", { fgMode: "rgb", color: 0x202020 }, false],
    ["default colour", {}, false],
  ] as const)("%s", (_name, style, marked) => {
    const row = "> add tests";
    const out = markGhostSuggestion(row, cells(row, (x) => (x >= 2 ? style : {})));
    expect(out).toBe(marked ? `> ${GHOST_MARKER} add tests` : row);
  });

  it("stops at the box edge and leaves suggestions and non-prompt rows alone", () => {
    const row = "│ > hint │ typed";
    const grey = cells(row, (x) => (x >= 4 && x < 8 ? { dim: true } : {}));
    expect(markGhostSuggestion(row, grey)).toBe(`│ > ${GHOST_MARKER} hint │ typed`);
    const suggestion = '> Try "x"';
    expect(markGhostSuggestion(suggestion, cells(suggestion, () => ({ dim: true })))).toBe(suggestion);
    expect(markGhostSuggestion("plain", () => ({ chars: "p", fgMode: "default", dim: true }))).toBe("plain");
  });
});
