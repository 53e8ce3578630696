// Control methods performed by the real workspace, driven by the MCP SDK's
// stdio client through the MCP server script and the control socket: a tab
// is opened and listed, a stand-in Claude Code is typed into and read back,
// a busy agent is kept open unless forced, and a renamed tab keeps its name
// over a reload.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { appEnv, cleanup, Driver, endProcessesOf, fixtureShell, freePort, reloadPage, startApp, tempHome, waitFor } from "./lib.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SID_IDLE = "5d1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a01";
const SID_BUSY = "5d1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a02";
const BUSY_TEXT = "작업 중·대기·상태 미확인 세션은 닫지 않습니다. force=true는 명시적 종료입니다.";

// The application and the MCP script run as on a machine with no locale
// configured (a minimal install or a service sets no LANG): the tabs must
// still carry Korean command lines whole.
const NO_LOCALE = { LANG: undefined, LC_ALL: undefined, LC_CTYPE: undefined };

const textOf = (result) => result.content.map((c) => c.text).join("");

async function signIn(driver) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  const token = `${b64({ alg: "none" })}.${b64({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
  await driver.exec((t) => {
    localStorage.setItem("zeb_korvane_token", t);
    localStorage.setItem(
      "zeb.cliAuth.lastReady.v1",
      JSON.stringify({ at: Date.now(), status: { ready: true, claude: { installed: true, authenticated: true } } }),
    );
    location.reload();
  }, token);
  await waitForWorkspace(driver);
}

function waitForWorkspace(driver) {
  return waitFor(() => driver.exec(() => document.querySelector('[data-testid="dock"]') !== null), { what: "the workspace", timeout: 30000 });
}

describe("workspace control through the MCP script", () => {
  let home, app, driver, client, project;

  async function call(name, args = {}) {
    const result = await client.callTool({ name, arguments: args });
    return { error: result.isError === true, text: textOf(result) };
  }

  async function ok(name, args = {}) {
    const r = await call(name, args);
    assert.equal(r.error, false, `${name}: ${r.text}`);
    return JSON.parse(r.text);
  }

  async function tabRecord(id) {
    return (await ok("list_tabs")).find((t) => t.id === id) ?? null;
  }

  async function openAgentTab(title, sid, status) {
    const opened = await ok("open_tab", { cwd: project, title });
    assert.equal(opened.opened, true);
    await waitFor(async () => (await tabRecord(opened.tab)) !== null, { timeout: 30000, what: `${title} in list_tabs` });
    await ok("send_to_tab", { tab: opened.tab, text: `claude ${sid} ${status}` });
    await waitFor(
      async () => {
        const rec = await tabRecord(opened.tab);
        return rec?.agent === "claude" && rec.status === (status === "busy" ? "busy" : "idle");
      },
      { timeout: 30000, what: `the stand-in agent of ${title}` },
    );
    return opened.tab;
  }

  before(async () => {
    home = tempHome();
    project = path.join(home, "proj");
    mkdirSync(project, { recursive: true });
    const bin = path.join(home, "bin");
    mkdirSync(bin);
    for (const name of ["claude", "codex"]) {
      copyFileSync(path.join(HERE, "fixtures/workspace_control", name), path.join(bin, name));
      chmodSync(path.join(bin, name), 0o755);
    }
    // The idle session's transcript, which a hand-off snapshot is made from.
    const folder = path.join(home, ".claude/projects", project.replace(/[^A-Za-z0-9]/g, "-"));
    mkdirSync(folder, { recursive: true });
    const userLine = (uuid, text, ts) =>
      `${JSON.stringify({ type: "user", uuid, timestamp: ts, sessionId: SID_IDLE, cwd: project, message: { role: "user", content: text } })}\n`;
    writeFileSync(path.join(folder, `${SID_IDLE}.jsonl`), userLine("u-1", "배포 스크립트를 고쳐 줘", "2026-01-02T10:00:00.000Z"));
    const shell = fixtureShell(home, [`export PATH="${bin}:$PATH"`]);
    const port = await freePort();
    app = await startApp({ home, inspector: port, env: { SHELL: shell, ...NO_LOCALE } });
    driver = await Driver.attach(port);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
    await signIn(driver);
    const script = path.join(home, ".zeb-korvane", "mcp", "zeb_korvane_mcp.py");
    await waitFor(() => existsSync(path.join(home, ".zeb-korvane", "control.sock")), { what: "the control socket" });
    const transport = new StdioClientTransport({ command: "python3", args: [script], env: appEnv(home, NO_LOCALE), stderr: "ignore" });
    client = new Client({ name: "zk-e2e-workspace", version: "1" });
    await client.connect(transport);
  });

  after(async () => {
    await client?.close();
    await driver?.close();
    app?.kill();
    await app?.exited;
    // The daemon and the programs the tabs and the MCP script started
    // outlive the app and may still write under the home.
    if (home) await endProcessesOf(home);
    if (home) cleanup(home);
  });

  test("open_tab opens a tab that list_tabs then shows", async () => {
    const opened = await ok("open_tab", { cwd: project, title: "wc-plain" });
    assert.deepEqual(Object.keys(opened).sort(), ["opened", "status", "tab"]);
    await waitFor(async () => (await tabRecord(opened.tab))?.title === "wc-plain", { timeout: 30000, what: "the new tab" });
    const refused = await call("open_tab", { cwd: "relative" });
    assert.deepEqual(refused, { error: true, text: "cwd 는 절대경로여야 한다" });
  });

  test("send_to_tab types into an agent tab and read_tab shows it on the screen", async () => {
    const tab = await openAgentTab("wc-agent", SID_IDLE, "idle");
    const sent = await ok("send_to_tab", { tab: "WC-AGENT ", text: "hello-from-e2e", primaryProvider: "claude" });
    assert.equal(sent.tab, tab);
    await waitFor(async () => (await ok("read_tab", { tab, lines: 40 })).screen.includes("got: hello-from-e2e"), {
      timeout: 30000,
      what: "the echoed text",
    });
  });

  test("pair_codex opens a Codex panel whose first prompt names the snapshot file", async () => {
    const answer = await ok("pair_codex", { tab: "wc-agent" });
    assert.equal(answer.status, "starting", JSON.stringify(answer));
    assert.equal(answer.sourceSessionId, SID_IDLE);
    const argvFile = path.join(home, "codex-argv.json");
    await waitFor(() => existsSync(argvFile), { timeout: 30000, what: "the stand-in Codex" });
    const argv = JSON.parse(readFileSync(argvFile, "utf8"));
    // The whole prompt is one argument: Korean text and the snapshot's path.
    const prompt = argv[argv.length - 1];
    assert.match(prompt, /session-bridges\/[^\s]+/, JSON.stringify(argv));
    const workspace = await ok("list_workspace");
    const panel = workspace.tabs.find((t) => t.id === answer.tab);
    assert.deepEqual([panel?.sourceTab, panel?.sourceSessionId], [answer.sourceTab, SID_IDLE]);
    assert.deepEqual(await ok("pair_codex", { tab: "wc-agent" }), { tab: answer.tab, reused: true });
  });

  test("close_tab keeps a busy agent open unless forced", async () => {
    const tab = await openAgentTab("wc-busy", SID_BUSY, "busy");
    assert.deepEqual(await call("close_tab", { tab }), { error: true, text: BUSY_TEXT });
    assert.ok(await tabRecord(tab));
    assert.deepEqual(await ok("close_tab", { tab, force: true }), { closed: tab });
    await waitFor(async () => !(await ok("list_workspace")).tabs.some((t) => t.id === tab), { what: "the closed panel" });
  });

  test("rename_tab outlives a reload", async () => {
    const { tab } = await ok("open_tab", { cwd: project, title: "wc-rename" });
    await waitFor(async () => (await ok("list_workspace")).tabs.some((t) => t.id === tab), { timeout: 30000, what: "the panel" });
    assert.deepEqual(await ok("rename_tab", { tab, title: "  이름 바꾼 탭 " }), { renamed: tab });
    // The old document still shows the dock until the navigation starts; a request it took would go unanswered
    // until the socket's time-out, so nothing is asked before the new document is there.
    await reloadPage(driver);
    await waitForWorkspace(driver);
    await waitFor(
      async () => {
        const r = await call("list_workspace");
        return !r.error && JSON.parse(r.text).tabs.some((t) => t.id === tab && t.title === "이름 바꾼 탭");
      },
      { timeout: 30000, what: "the renamed panel after the reload" },
    );
  });
});
