import { describe, expect, it } from "vitest";
import type { LinkTerminal } from "./filePaths";
import { activityFor, NotifyTracker, type NotifyKind } from "./notifyTracker";
import { OutputGate, type OutputEvent } from "./outputGate";
import { dropName, folderFromOsc7, jobExitCode, pasteCarriesFiles, shellEndFromEvent, shellEndNotice, tabTitle } from "./panelText";
import { findUrls, webLinks } from "./webLinks";

const ev = (seq: number, data = String(seq)): OutputEvent => ({ id: "term:x", seq, data });

describe("output merge on open", () => {
  it("shows output emitted between subscription and reply exactly once, in seq order", () => {
    const written: number[] = [];
    const gate = new OutputGate((e) => written.push(e.seq));
    [ev(7), ev(5), ev(6), ev(4)].forEach((e) => gate.push(e));
    expect(written).toEqual([]);
    gate.release(5);
    expect(written).toEqual([6, 7]);
    gate.push(ev(7));
    gate.push(ev(8));
    expect(written).toEqual([6, 7, 8]);
  });
});

describe("shell end", () => {
  it.each([
    [0, "셸이 종료됨 (0)"],
    [130, "셸이 종료됨 (130)"],
    [null, "PTY 출력이 중단되었습니다. 다시 시작해 주세요."],
    [undefined, "PTY 출력이 중단되었습니다. 다시 시작해 주세요."],
  ])("code %s reads %s", (code, text) => {
    expect(shellEndNotice(shellEndFromEvent(code))).toBe(text);
  });
});

describe("panel texts", () => {
  it.each([
    ["custom wins", "Mine", true, { kind: "claude", name: "sess" }, "x", "Mine"],
    ["agent session name", "", true, { kind: "claude", name: "sess" }, "x", "sess"],
    ["cleaned OSC title", "", true, null, "✳ ~/work/repo", "~/work/repo"],
    ["long OSC title", "", true, null, "a".repeat(41), `${"a".repeat(39)}…`],
    ["40 characters stay", "", true, null, "b".repeat(40), "b".repeat(40)],
    ["automatic titles off", "", false, null, "vim", "터미널"],
    ["nothing left", "", true, null, "✳ ", "터미널"],
  ])("title: %s", (_name, custom, auto, agent, osc, title) => {
    expect(tabTitle(custom, auto, agent as never, osc)).toBe(title);
  });

  it.each([
    ["file://host/home/u/my%20dir", "/home/u/my dir"],
    ["file:///tmp", "/tmp"],
    ["file://host/a%0Ab", null],
    ["http://x/a", null],
    ["file://host", null],
    ["file://h/%E0%A4%A", null],
  ])("OSC 7 %s", (data, folder) => {
    expect(folderFromOsc7(data)).toBe(folder);
  });

  it.each([
    ["zeb-job-exit:0", 0],
    ["zeb-job-exit:127", 127],
    ["zeb-job-exit:1234", null],
    ["zeb-job-exit:", null],
  ])("job exit %s", (data, code) => {
    expect(jobExitCode(data)).toBe(code);
  });

  it.each([
    ["two files whose names are the pasted lines", [{ name: "a.png" }, { name: "b.txt" }], "/Users/u/a.png\nb.txt\n", true],
    ["text that merely contains a file name", [{ name: "a.png" }], "look at a.png please", false],
    ["files and no text", [{ name: "a.png" }], "", true],
    ["no files", [], "a.png", false],
  ])("paste: %s", (_name, files, text, carries) => {
    expect(pasteCarriesFiles(files, text)).toBe(carries);
  });

  it("names a nameless pasted image by its subtype", () => {
    expect(dropName({ name: "", type: "image/svg+xml" })).toBe("pasted.svgxml");
    expect(dropName({ name: "", type: "" })).toBe("pasted.bin");
    expect(dropName({ name: "x.txt", type: "text/plain" })).toBe("x.txt");
  });
});

describe("activity and notifications", () => {
  it.each([
    [{ kind: "claude", status: "waiting", waitingFor: "permission" }, false, "waiting", "permission"],
    [{ kind: "claude", status: "busy", busyCause: "heavy", heavyPosition: 2 }, false, "queued", "2"],
    [{ kind: "claude", status: "busy", busyCause: "shell" }, false, "background", null],
    [{ kind: "claude", status: "busy" }, false, "busy", null],
    [{ kind: "claude", status: "idle" }, false, null, null],
    [{ kind: "claude", status: "waiting" }, true, null, null],
  ])("%j (exited %s) is %s", (agent, exited, state, detail) => {
    expect(activityFor(agent as never, exited)).toEqual({ state, detail });
  });

  function tracker() {
    const sent: Array<[NotifyKind, boolean]> = [];
    return { sent, t: new NotifyTracker((k, f) => sent.push([k, f])) };
  }

  it("unfocused: waiting at once, done after three busy minutes, the same kind not twice a minute", () => {
    const { sent, t } = tracker();
    t.feed("busy", false, false, 0);
    t.feed(null, false, false, 179999);
    t.feed("busy", false, false, 200000);
    t.feed(null, false, false, 380000);
    t.feed("waiting", false, false, 381000);
    t.feed(null, false, false, 382000);
    t.feed("waiting", false, false, 383000);
    t.feed(null, true, false, 384000);
    expect(sent).toEqual([["done", false], ["waiting", false], ["blocked", false]]);
  });

  it("focused: waiting is deferred and sent after five quiet minutes if still true; blocked is dropped", () => {
    const { sent, t } = tracker();
    t.feed("waiting", true, true, 1000);
    t.flush(200000, 0);
    expect(sent).toEqual([]);
    t.flush(301000, 250000);
    expect(sent).toEqual([]);
    t.flush(551000, 250000);
    expect(sent).toEqual([["waiting", true]]);
  });

  it("a deferred waiting that no longer applies is dropped", () => {
    const { sent, t } = tracker();
    t.feed("waiting", false, true, 0);
    t.feed("busy", false, true, 10);
    t.flush(1_000_000, 0);
    expect(sent).toEqual([]);
  });
});

function fakeTerm(rows: Array<string | [string, boolean]>, cols: number): LinkTerminal & { cols: number } {
  return {
    cols,
    buffer: {
      active: {
        length: rows.length,
        getLine: (y) => {
          const r = rows[y];
          if (r === undefined) return undefined;
          const [text, wrapped] = typeof r === "string" ? [r, false] : r;
          const padded = text.padEnd(cols, " ");
          return { isWrapped: wrapped, length: cols, getCell: (x) => (x < cols ? { getChars: () => (padded[x] === " " ? "" : padded[x]), getWidth: () => 1 } : undefined) };
        },
      },
    },
  };
}

describe("web links", () => {
  it.each([
    ["a URL followed by ) or .", "see (https://example.com/a/b). ok", ["https://example.com/a/b"]],
    ["upper-case scheme", "HTTPS://EXAMPLE.COM/x", ["HTTPS://EXAMPLE.COM/x"]],
    ["corner brackets end it", "「https://example.com/q」", ["https://example.com/q"]],
    ["user information is kept", "https://u:p@example.com/x", ["https://u:p@example.com/x"]],
    ["a scheme alone is nothing", "https:// nothing", []],
    ["trailing quotes and commas", "'https://example.com/a?b=1',", ["https://example.com/a?b=1"]],
  ])("%s", (_name, text, urls) => {
    expect(findUrls(text).map((f) => f.url)).toEqual(urls);
  });

  it("a URL broken by a program over three indented lines opens as one link from any of them", () => {
    const cols = 30;
    const rows = ["Open https://example.com/very/", "  long/path/segment/that/goes", "  /on?x=1&y=2", "next line here"];
    const term = fakeTerm(rows, cols);
    const full = "https://example.com/very/long/path/segment/that/goes/on?x=1&y=2";
    for (const row of [1, 2, 3]) {
      const opened: string[] = [];
      const links = webLinks(term, row, (u) => opened.push(u));
      expect(links, `row ${row}`).toHaveLength(1);
      links[0].activate();
      expect(opened).toEqual([full]);
      expect(links[0].range.start).toEqual({ x: 6, y: 1 });
      expect(links[0].range.end).toEqual({ x: 13, y: 3 });
    }
    expect(webLinks(term, 4, () => {})).toEqual([]);
  });

  it("a line that does not reach the edge is not continued", () => {
    const term = fakeTerm(["see https://example.com/a", "  b/c.txt"], 40);
    expect(webLinks(term, 1, () => {}).map((l) => l.text)).toEqual(["https://example.com/a"]);
  });
});
