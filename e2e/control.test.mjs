// The MCP server script driven by the MCP SDK's own stdio client: the
// handshake and the tool list, a tool without the application, and a tool
// forwarded through the real application's control socket to its page.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";
import { Driver, appEnv, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const SOURCE_SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "scripts", "zeb_korvane_mcp.py");
const NOT_RUNNING = "Zeb Korvane 앱이 켜져 있지 않다(제어 소켓 없음).";
// Every workspace operation is declared once, in operations/table.json; the
// agents' tools are those the agents may call, in the table's order.
const TABLE = JSON.parse(readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "operations", "table.json"), "utf8"));
const AGENT_OPERATIONS = TABLE.operations.filter((op) => op.callers.includes("agent"));
const TOOL_ORDER = AGENT_OPERATIONS.map((op) => op.name);

// A transport that keeps every message going either way.
class Recording {
  constructor(inner) {
    this.inner = inner;
    this.seen = [];
  }
  async start() {
    this.inner.onmessage = (m) => {
      this.seen.push(m);
      this.onmessage?.(m);
    };
    this.inner.onerror = (e) => this.onerror?.(e);
    this.inner.onclose = () => this.onclose?.();
    return this.inner.start();
  }
  send(message, options) {
    this.seen.push(message);
    return this.inner.send(message, options);
  }
  setProtocolVersion(v) {
    this.inner.setProtocolVersion?.(v);
  }
  close() {
    return this.inner.close();
  }
}

async function connect(home, script) {
  const transport = new Recording(
    new StdioClientTransport({ command: "python3", args: [script], env: appEnv(home), stderr: "ignore" }),
  );
  const client = new Client({ name: "zk-e2e", version: "1" });
  await client.connect(transport);
  return { client, transport };
}

const textOf = (result) => result.content.map((c) => c.text).join("");

describe("MCP script with the SDK client", () => {
  let home, client, transport;

  before(async () => {
    home = tempHome();
    ({ client, transport } = await connect(home, SOURCE_SCRIPT));
  });

  after(async () => {
    await client?.close();
    cleanup(home);
  });

  test("initialize echoes the client's protocol version", () => {
    const init = transport.seen.find((m) => m.method === "initialize");
    assert.equal(init.params.protocolVersion, LATEST_PROTOCOL_VERSION);
    const answer = transport.seen.find((m) => m.id === init.id && m.result);
    assert.equal(answer.result.protocolVersion, LATEST_PROTOCOL_VERSION);
    assert.deepEqual(client.getServerVersion(), { name: "zeb-korvane", version: "2" });
  });

  test("tools/list gives the 29 tools in order", async () => {
    const { tools } = await client.listTools();
    assert.equal(TOOL_ORDER.length, 29);
    assert.deepEqual(tools.map((t) => t.name), TOOL_ORDER);
  });

  test("each listed tool is its operation as the table declares it", async () => {
    const { tools } = await client.listTools();
    const want = AGENT_OPERATIONS.map((op) => ({
      name: op.name,
      description: op.description,
      inputSchema: { type: "object", properties: op.properties, required: op.required },
      ...(op.readOnly === null ? {} : { annotations: { readOnlyHint: op.readOnly, openWorldHint: false } }),
    }));
    assert.deepEqual(tools, want);
  });

  test("a forwarded tool without the application says the app is not running", async () => {
    const result = await client.callTool({ name: "list_tabs", arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(textOf(result), NOT_RUNNING);
  });
});

// Seeds a signed-in user and loads the page again, so the workspace (and
// with it the control listener) is mounted.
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
  await waitFor(() => driver.exec(() => document.querySelector('[data-testid="dock"]') !== null), {
    what: "the workspace",
    timeout: 30000,
  });
}

describe("MCP script through the application", () => {
  let home, app, driver, client;

  before(async () => {
    home = tempHome();
    const port = await freePort();
    app = await startApp({ home, inspector: port });
    driver = await Driver.attach(port);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
    await signIn(driver);
    const script = path.join(home, ".zeb-korvane", "mcp", "zeb_korvane_mcp.py");
    await waitFor(() => existsSync(path.join(home, ".zeb-korvane", "control.sock")), { what: "the control socket" });
    ({ client } = await connect(home, script));
  });

  after(async () => {
    await client?.close();
    await driver?.close();
    app?.kill();
    cleanup(home);
  });

  test("list_tabs reaches the page and comes back with its tabs", async () => {
    const result = await client.callTool({ name: "list_tabs", arguments: {} });
    assert.equal(result.isError, false, textOf(result));
    assert.ok(Array.isArray(JSON.parse(textOf(result))), textOf(result));
  });
});
