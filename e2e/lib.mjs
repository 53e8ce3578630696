// Helpers for the end-to-end tests: start the real application with a
// temporary home, attach WebKitWebDriver to its web view, and talk to the
// driver over plain HTTP.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, createWriteStream, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const APP = process.env.ZK_APP;

export function tempHome() {
  // Short: Unix socket paths under it must stay below 108 bytes.
  return mkdtempSync("/tmp/zk.");
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, { timeout = 20000, interval = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

async function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.once("connect", () => {
      s.destroy();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}

export function appEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    TMPDIR: home,
    ...extra,
  };
}

// Starts the application; `inspector` gives it a WebDriver port.
export async function startApp({ home, args = [], inspector = null, env = {}, app: executable = APP }) {
  const log = path.join(home, `app-${Date.now()}.log`);
  const out = createWriteStream(log);
  const extra = { ...env };
  if (inspector) extra.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspector}`;
  // Its own process group: a restart's new process joins it and is cleaned up with it.
  const child = spawn(executable, args, { env: appEnv(home, extra), detached: true, stdio: ["ignore", "pipe", "pipe"] });
  // Both pipes feed one file: neither may end it for the other.
  child.stdout.pipe(out, { end: false });
  child.stderr.pipe(out, { end: false });
  const closed = new Promise((resolve) => child.once("close", resolve));
  // Ended, and what it wrote last is in the log: the pipes can still hold it
  // when the process is gone. They close with it, unless a process it started
  // keeps them open, so that wait is bounded.
  const exited = new Promise((resolve) =>
    child.once("exit", async (code, signal) => {
      await Promise.race([closed, new Promise((r) => setTimeout(r, 5000))]);
      await new Promise((r) => out.write("", r));
      resolve({ code, signal });
    }),
  );
  const app = {
    child,
    log,
    exited,
    output: () => readFileSync(log, "utf8"),
    kill() {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
    },
  };
  if (inspector) {
    try {
      await waitFor(() => portOpen(inspector), { what: "the inspector port" });
    } catch (e) {
      app.kill();
      throw e;
    }
  }
  return app;
}

export class Driver {
  static async attach(inspectorPort) {
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
      stdio: "ignore",
    });
    const d = new Driver(port, proc);
    await waitFor(() => portOpen(port), { what: "WebKitWebDriver" });
    const s = await d.req("POST", "/session", { capabilities: {} });
    d.session = s.sessionId;
    await d.req("POST", `/session/${d.session}/timeouts`, { script: 20000 });
    return d;
  }

  constructor(port, proc) {
    this.port = port;
    this.proc = proc;
  }

  req(method, url, body) {
    const data = body === undefined ? undefined : JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const r = http.request(
        { host: "127.0.0.1", port: this.port, path: url, method, headers: data ? { "content-type": "application/json" } : {} },
        (res) => {
          let text = "";
          res.setEncoding("utf8");
          res.on("data", (c) => (text += c));
          res.on("end", () => {
            const j = text ? JSON.parse(text) : {};
            if (res.statusCode >= 400) reject(new Error(`${method} ${url}: ${JSON.stringify(j.value ?? j)}`));
            else resolve(j.value);
          });
        },
      );
      r.on("error", reject);
      if (data) r.write(data);
      r.end();
    });
  }

  navigate(url) {
    return this.req("POST", `/session/${this.session}/url`, { url });
  }
  url() {
    return this.req("GET", `/session/${this.session}/url`);
  }
  exec(fn, ...args) {
    return this.req("POST", `/session/${this.session}/execute/sync`, { script: `return (${fn}).apply(null, arguments);`, args });
  }
  // fn receives the arguments and a `done` callback as its last one.
  execAsync(fn, ...args) {
    return this.req("POST", `/session/${this.session}/execute/async`, { script: `(${fn}).apply(null, arguments);`, args });
  }
  // Calls a command through the injected bridge; {ok} or {err}.
  invoke(cmd, args) {
    return this.execAsync(
      (cmd, args, done) => {
        const i = window.__ZEB_INTERNALS__;
        if (!i) return done({ missing: true });
        i.invoke(cmd, args).then(
          (v) => done({ ok: v === undefined ? null : v }),
          (e) => done({ err: typeof e === "string" ? e : String(e) }),
        );
      },
      cmd,
      args,
    );
  }
  async close() {
    try {
      if (this.session) await this.req("DELETE", `/session/${this.session}`);
    } catch {}
    this.proc.kill("SIGKILL");
  }
}

// Reloads the page and returns once the new document has loaded. The old
// document stays "complete" until the navigation starts, which a busy machine
// delays, so it is told apart by a mark only it carries; whatever a test then
// installs in the page (a stubbed fetch) lands in the new document.
export async function reloadPage(driver, { timeout = 60000, what = "the reloaded page" } = {}) {
  await driver.exec(() => {
    window.__zkBeforeReload = true;
    location.reload();
  });
  await waitFor(
    () =>
      driver
        .exec(() => window.__zkBeforeReload !== true && document.readyState === "complete")
        .catch(() => false), // the page may be between documents
    { timeout, what },
  );
}

export function cleanup(home) {
  // A process of the test that is still ending may add a file while the
  // folder is being removed (ENOTEMPTY): try again rather than fail the hook.
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// The tabs' login shell (the app's SHELL): `-l` alone gives an interactive
// bash without rc files that runs `lines` first (PATH, folder, prompt
// hooks); any other use (the login PATH probe) is plain bash.
export function fixtureShell(home, lines = []) {
  const shell = path.join(home, "fixture-shell");
  const setup = lines.map((line) => `${line}\n`).join("");
  writeFileSync(
    shell,
    `#!/bin/bash\nif [ "$#" -ne 1 ] || [ "$1" != "-l" ]; then exec /bin/bash "$@"; fi\nexport PS1='$ '\nunset HISTFILE\n${setup}exec /bin/bash --norc --noprofile -i\n`,
  );
  chmodSync(shell, 0o755);
  return shell;
}

// Processes whose working folder lies in `dir`, as "pid command line".
export function processesIn(dir) {
  const out = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cwd = readlinkSync(`/proc/${pid}/cwd`);
      if (cwd === dir || cwd.startsWith(`${dir}/`)) out.push(`${pid} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ")}`);
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

// Pids of the processes of a run in `home`: their command line names the
// home or their HOME is it.
export function processesOf(home) {
  const out = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const env = readFileSync(`/proc/${pid}/environ`, "utf8");
      if (cmd.includes(home) || env.includes(`HOME=${home}\0`)) out.push(Number(pid));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

// Ends the processes of a run in `home`, each by its pid, and waits for them
// to go: what outlives the app by design (its daemon, the hub's keeper, a
// keyring daemon that leaves the process group).
export async function endProcessesOf(home) {
  for (const pid of processesOf(home)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  await waitFor(() => processesOf(home).length === 0, { what: "this run's processes to end" }).catch(() => {});
}

// Distinct colours in a screenshot of the whole X screen.
export function screenColours(file) {
  execFileSync("import", ["-window", "root", file]);
  return Number(execFileSync("identify", ["-format", "%k", file]).toString().trim());
}

/** Whether this machine lets a test start a program in a mount namespace of its own (`unshare -m`). */
export const canMountNamespace = (() => {
  try {
    execFileSync("unshare", ["-m", "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

/**
 * Writes a launcher that starts `exe` in a mount namespace of its own, where
 * /etc/hosts sends each of `hosts` to `address` and, when `cert` is given,
 * the system's certificate bundle is that file. The product build has no
 * switch for the hosts it talks to: this is how a test points them at
 * loopback. The app keeps the launcher's pid (each step execs), and
 * /proc/self/exe is `exe`.
 */
export function namespacedApp(home, exe, { hosts, address, cert = null }) {
  const hostsFile = path.join(home, "hosts");
  writeFileSync(hostsFile, `127.0.0.1 localhost\n${hosts.map((host) => `${address} ${host}\n`).join("")}`);
  const binds = [`mount --bind "$1" /etc/hosts`];
  if (cert) binds.push(`mount --bind "$2" /etc/ssl/certs/ca-certificates.crt`);
  const launcher = path.join(home, "launch-app");
  writeFileSync(
    launcher,
    `#!/bin/sh
exec unshare -m -- /bin/sh -c '${binds.join(" && ")} && shift 2 && exec "$@"' sh '${hostsFile}' '${cert ?? ""}' '${exe}' "$@"
`,
  );
  chmodSync(launcher, 0o755);
  return launcher;
}

/**
 * A project in `home` whose Claude (the chat fixture, in the returned `bin`)
 * resumes session `sid`, a transcript in which Claude asks one question with
 * two options by the tool call `toolId`: an agent that waits on its person.
 */
export function askingClaude(home, sid, toolId) {
  const project = path.join(home, "proj");
  const bin = path.join(home, "bin");
  mkdirSync(project, { recursive: true });
  mkdirSync(bin, { recursive: true });
  copyFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures/chat/claude"), path.join(bin, "claude"));
  chmodSync(path.join(bin, "claude"), 0o755);
  const folder = path.join(home, ".claude/projects", project.replace(/[^A-Za-z0-9]/g, "-"));
  mkdirSync(folder, { recursive: true });
  const user = { type: "user", uuid: "u-1", timestamp: "2026-01-02T10:00:00.000Z", sessionId: sid, message: { role: "user", content: "deploy" } };
  const question = { question: "Which target?", header: "Deploy", multiSelect: false, options: [{ label: "staging", description: "first" }, { label: "prod", description: "now" }] };
  const ask = {
    type: "assistant",
    uuid: "a-1",
    timestamp: "2026-01-02T10:00:05.000Z",
    sessionId: sid,
    message: { role: "assistant", content: [{ type: "tool_use", id: toolId, name: "AskUserQuestion", input: { questions: [question] } }] },
  };
  writeFileSync(path.join(folder, `${sid}.jsonl`), `${JSON.stringify(user)}\n${JSON.stringify(ask)}\n`);
  return { project, bin };
}
