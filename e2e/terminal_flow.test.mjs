// A program that writes far more than the page can show at once: every byte
// reaches the terminal view, in order, and neither the host nor the web
// process grows with the amount written (the program is slowed instead).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { installProbe, panelReady, rssMiB, webProcesses, writeStream } from "./flow_probe.mjs";
import { cleanup, Driver, fixtureShell, freePort, processesIn, startApp, tempHome, waitFor } from "./lib.mjs";

const ENTER = "\uE007";
const MIB = 1024 * 1024;
const TOTAL = 500 * MIB;

describe("terminal output flow", () => {
  let home, app, driver, expected, file;

  before(async () => {
    home = tempHome();
    file = path.join(home, "stream.txt");
    expected = writeStream(file, TOTAL);
    const shell = fixtureShell(home);
    const inspector = await freePort();
    app = await startApp({ home, inspector, env: { SHELL: shell } });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    await waitFor(() => processesIn(home).length === 0, { what: "the tabs' shells to end" }).catch(() => {
      console.error("still running in the home:", processesIn(home));
    });
    cleanup(home);
  });

  for (const hideHalfTheTime of [false, true]) {
    const what = hideHalfTheTime ? "with the panel hidden half the time" : "with the panel on screen";
    test(`500 MiB of output arrive whole and memory stays bounded, ${what}`, { timeout: 900_000 }, async () => {
      const id = hideHalfTheTime ? "h" : "v";
      await driver.navigate(`zk://localhost/terminal-test?id=${id}`);
      await waitFor(() => driver.exec(panelReady, id), { timeout: 30000, what: `panel ${id} ready` });
      await driver.exec(installProbe, id);
      const [web] = webProcesses(app.child.pid);
      assert.ok(web, "the web process is found");
      const webBase = rssMiB(web);
      const hostBase = rssMiB(app.child.pid);
      let hostPeak = 0;
      let webPeak = 0;
      const el = await driver.req("POST", `/session/${driver.session}/element`, { using: "css selector", value: ".xterm-helper-textarea" });
      await driver.req("POST", `/session/${driver.session}/element/${Object.values(el)[0]}/value`, { text: `cat ${file}${ENTER}` });

      let hidden = false;
      let sample = 0;
      await waitFor(
        async () => {
          hostPeak = Math.max(hostPeak, rssMiB(app.child.pid));
          webPeak = Math.max(webPeak, rssMiB(web));
          sample += 1;
          if (hideHalfTheTime && sample % 10 === 0) {
            hidden = !hidden;
            await driver.exec(
              (id, hide) => {
                const panel = document.querySelector(`[data-testid="terminal-panel"][data-panel-id="${id}"]`);
                panel.parentElement.style.display = hide ? "none" : "";
              },
              id,
              hidden,
            );
          }
          const probe = await driver.exec(() => window.__zebFlowProbe);
          return probe.state === 2 ? probe : null;
        },
        { timeout: 840_000, interval: 100, what: "the end mark parsed by the view" },
      ).then((probe) => {
        assert.equal(probe.count, expected.count, "every byte between the marks");
        assert.deepEqual([probe.a, probe.b], [expected.a, expected.b], "the same bytes in the same order");
      });
      console.log(`web process ${webBase.toFixed(0)} → peak ${webPeak.toFixed(0)} MiB; host ${hostBase.toFixed(0)} → peak ${hostPeak.toFixed(0)} MiB`);
      // Bounded, not growing with the amount written: without flow control a
      // fifth of this output already grew the web process past 900 MB and
      // the host past 240 MB; with each delivery sent as script source the
      // web process kept that source and grew past 2 GB over 1 GiB. What
      // is left is the garbage of decoded batches between collections.
      assert.ok(hostPeak < hostBase + 150, `host peak ${hostPeak} MiB against ${hostBase} MiB at the start`);
      assert.ok(webPeak < webBase + 300, `web process peak ${webPeak} MiB against ${webBase} MiB at the start`);
    });
  }
});
