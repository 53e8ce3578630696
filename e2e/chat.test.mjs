// The conversation view of a terminal tab in the real application: a tab runs
// a stand-in Claude Code over a prepared transcript; its entries show in the
// chat view, an appended line shows without a reload, and an answer to its
// open question is typed into the tab once.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { cleanup, Driver, fixtureShell, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const PANEL = "terminal-chat";

const line = (j) => `${JSON.stringify(j)}\n`;
const userLine = (uuid, text, ts) => line({ type: "user", uuid, timestamp: ts, sessionId: SID, message: { role: "user", content: text } });
const askLine = (uuid, ts) =>
  line({
    type: "assistant",
    uuid,
    timestamp: ts,
    sessionId: SID,
    message: {
      role: "assistant",
      content: [
        {
          type: "tool_use",
          id: "toolu_01CHATE2E",
          name: "AskUserQuestion",
          input: {
            questions: [
              {
                question: "어느 배포 대상을 쓸까요?",
                header: "배포",
                multiSelect: false,
                options: [
                  { label: "스테이징", description: "먼저 확인" },
                  { label: "운영", description: "바로 반영" },
                ],
              },
            ],
          },
        },
      ],
    },
  });

const projectDir = (cwd) => cwd.replace(/[^A-Za-z0-9]/g, "-");

const texts = () => [...document.querySelectorAll('[data-testid="chat-entry"]')].map((e) => e.textContent);

describe("conversation view", () => {
  let home, app, driver, project, transcript;

  async function typeInto(text) {
    const el = await driver.req("POST", `/session/${driver.session}/element`, { using: "css selector", value: ".xterm-helper-textarea" });
    const ref = Object.values(el)[0];
    await driver.req("POST", `/session/${driver.session}/element/${ref}/value`, { text });
  }

  before(async () => {
    home = tempHome();
    project = path.join(home, "proj");
    mkdirSync(project, { recursive: true });
    const bin = path.join(home, "bin");
    mkdirSync(bin);
    copyFileSync(path.join(HERE, "fixtures/chat/claude"), path.join(bin, "claude"));
    chmodSync(path.join(bin, "claude"), 0o755);
    const shell = fixtureShell(home, [`export PATH="${bin}:$PATH"`, `cd "${project}"`]);
    const folder = path.join(home, ".claude/projects", projectDir(project));
    mkdirSync(folder, { recursive: true });
    transcript = path.join(folder, `${SID}.jsonl`);
    writeFileSync(transcript, userLine("u-1", "배포 준비해 줘", "2026-01-02T10:00:00.000Z") + askLine("a-1", "2026-01-02T10:00:05.000Z"));
    const inspector = await freePort();
    app = await startApp({ home, inspector, env: { SHELL: shell } });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    if (home) cleanup(home);
  });

  test("shows the transcript, follows it and answers the open question once", async () => {
    await driver.navigate(`zk://localhost/terminal-test?id=${PANEL}`);
    await waitFor(
      () => driver.exec((id) => document.querySelector(`[data-testid="terminal-panel"][data-panel-id="${id}"]`)?.getAttribute("data-ready") === "1", PANEL),
      { timeout: 30000, what: "the panel" },
    );
    await typeInto(`claude ${SID}\n`);
    // The view switch appears once the detector sees Claude in the tab.
    await waitFor(
      () =>
        driver.exec(() => {
          const button = [...document.querySelectorAll(".zk-term-viewbar button")].find((b) => b.textContent === "대화 보기");
          if (!button) return false;
          button.click();
          return true;
        }),
      { timeout: 30000, what: "the conversation view button" },
    ).catch(async (error) => {
      const screen = await driver.exec((id) => {
        const term = window.__zebTerms && window.__zebTerms[id];
        if (!term) return null;
        const b = term.buffer.active;
        const rows = [];
        for (let y = 0; y < b.length; y += 1) rows.push(b.getLine(y).translateToString(true));
        return rows.join("\n").trim();
      }, PANEL);
      const agent = await driver.invoke("term_foreground", { id: `term:${PANEL}` });
      throw new Error(`${error.message}; screen: ${screen}; agent: ${JSON.stringify(agent)}`);
    });
    await waitFor(async () => (await driver.exec(texts)).some((t) => t.includes("배포 준비해 줘")), { timeout: 30000, what: "the first entry" });

    appendFileSync(transcript, userLine("u-2", "로그도 같이 봐 줘", "2026-01-02T10:00:09.000Z"));
    await waitFor(async () => (await driver.exec(texts)).some((t) => t.includes("로그도 같이 봐 줘")), { timeout: 20000, what: "the appended entry" });

    await waitFor(() => driver.exec(() => document.querySelectorAll('[data-testid="chat-option"]').length === 2), { timeout: 20000, what: "the question card" });
    await driver.exec(() => {
      document.querySelectorAll('[data-testid="chat-option"]')[1].click();
      document.querySelector('[data-testid="chat-answer-submit"]').click();
    });
    const log = path.join(home, "claude-input.log");
    await waitFor(() => existsSync(log) && readFileSync(log, "utf8") === "2", { timeout: 20000, what: "the typed answer" });
    await waitFor(() => driver.exec(() => document.querySelector('[data-testid="chat-answer-sent"]') !== null), { what: "the sent notice" });

    await driver.exec(() => document.querySelector('[data-testid="chat-answer-submit"]').click());
    const refusal = await waitFor(
      () => driver.exec(() => document.querySelector('[data-testid="chat-answer-error"]')?.textContent ?? null),
      { what: "the second answer's refusal" },
    );
    assert.equal(refusal, "이미 답변을 전송했습니다");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(readFileSync(log, "utf8"), "2");
  });
});
