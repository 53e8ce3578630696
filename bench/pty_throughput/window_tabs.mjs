// Busy tabs in the real window: N panels on one page each `cat` their own
// file at once; the figure is all bytes over the time until every view has
// parsed its end mark (each checked by its checksum). Baseline in the same
// run and page: N of the page's own xterms, with the panels' settings and
// sizes, writing the same amount locally at once (no PTY, back end or bridge).
//   ZK_APP=build-test/bin/zeb-korvane node window_tabs.mjs [panels] [MiB per tab]   → JSON lines
//   ZK_BENCH_RUNS=N (default 3). Runs under the current display (xvfb-run).
import path from "node:path";
import { loadavg } from "node:os";
import { installProbe, panelReady, writeStream } from "../../e2e/flow_probe.mjs";
import { APP, Driver, fixtureShell, freePort, startApp, tempHome, waitFor } from "../../e2e/lib.mjs";
import { cpuSeconds } from "./cpu.mjs";
import { endRun } from "./end_run.mjs";

if (!APP) {
  console.error("window_tabs: set ZK_APP to a test build's bin/zeb-korvane");
  process.exit(2);
}
const panels = Number(process.argv[2]) || 10;
const mib = Number(process.argv[3]) || 8;
const RUNS = Number(process.env.ZK_BENCH_RUNS) || 3;
const ENTER = "\uE007";
const total = mib * 1024 * 1024;

// Every panel's xterm gets a twin over it that writes `total` letters in
// 64 KiB pieces, each after the last parsed; done when all twins are done.
const localWrites = (ids, total, done) => {
  const started = performance.now();
  let left = ids.length;
  for (const id of ids) {
    const panel = window.__zebTerms[id];
    const box = panel.element.parentElement.getBoundingClientRect();
    const host = document.createElement("div");
    host.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:10`;
    document.body.appendChild(host);
    const term = new panel.constructor({ ...panel.options, cols: panel.cols, rows: panel.rows });
    term.open(host);
    let x = 12345;
    let sent = 0;
    const next = () => {
      if (sent >= total) {
        term.dispose();
        host.remove();
        left -= 1;
        if (left === 0) done(performance.now() - started);
        return;
      }
      const n = Math.min(65536, total - sent);
      const piece = new Uint8Array(n);
      for (let i = 0; i < n; i += 1) {
        x = (Math.imul(x, 1103515245) + 12345) >>> 0;
        piece[i] = 97 + ((x >>> 16) % 26);
      }
      sent += n;
      term.write(piece, next);
    };
    next();
  }
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const tabs = [];
const local = [];
for (let run = 0; run < RUNS; run += 1) {
  const home = tempHome();
  const file = path.join(home, "stream.txt");
  const expected = writeStream(file, total);
  const inspector = await freePort();
  const app = await startApp({ home, inspector, env: { SHELL: fixtureShell(home) } });
  const driver = await Driver.attach(inspector);
  const ids = Array.from({ length: panels }, (_, i) => (panels === 1 ? "b" : `b${i + 1}`));
  try {
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
    await driver.navigate(`zk://localhost/terminal-test?id=b&panels=${panels}`);
    for (const id of ids) await waitFor(() => driver.exec(panelReady, id), { timeout: 120000, what: `panel ${id}` });
    await driver.req("POST", `/session/${driver.session}/timeouts`, { script: 3_600_000 });

    let cpu0 = cpuSeconds(app.child.pid);
    const localMs = await driver.execAsync(localWrites, ids, total);
    local.push({ mbps: (panels * total) / 1e6 / (localMs / 1000), cpu: cpuSeconds(app.child.pid) - cpu0 });

    for (const id of ids) await driver.exec(installProbe, id);
    const els = await driver.req("POST", `/session/${driver.session}/elements`, { using: "css selector", value: ".xterm-helper-textarea" });
    cpu0 = cpuSeconds(app.child.pid);
    const t0 = performance.now();
    for (const el of els) {
      await driver.req("POST", `/session/${driver.session}/element/${Object.values(el)[0]}/value`, { text: `cat ${file}${ENTER}` });
    }
    const probes = await waitFor(
      async () => {
        const all = await driver.exec((ids) => ids.map((id) => window.__zebFlowProbes?.[id]), ids);
        return all.every((p) => p && p.state === 2) ? all : null;
      },
      { timeout: 3_600_000, interval: 100, what: "every end mark" },
    );
    const ms = performance.now() - t0;
    const whole = probes.every((p) => p.count === expected.count && p.a === expected.a && p.b === expected.b);
    tabs.push({ mbps: (panels * total) / 1e6 / (ms / 1000), cpu: cpuSeconds(app.child.pid) - cpu0, whole });
  } finally {
    await endRun(driver, app, home);
  }
}
const out = {
  panels,
  mib_per_tab: mib,
  runs: RUNS,
  tabs_mb_per_s: +median(tabs.map((r) => r.mbps)).toFixed(1),
  tabs_cpu_s: +median(tabs.map((r) => r.cpu)).toFixed(1),
  local_xterms_mb_per_s: +median(local.map((r) => r.mbps)).toFixed(1),
  local_xterms_cpu_s: +median(local.map((r) => r.cpu)).toFixed(1),
  all_whole: tabs.every((r) => r.whole),
};
out.rate_ratio = +(out.tabs_mb_per_s / out.local_xterms_mb_per_s).toFixed(2);
out.load = +loadavg()[0].toFixed(1);
console.log(JSON.stringify(out));
