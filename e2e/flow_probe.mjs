// What the flow test and the output benches share: a stream of letters with
// a known checksum, a probe that counts what the terminal view has parsed,
// and the memory of the application's processes.
import { closeSync, openSync, readdirSync, readFileSync, writeSync } from "node:fs";

const MIB = 1024 * 1024;

// Letters from a fixed pseudo-random sequence between two "#" marks, and the
// Adler-32 of the letters: a lost, doubled or reordered piece changes it.
export function writeStream(file, total) {
  const fd = openSync(file, "w");
  let x = 12345;
  let a = 1;
  let b = 0;
  const chunk = Buffer.alloc(8 * MIB);
  writeSync(fd, "#");
  for (let done = 0; done < total; ) {
    const n = Math.min(chunk.length, total - done);
    for (let i = 0; i < n; i += 1) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      const c = 97 + ((x >>> 16) % 26);
      chunk[i] = c;
      a = (a + c) % 65521;
      b = (b + a) % 65521;
    }
    writeSync(fd, chunk, 0, n);
    done += n;
  }
  writeSync(fd, "#");
  closeSync(fd);
  return { count: total, a, b };
}

// Counts what the view has parsed between the first two "#": wraps the
// view's write so that the count runs when the view reports a write parsed.
// It also adds up how long the view had parsed everything it was given and
// waited for more (`waitMs`, from the first write to the end mark) and how
// many writes it was given (`writes`).
export const installProbe = (id) => {
  const term = window.__zebTerms[id];
  const probe = { state: 0, count: 0, a: 1, b: 0, waitMs: 0, writes: 0 };
  window.__zebFlowProbe = probe;
  window.__zebFlowProbes = { ...window.__zebFlowProbes, [id]: probe };
  const write = term.write.bind(term);
  let inView = 0;
  let idleSince = null;
  term.write = (data, callback) => {
    if (inView === 0 && idleSince !== null && probe.state < 2) probe.waitMs += performance.now() - idleSince;
    inView += 1;
    probe.writes += 1;
    return write(data, () => {
      inView -= 1;
      if (inView === 0) idleSince = performance.now();
      if (typeof data !== "string") {
        let { state, count, a, b } = probe;
        for (let i = 0; i < data.length && state < 2; i += 1) {
          const c = data[i];
          if (c === 35) state += 1;
          else if (state === 1) {
            a = (a + c) % 65521;
            b = (b + a) % 65521;
            count += 1;
          }
        }
        Object.assign(probe, { state, count, a, b });
      }
      if (callback) callback();
    });
  };
};

export const panelReady = (id) => {
  const el = document.querySelector(`[data-testid="terminal-panel"][data-panel-id="${id}"]`);
  return el ? el.getAttribute("data-ready") === "1" : false;
};

export function rssMiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// The web processes started by the application (any depth below it).
export function webProcesses(root) {
  const parent = new Map();
  const name = new Map();
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      parent.set(Number(pid), Number(stat.slice(close + 2).split(" ")[1]));
      name.set(Number(pid), stat.slice(stat.indexOf("(") + 1, close));
    } catch {
      // Gone meanwhile.
    }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith("WebKitWebProces") && below(pid)).map(([pid]) => pid);
}

