// Busy tabs as the window delivers them: N tabs of the real desktop
// executable each `cat` their own file at once, and the figure is all bytes
// over the time until the page has every tab's bytes, checked by end marks
// and checksums.
//
// What is measured is the product's whole path to the page: the tabs'
// reads, batching and events (raw bytes, or Base64 text for small ones), the
// host's bridge (one main thread, one queue per view) and the page's event
// dispatch, with the page acknowledging each batch as a terminal view does,
// so flow control runs as in a panel. The page checks the bytes but
// hands them to no terminal view: xterm's own parsing rate of many views on
// one page is window_tabs.mjs's figure.
//
// Baseline in the same run: as many raw drains at once (`cat` on bare
// pseudo-terminals whose masters one process reads directly,
// `bench_pty_throughput raw`), alternated with the tabs' rounds. A second
// one, shell drains (`bench_pty_throughput shells`), types the same `cat`
// into an interactive shell on each bare pseudo-terminal, as the tabs get
// it: what the shells themselves cost (reading the line, starting `cat`
// while the others' output already streams) is in that figure and not in
// the raw drains'.
//
// The zebk-ipc harness's figure (bench_pty_throughput's "busy tabs") is not
// this: there every tab's events go through the harness's one stdout pipe
// under one lock and the bench's one reader thread decodes them all, a
// bottleneck of the harness that the window does not have.
//   ZK_APP=build-test/bin/zeb-korvane node window_busy.mjs [tabs] [MiB per tab]   → one JSON line
//   ZK_BENCH_RUNS=N (default 3). Runs under the current display (xvfb-run).
//   ZK_BENCH_THREADS=1: also each run's CPU milliseconds per MiB delivered, by
//   process and thread (the app, its web and network processes), on stderr.
import { execFileSync } from "node:child_process";
import { loadavg } from "node:os";
import path from "node:path";
import { writeStream } from "../../e2e/flow_probe.mjs";
import { APP, Driver, fixtureShell, freePort, startApp, tempHome, waitFor } from "../../e2e/lib.mjs";
import { cpuSeconds, threadSeconds, threadSecondsSince } from "./cpu.mjs";
import { endRun } from "./end_run.mjs";

if (!APP) {
  console.error("window_busy: set ZK_APP to a test build's bin/zeb-korvane");
  process.exit(2);
}
const tabs = Number(process.argv[2]) || 50;
const mib = Number(process.argv[3]) || 4;
const RUNS = Number(process.env.ZK_BENCH_RUNS) || 3;
const total = mib * 1024 * 1024;
const rawBench = path.join(path.dirname(APP), "bench_pty_throughput");

// In the page: one listener of every tab's output (as the page's own tab
// events), a probe per tab that counts the letters between the first two
// "#" and their Adler-32, and an acknowledgement of each batch once checked.
const listen = (done) => {
  const internals = window.__ZEB_INTERNALS__;
  const probes = {};
  window.__zkBusy = probes;
  const decode = (b64) => {
    if (b64 instanceof Uint8Array) return b64;
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(b64);
    const s = atob(b64);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i += 1) out[i] = s.charCodeAt(i);
    return out;
  };
  const handler = internals.transformCallback((m) => {
    const p = probes[m.payload.id];
    if (!p) return;
    const bytes = decode(m.payload.data);
    // Adler-32 as zlib sums it: the modulo once per run of bytes that cannot
    // overflow (3,800 keeps b a small integer), the marks found by indexOf.
    // Summing with two modulos per byte cost the page's one thread more than
    // the delivery it measures.
    let { state, count, a, b } = p;
    let i = 0;
    while (i < bytes.length && state < 2) {
      const mark = bytes.indexOf(35, i);
      const stop = mark < 0 ? bytes.length : mark;
      if (state === 1) {
        count += stop - i;
        while (i < stop) {
          const end = Math.min(stop, i + 3800);
          for (; i < end; i += 1) {
            a += bytes[i];
            b += a;
          }
          a %= 65521;
          b %= 65521;
        }
      }
      if (mark < 0) break;
      state += 1;
      i = mark + 1;
    }
    Object.assign(p, { state, count, a, b });
    if (state >= 1 && !p.startAt) p.startAt = performance.now();
    if (state === 2 && !p.doneAt) p.doneAt = performance.now();
    internals.invoke("term_ack", { id: m.payload.id, seq: m.payload.seq }).catch(() => {});
  });
  internals.invoke("plugin:event|listen", { event: "term-output", target: { kind: "Any" }, handler }).then(
    () => done(true),
    (e) => done(String(e)),
  );
};

const openTabs = (ids, home, done) => {
  const internals = window.__ZEB_INTERNALS__;
  Promise.all(
    ids.map((id) =>
      internals.invoke("term_open", { id, cwd: home, cols: 120, rows: 30, restore: false }).then(() => {
        window.__zkBusy[id] = { state: 0, count: 0, a: 1, b: 0, startAt: 0, doneAt: 0 };
      }),
    ),
  ).then(
    () => done(true),
    (e) => done(String(e)),
  );
};

const startCats = (ids, files, done) => {
  const internals = window.__ZEB_INTERNALS__;
  const b64 = (text) => btoa(text);
  const t0 = performance.now();
  Promise.all(ids.map((id, i) => internals.invoke("term_write", { id, data: b64(`cat ${files[i]}\r`) }))).then(
    () => done(t0),
    (e) => done(String(e)),
  );
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const tabRuns = [];
const rawRuns = [];
const shellRuns = [];
const drains = (kind) =>
  JSON.parse(execFileSync(rawBench, [kind, String(tabs), String(mib), "1"], { encoding: "utf8" }).trim().split("\n").pop())
    .mb_per_s;
for (let run = 0; run < RUNS; run += 1) {
  rawRuns.push(drains("raw"));
  shellRuns.push(drains("shells"));

  const home = tempHome();
  const files = [];
  let expected = null;
  for (let i = 0; i < tabs; i += 1) {
    files.push(path.join(home, `stream${i}.txt`));
    expected = writeStream(files[i], total);
  }
  const inspector = await freePort();
  const app = await startApp({ home, inspector, env: { SHELL: fixtureShell(home) } });
  const driver = await Driver.attach(inspector);
  try {
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
    await driver.req("POST", `/session/${driver.session}/timeouts`, { script: 3_600_000 });
    const listening = await driver.execAsync(listen);
    if (listening !== true) throw new Error(`listen failed: ${listening}`);
    const ids = Array.from({ length: tabs }, (_, i) => `term:busy${i}`);
    const opened = await driver.execAsync(openTabs, ids, home);
    if (opened !== true) throw new Error(`term_open failed: ${opened}`);
    // Every shell has printed its prompt before the clock starts.
    await new Promise((r) => setTimeout(r, 2000));
    const cpu0 = cpuSeconds(app.child.pid);
    const threads0 = process.env.ZK_BENCH_THREADS ? threadSeconds(app.child.pid) : null;
    const t0 = await driver.execAsync(startCats, ids, files);
    if (typeof t0 !== "number") throw new Error(`term_write failed: ${t0}`);
    const probes = await waitFor(
      async () => {
        const all = await driver.exec((ids) => ids.map((id) => window.__zkBusy[id]), ids);
        return all.every((p) => p && p.state === 2) ? all : null;
      },
      { timeout: 3_600_000, interval: 100, what: "every end mark" },
    );
    const ms = Math.max(...probes.map((p) => p.doneAt)) - t0;
    if (threads0) {
      const used = threadSecondsSince(threads0, threadSeconds(app.child.pid));
      const perMiB = (s) => +((s * 1000) / (tabs * mib)).toFixed(2);
      const rows = used.filter(([, s]) => perMiB(s) >= 0.05).map(([k, s]) => [k, perMiB(s)]);
      console.error(JSON.stringify({ run, cpu_ms_per_mib: Object.fromEntries(rows), load: +loadavg()[0].toFixed(1) }));
    }
    const whole = probes.every((p) => p.count === expected.count && p.a === expected.a && p.b === expected.b);
    tabRuns.push({
      mbps: (tabs * total) / 1e6 / (ms / 1000),
      cpu: cpuSeconds(app.child.pid) - cpu0,
      whole,
      firstMs: median(probes.map((p) => p.startAt - t0)),
      lastFirstMs: Math.max(...probes.map((p) => p.startAt - t0)),
      ms,
    });
  } finally {
    await endRun(driver, app, home);
  }
}
const out = {
  tabs,
  mib_per_tab: mib,
  runs: RUNS,
  page_mb_per_s: +median(tabRuns.map((r) => r.mbps)).toFixed(1),
  app_cpu_s: +median(tabRuns.map((r) => r.cpu)).toFixed(1),
  raw_drains_mb_per_s: +median(rawRuns).toFixed(1),
  all_whole: tabRuns.every((r) => r.whole),
  // When the tabs' files began to reach the page (median tab, and the last
  // tab), and the whole run, in milliseconds from the typed commands.
  first_bytes_ms: +median(tabRuns.map((r) => r.firstMs)).toFixed(0),
  last_first_bytes_ms: +median(tabRuns.map((r) => r.lastFirstMs)).toFixed(0),
  run_ms: +median(tabRuns.map((r) => r.ms)).toFixed(0),
};
out.ratio = +(out.page_mb_per_s / out.raw_drains_mb_per_s).toFixed(2);
out.shell_drains_mb_per_s = +median(shellRuns).toFixed(1);
out.ratio_to_shell_drains = +(out.page_mb_per_s / out.shell_drains_mb_per_s).toFixed(2);
out.load = +loadavg()[0].toFixed(1);
console.log(JSON.stringify(out));
