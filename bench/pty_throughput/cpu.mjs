import { readFileSync, readdirSync } from "node:fs";

// utime + stime ticks and parent of every process, and the children of each.
function processTree() {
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
  return { kids, ticks };
}

function descendants(root, kids) {
  const out = [];
  const todo = [root];
  while (todo.length) {
    const p = todo.pop();
    out.push(p);
    todo.push(...(kids.get(p) || []));
  }
  return out;
}

// utime + stime of a process and all its descendants, in seconds.
export function cpuSeconds(root) {
  const { kids, ticks } = processTree();
  return descendants(root, kids).reduce((sum, p) => sum + (ticks.get(p) || 0), 0) / 100;
}

const commOf = (file) => {
  const stat = readFileSync(file, "utf8");
  return stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
};

// CPU seconds of every thread of a process and its descendants, by
// "process/thread" name (threads of one name added up), for a before/after
// difference with threadSecondsSince.
export function threadSeconds(root) {
  const { kids } = processTree();
  const out = new Map();
  for (const pid of descendants(root, kids)) {
    let proc;
    try {
      proc = commOf(`/proc/${pid}/stat`);
    } catch {
      continue;
    }
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {}
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const key = `${proc}/${tid === String(pid) ? "main" : commOf(`/proc/${pid}/task/${tid}/stat`)}`;
        // Threads are told apart by id so that one that ends between the two
        // readings does not make the other readings go negative.
        out.set(`${key}#${pid}.${tid}`, (Number(f[11]) + Number(f[12])) / 100);
      } catch {}
    }
  }
  return out;
}

// What each "process/thread" name used between two threadSeconds readings,
// largest first (threads gone by the second reading are not counted).
export function threadSecondsSince(before, after) {
  const sums = new Map();
  for (const [k, v] of after) {
    const d = v - (before.get(k) || 0);
    const name = k.slice(0, k.lastIndexOf("#"));
    sums.set(name, (sums.get(name) || 0) + d);
  }
  return [...sums].filter(([, s]) => s > 0).sort((a, b) => b[1] - a[1]);
}
