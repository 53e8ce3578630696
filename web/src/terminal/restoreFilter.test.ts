import { describe, expect, test } from "vitest";
import { RestoreFilter, filterRestored } from "./restoreFilter";

const E = "\x1b";
const enc = (s: string) => new TextEncoder().encode(s);
const dec = (b: Uint8Array) => new TextDecoder().decode(b);

/** The filter's output for `input` fed in the given chunks. */
function run(input: Uint8Array, cuts: number[]): string {
  const f = new RestoreFilter();
  const parts: Uint8Array[] = [];
  let at = 0;
  for (const cut of [...cuts, input.length]) {
    parts.push(f.push(input.slice(at, cut)));
    at = cut;
  }
  parts.push(f.finish());
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) {
    all.set(p, o);
    o += p.length;
  }
  return dec(all);
}

// [what, saved bytes, what the view is given]
const CASES: Array<[string, string, string]> = [
  ["primary device attributes", `a${E}[cb`, "ab"],
  ["primary device attributes with 0", `a${E}[0cb`, "ab"],
  ["secondary device attributes", `a${E}[>cb${E}[>0c`, "ab"],
  ["tertiary device attributes", `a${E}[=cb`, "ab"],
  ["old device identification", `a${E}Zb`, "ab"],
  ["status report", `a${E}[5nb`, "ab"],
  ["cursor position report", `a${E}[6nb`, "ab"],
  ["private cursor position report", `a${E}[?6nb`, "ab"],
  ["mode report", `a${E}[?2004$pb${E}[4$p`, "ab"],
  ["terminal version", `a${E}[>qb${E}[>0q`, "ab"],
  ["window size reports", `a${E}[14tb${E}[18t${E}[21t`, "ab"],
  ["keyboard protocol query", `a${E}[?ub`, "ab"],
  ["foreground colour query, BEL", `a${E}]10;?\x07b`, "ab"],
  ["background colour query, ST", `a${E}]11;?${E}\\b`, "ab"],
  ["palette colour query", `a${E}]4;1;?\x07b`, "ab"],
  ["clipboard query", `a${E}]52;c;?\x07b`, "ab"],
  ["private query", `a${E}]7501;?\x07b`, "ab"],
  ["setting request", `a${E}P$qm${E}\\b`, "ab"],
  ["capability request", `a${E}P+q544e${E}\\b`, "ab"],
  [
    "queries inside an alternate screen",
    `$ vim${E}[?1049h${E}[6n${E}]11;?\x07${E}[>c${E}[1;1Hfile${E}[?1049l$ `,
    `$ vim${E}[?1049h${E}[1;1Hfile${E}[?1049l$ `,
  ],
  [
    "ordinary output",
    `plain 한글 text\r\n${E}[1;31mred${E}[0m ${E}[2A${E}[?25l${E}[?2004h${E}(B${E}7${E}8${E}[22;0t${E}[r`,
    `plain 한글 text\r\n${E}[1;31mred${E}[0m ${E}[2A${E}[?25l${E}[?2004h${E}(B${E}7${E}8${E}[22;0t${E}[r`,
  ],
  [
    "titles, folders, links and colour settings",
    `${E}]0;my title\x07${E}]2;other${E}\\${E}]7;file:///tmp\x07${E}]8;;https://x.test\x07x${E}]8;;\x07${E}]10;#ffffff\x07`,
    `${E}]0;my title\x07${E}]2;other${E}\\${E}]7;file:///tmp\x07${E}]8;;https://x.test\x07x${E}]8;;\x07${E}]10;#ffffff\x07`,
  ],
  ["a control inside a query still acts", `a${E}[6\rnb`, "a\rb"],
  ["a query cut short by a new sequence", `a${E}]11;${E}[6n${E}[1mb`, `a${E}[1mb`],
  ["an unfinished sequence at the end", `abc${E}]0;half a ti`, "abc"],
];

describe("restored scrollback", () => {
  test.each(CASES)("%s: whole", (_what, input, expected) => {
    expect(dec(filterRestored(enc(input)))).toBe(expected);
  });

  test.each(CASES)("%s: cut at every byte", (_what, input, expected) => {
    const bytes = enc(input);
    for (let cut = 0; cut <= bytes.length; cut += 1) expect(run(bytes, [cut]), `cut at ${cut}`).toBe(expected);
  });

  test.each(CASES)("%s: one byte a chunk", (_what, input, expected) => {
    const bytes = enc(input);
    expect(run(bytes, Array.from({ length: bytes.length }, (_, i) => i))).toBe(expected);
  });

  test("a long string sequence passes whole, across chunks, and what follows is still read", () => {
    const payload = "A".repeat(10000);
    const input = enc(`a${E}]52;c;${payload}\x07${E}[6nb`);
    expect(run(input, [100, 5000, 9000])).toBe(`a${E}]52;c;${payload}\x07b`);
  });
});
