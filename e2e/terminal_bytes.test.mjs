// How a tab's output crosses into the page: a busy program's output as raw
// bytes through the web process's event module, which the application finds
// among its resources, placed in memory the host shares with that process
// or, where that is full or missing, carried in the messages; typed echoes,
// and everything when the module is missing, as Base64 text. Every way,
// every byte reaches the terminal view in order.
import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { installProbe, panelReady, writeStream } from "./flow_probe.mjs";
import { APP, cleanup, Driver, fixtureShell, freePort, processesIn, startApp, tempHome, waitFor } from "./lib.mjs";

const ENTER = "\uE007";
const MIB = 1024 * 1024;

// Counts the page's "term-output" events by the form of their bytes.
const countForms = (done) => {
  const internals = window.__ZEB_INTERNALS__;
  const forms = { bytes: 0, text: 0, other: 0 };
  window.__zkForms = forms;
  const handler = internals.transformCallback((m) => {
    const data = m.payload && m.payload.data;
    if (data instanceof Uint8Array) forms.bytes += 1;
    else if (typeof data === "string") forms.text += 1;
    else forms.other += 1;
  });
  internals.invoke("plugin:event|listen", { event: "term-output", target: { kind: "Any" }, handler }).then(
    () => done(true),
    (e) => done(String(e)),
  );
};

describe("terminal output into the page", () => {
  const homes = [];
  after(() => homes.forEach(cleanup));

  const cases = [
    { what: "with the web process module", moduleThere: true },
    // Most messages (up to 256 KiB) do not fit: both ways, in turn.
    { what: "with shared memory too small for most messages", moduleThere: true, ring: "65536" },
    { what: "with no shared memory", moduleThere: true, ring: "0" },
    { what: "without the module (an executable with no resources beside it)", moduleThere: false },
  ];
  for (const { what, moduleThere, ring } of cases) {
    test(`a busy program's output arrives whole, ${what}`, { timeout: 300_000 }, async () => {
      const home = tempHome();
      homes.push(home);
      const file = path.join(home, "stream.txt");
      const expected = writeStream(file, 8 * MIB);
      let app = APP;
      if (!moduleThere) {
        // The same executable in a folder of its own: its resource folder
        // (../lib/zeb-korvane) does not exist there.
        mkdirSync(path.join(home, "app", "bin"), { recursive: true });
        app = path.join(home, "app", "bin", "zeb-korvane");
        copyFileSync(APP, app);
        chmodSync(app, 0o755);
      }
      const inspector = await freePort();
      const env = { SHELL: fixtureShell(home) };
      if (ring !== undefined) env.ZK_TEST_EVENT_RING_BYTES = ring;
      const running = await startApp({ home, inspector, env, app });
      const driver = await Driver.attach(inspector);
      try {
        await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
        await driver.navigate("zk://localhost/terminal-test?id=b");
        await waitFor(() => driver.exec(panelReady, "b"), { timeout: 30000, what: "the panel ready" });
        assert.equal(await driver.execAsync(countForms), true);
        await driver.exec(installProbe, "b");
        const el = await driver.req("POST", `/session/${driver.session}/element`, {
          using: "css selector",
          value: ".xterm-helper-textarea",
        });
        await driver.req("POST", `/session/${driver.session}/element/${Object.values(el)[0]}/value`, {
          text: `cat ${file}${ENTER}`,
        });
        const probe = await waitFor(
          async () => {
            const p = await driver.exec(() => window.__zebFlowProbe);
            return p.state === 2 ? p : null;
          },
          { timeout: 240_000, interval: 100, what: "the end mark parsed by the view" },
        );
        assert.equal(probe.count, expected.count, "every byte between the marks");
        assert.deepEqual([probe.a, probe.b], [expected.a, expected.b], "the same bytes in the same order");
        const forms = await driver.exec(() => window.__zkForms);
        assert.equal(forms.other, 0, JSON.stringify(forms));
        assert.ok(forms.text > 0, `the typed echo came as text: ${JSON.stringify(forms)}`);
        if (moduleThere) assert.ok(forms.bytes > 0, `the output came as bytes: ${JSON.stringify(forms)}`);
        else assert.equal(forms.bytes, 0, `without the module nothing comes as bytes: ${JSON.stringify(forms)}`);
      } finally {
        await driver.close();
        running.kill();
        await running.exited;
        await waitFor(() => processesIn(home).length === 0, { what: "the tab's shell to end" }).catch(() => {
          console.error("still running in the home:", processesIn(home));
        });
      }
    });
  }
});
