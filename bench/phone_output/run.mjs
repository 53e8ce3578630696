#!/usr/bin/env node
// Terminal output reaching a phone: 20 MB printed in a shell tab that one
// phone (the e2e simulator) is attached to, carried through the loopback
// relay as sealed term_output events; bytes per second arriving at the phone
// from the first byte to the last. Goal: 2 MB/s or more.
//
// Usage: bench/phone_output/run.mjs [build folder] [--mb N] [--runs N]
// Needs a test build (build-test by default), e2e's npm packages, and a
// display (run it under xvfb-run with dbus-run-session when there is none).
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const build = args.find((a, i) => !a.startsWith("--") && !(i > 0 && args[i - 1].startsWith("--"))) ?? "build-test";
process.env.ZK_APP ??= path.resolve(ROOT, build, "bin/zeb-korvane");
const MB = opt("--mb", 20);
const RUNS = opt("--runs", 3);

const { startPhoneRig } = await import(path.join(ROOT, "e2e/phone_rig.mjs"));
const { waitFor } = await import(path.join(ROOT, "e2e/lib.mjs"));

const rig = await startPhoneRig();
try {
  await rig.pairByCommand();
  const panelId = await rig.newTerminal();
  const attached = await rig.phone.cmd("term_attach", { panelId });
  if (!attached.ok) throw new Error(`attach failed: ${attached.error}`);
  const total = MB * 1_000_000;
  const rates = [];
  for (let run = 0; run < RUNS; run++) {
    let bytes = 0;
    let first = 0;
    let last = 0;
    const seen = rig.phone.events.length;
    const count = () => {
      for (const e of rig.phone.events.splice(seen)) {
        if (e.event !== "term_output" || e.data.panelId !== panelId) continue;
        for (const c of e.data.chunks) bytes += Buffer.from(c.data, "base64").length;
        const now = performance.now();
        if (!first) first = now;
        last = now;
      }
    };
    rig.phone.waiters.add(count);
    // 20 MB of printable lines (76 characters and a line feed each), then a marker line.
    await rig.phone.cmd("term_input", { panelId, data: `head -c ${Math.round(total / 77) * 57} /dev/zero | base64; echo done-${run}\r` });
    await waitFor(() => bytes >= total * 0.99, { what: `${MB} MB at the phone`, timeout: 600_000, interval: 200 });
    rig.phone.waiters.delete(count);
    const seconds = (last - first) / 1000;
    rates.push(bytes / seconds / 1_000_000);
    console.log(`run ${run + 1}: ${(bytes / 1_000_000).toFixed(1)} MB in ${seconds.toFixed(2)} s = ${rates.at(-1).toFixed(2)} MB/s`);
  }
  rates.sort((a, b) => a - b);
  console.log(`phone_output: median ${rates[Math.floor(rates.length / 2)].toFixed(2)} MB/s over ${RUNS} runs (goal ≥ 2 MB/s)`);
} finally {
  await rig.close();
}
