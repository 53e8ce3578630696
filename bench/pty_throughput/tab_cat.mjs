// What a person gets from `cat` of a large file in a tab of the real window:
// the time until the terminal view has parsed the last byte (checked by an
// end mark and a checksum) and the CPU time of the application and its web
// process. Baselines in the same run and the same page: the page's own xterm
// writing the same bytes locally (no PTY, no back end, no bridge), once with
// the panel's settings and size (the ratios) and once with xterm's defaults.
// `view_waiting` is the share of the time the tab's view had parsed all it
// was given and waited for more.
//   ZK_APP=build-test/bin/zeb-korvane node tab_cat.mjs [MiB ...]   → JSON lines
//   ZK_BENCH_RUNS=N (default 3)
// Runs under the current display (xvfb-run) with the app's own settings.
import { loadavg } from "node:os";
import path from "node:path";
import { installProbe, panelReady, writeStream } from "../../e2e/flow_probe.mjs";
import { APP, Driver, fixtureShell, freePort, startApp, tempHome, waitFor } from "../../e2e/lib.mjs";
import { cpuSeconds } from "./cpu.mjs";
import { endRun } from "./end_run.mjs";

if (!APP) {
  console.error("tab_cat: set ZK_APP to a test build's bin/zeb-korvane");
  process.exit(2);
}
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (sizes.length === 0) sizes.push(20, 100, 500);
const RUNS = Number(process.env.ZK_BENCH_RUNS) || 3;
const ENTER = "\uE007";
const MIB = 1024 * 1024;

// The same letters as writeStream, generated in the page before the clock
// starts and written into a fresh xterm of the page's own in 64 KiB pieces,
// with as much in flight as the back end lets a tab have unacknowledged
// (`inFlight` bytes: a new piece goes whenever one parsed leaves room).
// Pieces past the first `prepared` bytes repeat the prepared ones, so a large
// run does not hold all of its bytes in the page.
// "panel": the panel's own settings (font, line height, contrast, scrollback)
// at the panel's size, over the panel's place on the page; "plain": xterm's
// defaults at 120x30 in an 800x400 box.
const localWrite = (id, total, shape, inFlight, done) => {
  const panel = window.__zebTerms[id];
  const Terminal = panel.constructor;
  const host = document.createElement("div");
  let term;
  if (shape === "panel") {
    const box = panel.element.parentElement.getBoundingClientRect();
    host.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:10`;
    document.body.appendChild(host);
    term = new Terminal({ ...panel.options, cols: panel.cols, rows: panel.rows });
  } else {
    host.style.cssText = "position:fixed;left:0;top:0;width:800px;height:400px";
    document.body.appendChild(host);
    term = new Terminal({ scrollback: 10000, cols: 120, rows: 30 });
  }
  term.open(host);
  const PIECE = 65536;
  const prepared = Math.min(total, 32 * 1024 * 1024);
  const pieces = [];
  let x = 12345;
  for (let at = 0; at < prepared; at += PIECE) {
    const piece = new Uint8Array(Math.min(PIECE, prepared - at));
    for (let i = 0; i < piece.length; i += 1) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      piece[i] = 97 + ((x >>> 16) % 26);
    }
    pieces.push(piece);
  }
  let sent = 0;
  let parsed = 0;
  let k = 0;
  const started = performance.now();
  const fill = () => {
    while (sent < total && sent - parsed + PIECE <= inFlight) {
      const whole = pieces[k % pieces.length];
      k += 1;
      const piece = whole.length <= total - sent ? whole : whole.subarray(0, total - sent);
      sent += piece.length;
      term.write(piece, () => {
        parsed += piece.length;
        if (parsed >= total) {
          const ms = performance.now() - started;
          term.dispose();
          host.remove();
          done(ms);
        } else fill();
      });
    }
  };
  fill();
};
// What the back end lets one tab have sent and not yet acknowledged.
const FLOW_WINDOW = 4 * 1024 * 1024;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const mib of sizes) {
  const total = mib * MIB;
  const tab = [];
  const local = [];
  const plain = [];
  for (let run = 0; run < RUNS; run += 1) {
    const home = tempHome();
    const file = path.join(home, "stream.txt");
    const expected = writeStream(file, total);
    const inspector = await freePort();
    const app = await startApp({ home, inspector, env: { SHELL: fixtureShell(home) } });
    const driver = await Driver.attach(inspector);
    try {
      await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
      await driver.navigate("zk://localhost/terminal-test?id=b");
      await waitFor(() => driver.exec(panelReady, "b"), { timeout: 30000, what: "the panel" });
      await driver.req("POST", `/session/${driver.session}/timeouts`, { script: 3_600_000 });

      // Baselines: the page's xterm alone.
      let cpu0 = cpuSeconds(app.child.pid);
      const localMs = await driver.execAsync(localWrite, "b", total, "panel", FLOW_WINDOW);
      local.push({ mbps: total / 1e6 / (localMs / 1000), cpu: cpuSeconds(app.child.pid) - cpu0 });
      cpu0 = cpuSeconds(app.child.pid);
      const plainMs = await driver.execAsync(localWrite, "b", total, "plain", FLOW_WINDOW);
      plain.push({ mbps: total / 1e6 / (plainMs / 1000), cpu: cpuSeconds(app.child.pid) - cpu0 });

      await driver.exec(installProbe, "b");
      const el = await driver.req("POST", `/session/${driver.session}/element`, { using: "css selector", value: ".xterm-helper-textarea" });
      cpu0 = cpuSeconds(app.child.pid);
      const t0 = performance.now();
      await driver.req("POST", `/session/${driver.session}/element/${Object.values(el)[0]}/value`, { text: `cat ${file}${ENTER}` });
      const probe = await waitFor(
        async () => {
          const p = await driver.exec(() => window.__zebFlowProbe);
          return p.state === 2 ? p : null;
        },
        { timeout: 3_600_000, interval: 100, what: "the end mark" },
      );
      const ms = performance.now() - t0;
      const whole = probe.count === expected.count && probe.a === expected.a && probe.b === expected.b;
      tab.push({ mbps: total / 1e6 / (ms / 1000), cpu: cpuSeconds(app.child.pid) - cpu0, whole, wait: probe.waitMs / ms, writes: probe.writes });
    } finally {
      await endRun(driver, app, home);
    }
  }
  const out = {
    mib,
    runs: RUNS,
    tab_mb_per_s: +median(tab.map((r) => r.mbps)).toFixed(1),
    tab_cpu_s: +median(tab.map((r) => r.cpu)).toFixed(1),
    local_xterm_mb_per_s: +median(local.map((r) => r.mbps)).toFixed(1),
    local_xterm_cpu_s: +median(local.map((r) => r.cpu)).toFixed(1),
    plain_xterm_mb_per_s: +median(plain.map((r) => r.mbps)).toFixed(1),
    plain_xterm_cpu_s: +median(plain.map((r) => r.cpu)).toFixed(1),
    view_waiting: +median(tab.map((r) => r.wait)).toFixed(2),
    kib_per_write: Math.round(median(tab.map((r) => total / 1024 / r.writes))),
    all_whole: tab.every((r) => r.whole),
  };
  out.rate_ratio = +(out.tab_mb_per_s / out.local_xterm_mb_per_s).toFixed(2);
  out.cpu_ratio = +(out.tab_cpu_s / out.local_xterm_cpu_s).toFixed(2);
  out.rate_ratio_plain = +(out.tab_mb_per_s / out.plain_xterm_mb_per_s).toFixed(2);
  out.load = +loadavg()[0].toFixed(1);
  console.log(JSON.stringify(out));
}
