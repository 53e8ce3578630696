// A page's calls still on their way when the application ends: the web
// process ends with it, cleanly, and does not crash on the page it is tearing
// down. Everything the application starts is reaped by reaper.py, which
// records how each process ended.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { webProcesses } from "./flow_probe.mjs";
import { APP, cleanup, Driver, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const REAPER = path.join(path.dirname(fileURLToPath(import.meta.url)), "reaper.py");

// Page calls that go out once the application has stopped answering (a
// second is long enough for this script's answer to reach the test on a busy
// machine, and the stop follows it at once).
const callsSoon = () => {
  setTimeout(() => {
    for (let i = 0; i < 5; i += 1) window.__ZEB_INTERNALS__.invoke("zk_test_echo", { value: i }).catch(() => {});
  }, 1000);
};

describe("the application ending with page calls on their way", () => {
  test("the web process ends with it, without a crash", { timeout: 120_000 }, async () => {
    const home = tempHome();
    const reaped = path.join(home, "reaped");
    const inspector = await freePort();
    const running = await startApp({ home, inspector, app: "python3", args: [REAPER, APP], env: { ZK_REAPED: reaped } });
    let driver = null;
    try {
      driver = await Driver.attach(inspector);
      await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
      const reaper = running.child.pid;
      const host = Number(readFileSync(`/proc/${reaper}/task/${reaper}/children`, "utf8").trim().split(/\s+/)[0]);
      const [web] = await waitFor(() => {
        const found = webProcesses(host);
        return found.length ? found : null;
      }, { what: "the web process" });

      await driver.exec(callsSoon);
      process.kill(host, "SIGSTOP");
      // The calls leave the page for a host that no longer answers, and it ends.
      await new Promise((r) => setTimeout(r, 3000));
      process.kill(host, "SIGKILL");

      const ended = () => {
        const lines = existsSync(reaped) ? readFileSync(reaped, "utf8").split("\n") : [];
        return lines.find((l) => l.startsWith(`${web} `)) ?? null;
      };
      const line = await waitFor(ended, { what: "the web process's end", timeout: 60_000 });
      assert.match(line, /^\d+ \S+ exit \d+$/, `the web process ended by a signal: ${line}\n${readFileSync(reaped, "utf8")}`);
    } finally {
      await driver?.close().catch(() => {});
      running.kill();
      await running.exited;
      cleanup(home);
    }
  });
});
