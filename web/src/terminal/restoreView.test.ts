import { Terminal } from "@xterm/xterm";
import { describe, expect, test } from "vitest";
import { RESTORED_MARK, restoredDivider, restoredRuns, writeRestored } from "./restoreView";

const E = "\x1b";
const enc = (s: string) => new TextEncoder().encode(s);

function write(term: Terminal, data: string): Promise<void> {
  return new Promise((resolve) => term.write(data, resolve));
}

/** The non-empty rows of the normal screen and scrollback, with their row numbers. */
function rows(term: Terminal): Array<[number, string]> {
  const out: Array<[number, string]> = [];
  const b = term.buffer.normal;
  for (let y = 0; y < b.length; y += 1) {
    const text = (b.getLine(y)?.translateToString(true) ?? "").trimEnd();
    if (text) out.push([y, text]);
  }
  return out;
}

// [what, saved bytes, the restored rows that must stay in view above the new prompt]
const CASES: Array<[string, string, string[]]> = [
  ["a plain shell", "$ ls\r\nfile-a  file-b\r\n$ ", ["$ ls", "file-a  file-b", "$"]],
  [
    "a full-screen program still on its alternate screen",
    `$ ls\r\nout\r\n$ top${E}[?1049h${E}[2J${E}[Htop screen`,
    ["$ ls", "out", "$ top"],
  ],
  [
    "a full-screen program that left its alternate screen",
    `$ top${E}[?1049h${E}[Htop screen${E}[?1049l\r\n$ `,
    ["$ top", "$"],
  ],
  [
    "an inline program that moved the cursor up over what it drew",
    `$ agent\r\n╭ box ╮\r\n│ > hi │\r\n╰─────╯\r\nstatus line${E}[3A\r`,
    ["$ agent", "╭ box ╮", "│ > hi │", "╰─────╯", "status line"],
  ],
];

describe("restored scrollback in a new view", () => {
  test.each(CASES)("%s: the new prompt starts below the restored text", async (_what, saved, kept) => {
    const term = new Terminal({ cols: 40, rows: 12, allowProposedApi: true });
    const answers: string[] = [];
    term.onData((d) => answers.push(d));
    await writeRestored(term, enc(`${E}[c${E}[6n${E}]11;?\x07${saved}`));
    await write(term, "NEW-PROMPT$ ");
    const shown = rows(term);
    const prompt = shown.find(([, text]) => text.startsWith("NEW-PROMPT"));
    expect(prompt, JSON.stringify(shown)).toBeDefined();
    const divider = shown.find(([, text]) => text.includes("이전 실행의 기록 (복원됨)"));
    expect(divider && prompt && divider[0] < prompt[0]).toBe(true);
    for (const line of kept) {
      const row = shown.find(([, text]) => text === line);
      expect(row, `${line} in ${JSON.stringify(shown)}`).toBeDefined();
      expect(row![0]).toBeLessThan(divider![0]);
    }
    expect(term.buffer.active.type).toBe("normal");
    expect(answers).toEqual([]);
    term.dispose();
  });

  test("history restored before comes back run by run, each with its divider, whatever the earlier run left", async () => {
    const term = new Terminal({ cols: 40, rows: 30, allowProposedApi: true });
    const answers: string[] = [];
    term.onData((d) => answers.push(d));
    // The first run ended inside a full-screen program, the second with an
    // inline program's cursor moved up over its box.
    const first = `$ echo RUN-1\r\nRUN-1\r\n$ top${E}[?1049h${E}[6n${E}[Htop screen`;
    const second = `${E}[c$ echo RUN-2\r\nRUN-2\r\n╭ box ╮\r\n╰─────╯${E}[2A\r`;
    await writeRestored(term, enc(first + RESTORED_MARK + second + RESTORED_MARK));
    await write(term, "NEW-PROMPT$ ");
    const shown = rows(term).map(([, text]) => text);
    const at = (text: string) => shown.findIndex((t) => t.includes(text));
    const dividers = shown.flatMap((t, i) => (t.includes("이전 실행의 기록 (복원됨)") ? [i] : []));
    expect(dividers.length, JSON.stringify(shown)).toBe(2);
    expect(at("RUN-1")).toBeLessThan(dividers[0]);
    expect(at("$ top")).toBeLessThan(dividers[0]);
    expect(at("RUN-2")).toBeGreaterThan(dividers[0]);
    expect(at("╰─────╯")).toBeLessThan(dividers[1]);
    expect(at("NEW-PROMPT")).toBeGreaterThan(dividers[1]);
    expect(answers).toEqual([]);
    term.dispose();
  });

  test.each([
    ["no mark", "abc", ["abc"]],
    ["one run marked", `abc${RESTORED_MARK}`, ["abc"]],
    ["two runs", `abc${RESTORED_MARK}def`, ["abc", "def"]],
    ["marks at both ends and twice", `${RESTORED_MARK}a${RESTORED_MARK}${RESTORED_MARK}b${RESTORED_MARK}`, ["a", "b"]],
    ["a mark's beginning only", `a${RESTORED_MARK.slice(0, 6)}b`, [`a${RESTORED_MARK.slice(0, 6)}b`]],
  ])("runs of restored history: %s", (_what, saved, runs) => {
    expect(restoredRuns(enc(saved)).map((r) => new TextDecoder().decode(r))).toEqual(runs);
  });

  test("the divider leaves the alternate screen only when the restored program was on it", () => {
    expect(restoredDivider({ alternate: false, rowsBelow: 0 })).not.toContain(`${E}[?1049l`);
    expect(restoredDivider({ alternate: true, rowsBelow: 0 })).toContain(`${E}[?1049l`);
    expect(restoredDivider({ alternate: false, rowsBelow: 3 })).toContain(`${E}[3B`);
  });
});
