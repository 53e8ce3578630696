// What a person gets from `cat` of a large file in a tab of the real window:
// the time until the terminal view has parsed the last byte (checked by an
// end mark and a checksum) and the CPU time of the application and its web
// process. Baseline in the same run and the same page: the page's own xterm
// writing the same bytes locally (no PTY, no back end, no bridge).
//   ZK_APP=build-test/bin/zeb-korvane node tab_cat.mjs [MiB ...]   → JSON lines
// Runs under the current display (xvfb-run) with the app's own settings.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { installProbe, panelReady, writeStream } from "../../e2e/flow_probe.mjs";
import { APP, Driver, cleanup, fixtureShell, freePort, startApp, tempHome, waitFor } from "../../e2e/lib.mjs";

if (!APP) {
  console.error("tab_cat: set ZK_APP to a test build's bin/zeb-korvane");
  process.exit(2);
}
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (sizes.length === 0) sizes.push(20, 100, 500);
const RUNS = 3;
const ENTER = "\uE007";
const MIB = 1024 * 1024;

// utime + stime of a process and all its descendants, in seconds.
function cpuSeconds(root) {
  const kids = new Map();
  const ticks = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks.set(Number(name), Number(f[11]) + Number(f[12]));
      const ppid = Number(f[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {}
  }
  let total = 0;
  const todo = [root];
  while (todo.length) {
    const p = todo.pop();
    total += ticks.get(p) || 0;
    todo.push(...(kids.get(p) || []));
  }
  return total / 100;
}

// The same letters as writeStream, generated in the page and written into a
// fresh xterm of the page's own in 64 KiB pieces, each after the last parsed.
const localWrite = (id, total, done) => {
  const Terminal = window.__zebTerms[id].constructor;
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;left:0;top:0;width:800px;height:400px";
  document.body.appendChild(host);
  const term = new Terminal({ scrollback: 10000, cols: 120, rows: 30 });
  term.open(host);
  let x = 12345;
  let sent = 0;
  const started = performance.now();
  const next = () => {
    if (sent >= total) {
      const ms = performance.now() - started;
      term.dispose();
      host.remove();
      done(ms);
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
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const mib of sizes) {
  const total = mib * MIB;
  const tab = [];
  const local = [];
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

      // Baseline: the page's xterm alone.
      let cpu0 = cpuSeconds(app.child.pid);
      const localMs = await driver.execAsync(localWrite, "b", total);
      local.push({ mbps: total / 1e6 / (localMs / 1000), cpu: cpuSeconds(app.child.pid) - cpu0 });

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
      tab.push({ mbps: total / 1e6 / (ms / 1000), cpu: cpuSeconds(app.child.pid) - cpu0, whole });
    } finally {
      await driver.close();
      app.kill();
      await app.exited;
      try {
        cleanup(home);
      } catch {
        // A web process that is still going away may write there a moment longer.
      }
    }
  }
  const out = {
    mib,
    runs: RUNS,
    tab_mb_per_s: +median(tab.map((r) => r.mbps)).toFixed(1),
    tab_cpu_s: +median(tab.map((r) => r.cpu)).toFixed(1),
    local_xterm_mb_per_s: +median(local.map((r) => r.mbps)).toFixed(1),
    local_xterm_cpu_s: +median(local.map((r) => r.cpu)).toFixed(1),
    all_whole: tab.every((r) => r.whole),
  };
  out.rate_ratio = +(out.tab_mb_per_s / out.local_xterm_mb_per_s).toFixed(2);
  out.cpu_ratio = +(out.tab_cpu_s / out.local_xterm_cpu_s).toFixed(2);
  console.log(JSON.stringify(out));
}
