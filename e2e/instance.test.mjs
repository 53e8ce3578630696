// One running application and what belongs to it: the control socket that
// a second copy leaves alone and a stale file that a new start replaces, the
// keep-awake child that ends with the application however it ends, and the
// layout file written through the bridge.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const SERVED = "control socket already served by another instance";
const socketOf = (home) => path.join(home, ".zeb-korvane", "control.sock");

function logOf(app) {
  try {
    return app.output();
  } catch {
    return "";
  }
}

async function started(opts) {
  const app = await startApp(opts);
  await waitFor(() => /first page loaded/.test(logOf(app)), { what: "the first page" });
  return app;
}

// One request line; the reply line, or null when the socket does not answer.
// The default line is one the socket refuses by itself, without the page.
function ask(socket, line = '{"id":"1","method":"LIST_TABS"}\n') {
  return new Promise((resolve) => {
    let text = "";
    const c = net.connect(socket);
    c.setEncoding("utf8");
    c.on("connect", () => c.write(line));
    c.on("data", (d) => (text += d));
    c.on("end", () => resolve(text));
    c.on("error", () => resolve(null));
  });
}

function assertServing(reply) {
  assert.ok(reply, "the socket answers");
  assert.ok(reply.endsWith("\n"), reply);
  assert.equal(typeof JSON.parse(reply).error, "string", reply);
}

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
};

describe("control socket", () => {
  test("a second copy leaves the first one's socket alone and says so", async () => {
    const home = tempHome();
    const first = await started({ home });
    let second;
    try {
      const sock = socketOf(home);
      await waitFor(() => existsSync(sock), { what: "the socket" });
      assert.equal(statSync(sock).mode & 0o777, 0o600);
      assert.equal(statSync(path.dirname(sock)).mode & 0o777, 0o700);
      assertServing(await ask(sock));
      const inode = statSync(sock).ino;

      second = await started({ home });
      await waitFor(() => logOf(second).includes(SERVED), { what: "the second copy's warning" });
      assert.ok(!logOf(first).includes(SERVED));
      assert.equal(statSync(sock).ino, inode, "the socket file is the first one's");
      assertServing(await ask(sock));
      second.kill();
      await second.exited;
      assertServing(await ask(sock));
    } finally {
      second?.kill();
      first.kill();
      cleanup(home);
    }
  });

  test("a stale socket file of a dead run is replaced by a private working socket", async () => {
    const home = tempHome();
    const sock = socketOf(home);
    mkdirSync(path.dirname(sock), { recursive: true });
    // A bound socket whose process is gone, with the umask's wide mode.
    execFileSync("/usr/bin/python3", ["-c", "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", sock]);
    chmodSync(sock, 0o777);
    assert.equal(await ask(sock), null, "nobody answers on the stale file");
    const app = await started({ home });
    try {
      // (The new file may well get the stale one's inode number back.)
      await waitFor(async () => (await ask(sock)) !== null, { what: "the new socket" });
      assert.ok(statSync(sock).isSocket());
      assert.equal(statSync(sock).mode & 0o777, 0o600);
      assertServing(await ask(sock));
      assert.ok(!logOf(app).includes(SERVED));
    } finally {
      app.kill();
      cleanup(home);
    }
  });

  test("two copies started together: one serves the socket, the other says it is served", async () => {
    const home = tempHome();
    const apps = await Promise.all([started({ home }), started({ home })]);
    try {
      await waitFor(() => apps.some((a) => logOf(a).includes(SERVED)), { what: "the warning of one copy" });
      assert.equal(apps.filter((a) => logOf(a).includes(SERVED)).length, 1);
      assertServing(await ask(socketOf(home)));
    } finally {
      for (const a of apps) a.kill();
      cleanup(home);
    }
  });
});

describe("keep-awake and layout through the bridge", () => {
  test("keep-awake starts one child, which ends when the app is killed with SIGKILL", async () => {
    const home = tempHome();
    const pids = path.join(home, "inhibitor.pids");
    const inhibitor = path.join(home, "inhibitor.sh");
    // Notes its pid and never reads its input: only the app's end can end it.
    writeFileSync(inhibitor, `#!/bin/sh\necho $$ >> ${pids}\nexec sleep 600\n`);
    chmodSync(inhibitor, 0o700);
    const port = await freePort();
    const app = await started({ home, inspector: port, env: { ZK_TEST_KEEP_AWAKE_COMMAND: inhibitor } });
    const driver = await Driver.attach(port);
    let child = 0;
    try {
      await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
      assert.deepEqual(await driver.invoke("keep_awake_set", { on: true }), { ok: null });
      assert.deepEqual(await driver.invoke("keep_awake_set", { on: true }), { ok: null });
      const seen = await waitFor(() => existsSync(pids) && readFileSync(pids, "utf8").trim().split("\n"), {
        what: "the inhibitor",
      });
      assert.equal(seen.length, 1, "on twice starts one child");
      child = Number(seen[0]);
      assert.ok(alive(child));
      await driver.close();
      process.kill(app.child.pid, "SIGKILL");
      await app.exited;
      await waitFor(() => !alive(child), { what: "the inhibitor's end" });
    } finally {
      await driver.close();
      app.kill();
      if (child && alive(child)) process.kill(child, "SIGKILL");
      cleanup(home);
    }
  });

  test("layout_save writes a private file and refuses a body over 2 MiB", async () => {
    const home = tempHome();
    const port = await freePort();
    const app = await started({ home, inspector: port });
    const driver = await Driver.attach(port);
    try {
      await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page" });
      const file = path.join(home, ".local/share/com.zeb-works.korvane/workspace-layout.json");
      const layout = '{"grid":{"root":[1,2]},"panels":{}}';
      assert.deepEqual(await driver.invoke("layout_save", { body: layout }), { ok: null });
      assert.equal(readFileSync(file, "utf8"), layout);
      assert.equal(statSync(file).mode & 0o777, 0o600);
      assert.deepEqual(await driver.invoke("layout_load", {}), { ok: layout });
      // 2,097,153 bytes: one string, its quotes included.
      const big = await driver.execAsync((done) => {
        window.__ZEB_INTERNALS__
          .invoke("layout_save", { body: JSON.stringify("a".repeat(2097153 - 2)) })
          .then(() => done({ ok: null }), (e) => done({ err: String(e) }));
      });
      assert.deepEqual(big, { err: "layout too large" });
      assert.equal(readFileSync(file, "utf8"), layout, "the refused body leaves the file alone");
    } finally {
      await driver.close();
      app.kill();
      cleanup(home);
    }
  });
});
