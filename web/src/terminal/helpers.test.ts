import { afterEach, describe, expect, it } from "vitest";
import { filePathLinks, findFilePaths, type LinkTerminal } from "./filePaths";
import { cdAndRun, isAbsolutePath, parentFolder, quoteArgument, quoteDropPath, shellQuote, withEnvVar } from "./shellQuote";
import { claimSentText, recordSentText, resetSentTextsForTests } from "./sentText";
import { forgetRestore, markOpening, pendingRestoreCount, rememberRestore, resetOpeningForTests, restoreFor } from "./restoreHandoff";
import { recentMediaPaths, shortToolName, shortenPaths, tabCardState } from "./tabCards";

describe("findFilePaths", () => {
  it("finds a path with line and column and nothing inside a web address", () => {
    const found = findFilePaths("error at src/app.ts:12:5 see https://example.com/docs/page.html");
    expect(found.map(({ path, line, column }) => ({ path, line, column }))).toEqual([{ path: "src/app.ts", line: 12, column: 5 }]);
    expect(found[0].text).toBe("src/app.ts:12:5");
  });

  it.each([
    ["a bare name without a slash", "app.ts", []],
    ["a remote address", "user@example.com/repo/file.txt", []],
    ["a rooted path", "/etc/hosts.", ["/etc/hosts"]],
    ["a home path", "see ~/notes/todo", ["~/notes/todo"]],
    ["relative with dots", "./run and ../up/x", ["./run", "../up/x"]],
    ["a quoted path with spaces", 'open "/tmp/my file.txt" now', ["/tmp/my file.txt"]],
    ["a folder ending in /", "/usr/lib/", []],
    ["slash alone", "/", []],
    ["a relative path without extension", "src/Makefile", []],
    ["line 0 is not a line", "src/a.ts:0", []],
    ["a further colon", "/a/b:c:d:e", []],
    ["inside brackets", "(src/a.ts:3)", ["src/a.ts"]],
    ["a scheme-like start", "file:///etc/x.txt", []],
  ])("%s", (_name, text, paths) => {
    expect(findFilePaths(text).map((f) => f.path)).toEqual(paths);
  });

  it("maps a path across a wrapped row to its cells, skipping wide-character continuations", () => {
    const rows = [{ text: "가 src/lo", wrapped: false }, { text: "ng.ts:9 x", wrapped: true }];
    // Row 0: "가" is wide (two cells), the second cell is a continuation.
    const term: LinkTerminal = {
      buffer: {
        active: {
          length: rows.length,
          getLine: (y) => {
            const r = rows[y];
            if (!r) return undefined;
            const cells = y === 0 ? [{ c: "가", w: 2 }, { c: "", w: 0 }, ...[..." src/lo"].map((c) => ({ c, w: 1 }))] : [...r.text].map((c) => ({ c, w: 1 }));
            return { isWrapped: r.wrapped, length: cells.length, getCell: (x) => (cells[x] ? { getChars: () => cells[x].c, getWidth: () => cells[x].w } : undefined) };
          },
        },
      },
    };
    const got: string[] = [];
    const links = filePathLinks(term, 2, (f) => got.push(`${f.path}:${f.line}`));
    expect(links.map((l) => l.range)).toEqual([{ start: { x: 4, y: 1 }, end: { x: 7, y: 2 } }]);
    links[0].activate();
    expect(got).toEqual(["src/long.ts:9"]);
  });
});

describe("shell quoting", () => {
  it.each([
    ["posix", "it's", "'it'\\''s'"],
    ["powershell", "it's ‘x’", "'it''s ‘‘x’’'"],
  ] as const)("%s quote", (flavour, text, quoted) => {
    expect(shellQuote(text, flavour)).toBe(quoted);
  });

  it("quoteArgument escapes double quotes for powershell only", () => {
    expect(quoteArgument('a"b', "powershell")).toBe("'a\\\"b'");
    expect(quoteArgument('a"b', "posix")).toBe("'a\"b'");
  });

  it("cdAndRun keeps the command's line end last", () => {
    expect(cdAndRun("/w/it's", "claude\r", "posix")).toBe("cd '/w/it'\\''s' && claude\r");
    expect(cdAndRun("C:\\w", "x\r\n", "powershell")).toBe("if (Set-Location -LiteralPath 'C:\\w' -PassThru) { x }\r\n");
  });

  it("withEnvVar refuses a bad name and quotes the value", () => {
    expect(() => withEnvVar("1X", "v", "cmd", "posix")).toThrow("환경변수 이름이 올바르지 않습니다");
    expect(withEnvVar("A_1", "a b", "cmd", "posix")).toBe("A_1='a b' cmd");
    expect(withEnvVar("A", "v", "cmd", "powershell")).toBe("$env:A='v'; cmd; Remove-Item Env:A");
  });

  it.each([
    ["/a", "posix", true],
    ["a", "posix", false],
    ["C:\\a", "powershell", true],
    ["\\\\srv\\x", "powershell", true],
    ["\\\\\\x", "powershell", false],
  ] as const)("isAbsolutePath %s (%s)", (path, flavour, abs) => {
    expect(isAbsolutePath(path, flavour)).toBe(abs);
  });

  it.each([
    ["/a/b", "/a"],
    ["/a", "/"],
    ["C:\\x\\y", "C:\\x"],
    ["name", "FALLBACK"],
  ])("parentFolder %s", (path, parent) => {
    expect(parentFolder(path, "FALLBACK")).toBe(parent);
  });

  it.each([
    ["/tmp/a.png", "/tmp/a.png"],
    ["/tmp/my file's.png", "'/tmp/my file'\\''s.png'"],
    ["/tmp/$x", "'/tmp/$x'"],
  ])("drop path %s", (path, quoted) => {
    expect(quoteDropPath(path)).toBe(quoted);
  });
});

describe("sent texts", () => {
  afterEach(() => resetSentTextsForTests());
  it("claims a recorded text once per entry within its time window", () => {
    recordSentText("t", "fix  the\r\ntests  ", 100000);
    expect(claimSentText("t", "fix the tests", 94000)).toBe(false);
    expect(claimSentText("t", "fix the tests", 96000)).toBe(true);
    expect(claimSentText("t", "fix the tests", 96000)).toBe(true);
    expect(claimSentText("t", "fix the tests", 97000)).toBe(false);
    expect(claimSentText("t", "x", Number.NaN)).toBe(false);
    expect(claimSentText("other", "fix the tests", 96000)).toBe(false);
  });
  it("keeps the newest 20 entries and records no empty text", () => {
    recordSentText("t", "   ", 1);
    for (let i = 0; i < 21; i += 1) recordSentText("t", `m${i}`, 1000);
    expect(claimSentText("t", "m0", 1000)).toBe(false);
    expect(claimSentText("t", "m1", 1000)).toBe(true);
  });
});

describe("restore hand-off", () => {
  afterEach(() => resetOpeningForTests());
  it("forgets entries after five minutes and counts opening marks", () => {
    rememberRestore("a", { resume: { kind: "claude" }, restored: true }, 1000);
    expect(restoreFor("a", 1000 + 299000)).toEqual({ resume: { kind: "claude" }, restored: true, at: 1000 });
    expect(restoreFor("a", 1000 + 360000)).toBeNull();
    rememberRestore("b", { resume: null, restored: false }, 1000);
    markOpening("c", true, 1000);
    expect(pendingRestoreCount(2000)).toBe(3);
    expect(pendingRestoreCount(1000 + 300001)).toBe(0);
    markOpening("c", false);
    forgetRestore("a", 2000);
    forgetRestore("b", 2000);
    expect(pendingRestoreCount(2000)).toBe(0);
    expect(sessionStorage.getItem("zeb.restoreHandoff.v1")).toBeNull();
  });
  it("reads a malformed register as empty and a non-object resume as null", () => {
    sessionStorage.setItem("zeb.restoreHandoff.v1", "[");
    expect(restoreFor("a", 1)).toBeNull();
    sessionStorage.setItem("zeb.restoreHandoff.v1", JSON.stringify({ a: { resume: "x", restored: 1, at: 5 } }));
    expect(restoreFor("a", 5)).toEqual({ resume: null, restored: false, at: 5 });
  });
});

describe("tab cards", () => {
  it.each([
    ["exited", { exited: true }, null, "error"],
    ["waiting agent", { agent: { kind: "claude", status: "waiting" } }, null, "ask"],
    ["heavy queue", { agent: { kind: "claude", status: "busy", busyCause: "heavy" } }, null, "queue"],
    ["background shell", { agent: { kind: "claude", status: "busy", busyCause: "shell" } }, null, "rest"],
    ["busy turn", { agent: { kind: "claude", status: "busy", busyCause: "turn" } }, null, "work"],
    ["delegated running", { delegated: { kind: "codex", state: "running" } }, null, "work"],
    ["done activity", {}, { state: null, detail: null, done: true }, "done"],
    ["cancelled job", { delegated: { kind: "codex", state: "cancelled" } }, null, "error"],
    ["nothing", {}, null, "rest"],
  ] as const)("%s", (_name, tab, activity, state) => {
    expect(tabCardState({ panelId: "p", ...tab } as never, activity as never)).toBe(state);
  });

  it("short tool names, shortened paths and recent media", () => {
    expect(shortToolName(" mcp__zeb_hub__send_message ")).toBe("send_message");
    expect(shortToolName("Bash")).toBe("Bash");
    expect(shortenPaths("read /a/b/c.ts and /a/b/c.ts", ["/a/b/c.ts"])).toBe("read c.ts and c.ts");
    const entries = [{ text: "old /x/a.png" }, { text: "see `/x/b.PNG` and /x/a.png and //net/c.png and /x/d.txt" }];
    expect(recentMediaPaths(entries)).toEqual(["/x/b.PNG", "/x/a.png"]);
  });
});
