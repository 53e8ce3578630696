// The window host's event delivery: the real desktop executable (a test
// build, ZK_APP) under the current display emits `mib` MiB of "term-output"
// events (Base64 chunks, as a tab sends them) to a listener of its page; the
// time until the page has them all and the CPU time of the application's
// processes (the host and its web processes) are measured.
//   node window_delivery.mjs <mib> <chunk bytes>    → one JSON line
import { readFileSync, readdirSync } from "node:fs";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "../../e2e/lib.mjs";

const mib = Number(process.argv[2] || 64);
const chunk = Number(process.argv[3] || 65536);
const TICKS = 100; // USER_HZ on Linux

// utime + stime of a process and every descendant, in seconds.
function cpuSeconds(root) {
  const children = new Map();
  let total = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const ppid = Number(fields[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(name), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {}
  }
  const own = (() => {
    try {
      const stat = readFileSync(`/proc/${root}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      return Number(f[11]) + Number(f[12]);
    } catch {
      return 0;
    }
  })();
  total += own;
  const todo = [root];
  while (todo.length) {
    const p = todo.pop();
    for (const c of children.get(p) || []) {
      total += c.ticks;
      todo.push(c.pid);
    }
  }
  return total / TICKS;
}

const home = tempHome();
const inspector = await freePort();
const app = await startApp({ home, inspector });
const driver = await Driver.attach(inspector);
try {
  await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  const expected = Math.ceil(chunk / 3) * 4 * Math.ceil((mib * 1048576) / chunk);
  const sub = await driver.execAsync((done) => {
    const i = window.__ZEB_INTERNALS__;
    window.__zkBench = { got: 0 };
    const cb = i.transformCallback((m) => {
      window.__zkBench.got += m.payload.data.length;
    });
    i.invoke("plugin:event|listen", { event: "term-output", target: { kind: "Any" }, handler: cb }).then(
      () => done(true),
      (e) => done(String(e)),
    );
  });
  if (sub !== true) throw new Error(`listen failed: ${sub}`);
  const cpu0 = cpuSeconds(app.child.pid);
  const t0 = process.hrtime.bigint();
  const started = await driver.invoke("zk_test_flood", { mib, chunk });
  if (!("ok" in started)) throw new Error(`zk_test_flood: ${JSON.stringify(started)}`);
  for (;;) {
    const got = await driver.execAsync((want, done) => {
      const check = () => (window.__zkBench.got >= want ? done(window.__zkBench.got) : setTimeout(check, 20));
      check();
      setTimeout(() => done(window.__zkBench.got), 10000);
    }, expected);
    if (got >= expected) break;
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = cpuSeconds(app.child.pid) - cpu0;
  const bytes = mib * 1048576;
  console.log(JSON.stringify({ mib, chunk, seconds, mbps: bytes / 1e6 / seconds, cpuPer100MiB: (cpu * 100) / mib }));
} finally {
  await driver.close();
  app.kill();
  cleanup(home);
}
