import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ProviderFake } from "../../../e2e/provider_fake.mjs";
import { ANSWERS, type AnsweredCommand } from "./answers";
import type { CommandArgs } from "./commands";
import { mismatch, string } from "./shape";

/*
 * Every answer the page reads, from the real back end: each command of
 * ./answers is called through the headless harness (the same command table,
 * edge and bodies as the application) in a private HOME, and its answer must
 * fit the shape the page's types come from. ZK_IPC names the harness; by
 * default the test build's, next to this checkout's web folder.
 */

// Tests run from web/.
const repo = resolve(process.cwd(), "..");
const IPC = process.env.ZK_IPC ?? join(repo, "build-test/bin/zebk-ipc");
const CODEX_STAND_IN = join(repo, "backend/terminal/tests/fixtures/detect/bin/codex");
const CLAUDE_STAND_IN = join(repo, "backend/terminal/tests/fixtures/detect/bin/claude");
const CODEX_SESSION = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";
const CLAUDE_SESSION = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
// tweetnacl, the library phone clients seal with, from the end-to-end tests' packages.
interface KeyPair {
  publicKey: Uint8Array;
  secretKey: Uint8Array;
}
const nacl = createRequire(join(repo, "e2e/package.json"))("tweetnacl") as {
  randomBytes(n: number): Uint8Array;
  box: ((message: Uint8Array, nonce: Uint8Array, theirPublic: Uint8Array, mySecret: Uint8Array) => Uint8Array) & {
    nonceLength: number;
    keyPair(): KeyPair;
  };
};

type Reply = { ok?: unknown; err?: unknown };

class Harness {
  private child: ChildProcessWithoutNullStreams;
  private waiting = new Map<number, (reply: Reply) => void>();
  private next = 1;
  private exited: Promise<void>;
  /** Why the harness answers no more, once it has ended. */
  private over: string | undefined;

  /** `env` is set over the private HOME's environment. */
  constructor(home: string, env: Record<string, string>) {
    this.child = spawn(IPC, [], {
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: join(home, ".local/share"),
        XDG_CONFIG_HOME: join(home, ".config"),
        SHELL: "/bin/sh",
        TMPDIR: join(home, "tmp"),
        CLAUDE_CONFIG_DIR: "",
        ...env,
      },
    });
    this.child.stderr.resume();
    // A harness that could not start reports an error and never exits; one
    // that ended leaves no call to wait for.
    this.exited = new Promise((done) => {
      const ended = (why: string) => {
        this.over ??= why;
        for (const answer of this.waiting.values()) answer({ err: why });
        this.waiting.clear();
        done();
      };
      this.child.once("exit", (code, signal) => ended(`the harness ended (${signal ?? code})`));
      this.child.once("error", (e) => ended(`the harness did not start: ${e.message}`));
    });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const msg = JSON.parse(line) as Reply & { id?: number };
      const answer = msg.id === undefined ? undefined : this.waiting.get(msg.id);
      if (!answer) return;
      this.waiting.delete(msg.id!);
      answer(msg);
    });
  }

  call(cmd: string, args: object = {}): Promise<Reply> {
    if (this.over) return Promise.resolve({ err: this.over });
    const id = this.next++;
    return new Promise((answer) => {
      this.waiting.set(id, answer);
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  /** The answer, failing the test with the back end's error text when it failed. */
  async ok(cmd: string, args: object = {}): Promise<unknown> {
    const reply = await this.call(cmd, args);
    if (!("ok" in reply)) throw new Error(`${cmd} failed: ${JSON.stringify(reply.err)}`);
    return reply.ok;
  }

  /**
   * Ends the harness, which stops the daemon it started: its input closed,
   * then SIGTERM if it has not gone, and SIGKILL as the last resort.
   */
  async close(): Promise<void> {
    this.child.stdin.end();
    for (const signal of ["SIGTERM", "SIGKILL"] as const) {
      if (await this.endsWithin(15_000)) return;
      this.child.kill(signal);
    }
    await this.exited;
  }

  private endsWithin(ms: number): Promise<boolean> {
    let timer: NodeJS.Timeout | undefined;
    const late = new Promise<boolean>((done) => (timer = setTimeout(() => done(false), ms)));
    return Promise.race([this.exited.then(() => true), late]).finally(() => clearTimeout(timer));
  }
}

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

/** A phone's envelope, sealed as phone clients seal it. */
function sealFromPhone(phone: KeyPair, macPub: Uint8Array, payload: object): string {
  const nonce = nacl.randomBytes(nacl.box.nonceLength);
  // Plain byte arrays: tweetnacl refuses a Buffer here.
  const c = nacl.box(new Uint8Array(Buffer.from(JSON.stringify(payload))), nonce, macPub, phone.secretKey);
  return JSON.stringify({ v: 1, n: b64(nonce), c: b64(c), pub: b64(phone.publicKey) });
}

async function until<T>(what: string, read: () => Promise<T>, done: (value: T) => boolean): Promise<T> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline) throw new Error(`${what}: still ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

type Fixture = {
  home: string;
  work: string;
  ipc: Harness;
  tab: string;
  claudeTab: string;
  deviceId: string;
  macPub: Uint8Array;
  phone: KeyPair;
  /** A second harness whose login shell names a folder of fake agent CLIs (and npm) only. */
  fakeClis: Harness;
};

/** The spend settings that map the stand-in organisation's "shop" scopes to one service. */
const SHOP_SETTINGS = {
  services: { shop: { monthlyBudgetUsd: 50, notify: true, autoDisable: false } },
  mapping: { shop: { anthropic: "wrk_shop", openai: "proj_shop", gemini: null } },
};

/** The line the voice cache holds for a tab, so that speaking it needs no voice service. */
const SPOKEN = "안녕하세요";
const SPEAKING_TAB = "terminal-voice";

/**
 * Commands whose answer the back end makes with the same code as another
 * command's that is called below: restarting the daemon after an update
 * answers the daemon's status as get_daemon_status does, but it succeeds only
 * with a daemon bundled and running, which a harness build does not have.
 */
const SAME_ANSWER_AS = { hot_restart_daemon: "get_daemon_status" } as const satisfies Partial<Record<AnsweredCommand, AnsweredCommand>>;
type CalledCommand = Exclude<AnsweredCommand, keyof typeof SAME_ANSWER_AS>;

/**
 * How each command is called: its arguments (typed as the page sends them)
 * and, where the answer depends on state, what makes the state first.
 */
const CASES: { [C in CalledCommand]: (f: Fixture) => Promise<CommandArgs<C>> } = {
  agent_activity: async () => ({}),
  api_cost_key_set_status: async (f) => {
    await f.ipc.ok("api_cost_snapshot", { force: true });
    return { provider: "anthropic", keyId: "apikey_shop_prod", active: false, confirmed: true };
  },
  api_cost_settings_get: async (f) => {
    await f.ipc.ok("api_cost_settings_set", { settings: SHOP_SETTINGS });
    return {};
  },
  api_cost_settings_set: async () => ({ settings: SHOP_SETTINGS }),
  // Forced, so the stand-in organisation's scopes, models and keys are in the view.
  api_cost_snapshot: async (f) => {
    await f.ipc.ok("api_cost_settings_set", { settings: SHOP_SETTINGS });
    return { force: true };
  },
  api_credit_set_enabled: async () => ({ worker: "api-worker-fixture", enabled: false }),
  api_credit_workers: async () => ({}),
  api_keys_snapshot: async () => ({ force: true }),
  check_cli_auth: async () => ({}),
  cli_update_all: async () => ({}),
  control_take: async () => ({}),
  create_account_dir: async () => ({ name: "side" }),
  dot_profiles: async (f) => ({ ids: [f.claudeTab.slice("term:".length), "terminal-none"] }),
  // A voice chosen by hand and its audio in the cache: the line is spoken from there.
  dot_speak: async (f) => {
    const voices = (await f.ipc.ok("dot_voice_list")) as { pool: { id: string }[] };
    const voice = voices.pool[0].id;
    await f.ipc.ok("dot_voice_set", { panelId: SPEAKING_TAB, voiceId: voice });
    const cache = join(f.home, ".local/share/com.zeb-works.korvane/dot-voice-cache");
    mkdirSync(cache, { recursive: true });
    const name = createHash("sha256").update(`${voice}|eleven_v4|${SPOKEN}`).digest("hex");
    writeFileSync(join(cache, `${name}.mp3`), Buffer.from("ID3 fixture audio"));
    return { panelId: SPEAKING_TAB, text: SPOKEN };
  },
  dot_voice_list: async (f) => {
    const voices = (await f.ipc.ok("dot_voice_list")) as { pool: { id: string }[] };
    await f.ipc.ok("dot_voice_set", { panelId: "terminal-listed", voiceId: voices.pool[1].id });
    return {};
  },
  dot_voice_set: async (f) => {
    const voices = (await f.ipc.ok("dot_voice_list")) as { pool: { id: string }[] };
    return { panelId: "terminal-chosen", voiceId: voices.pool[2].id };
  },
  file_preview_open: async (f) => ({ path: join(f.work, "dot.png") }),
  file_preview_stat: async (f) => ({ path: "notes.md", cwd: f.work }),
  file_preview_text: async (f) => ({ path: join(f.work, "notes.md") }),
  get_daemon_status: async () => ({}),
  hot_status: async () => ({}),
  list_account_dirs: async (f) => {
    await f.ipc.ok("create_account_dir", { name: "listed" });
    return {};
  },
  mcp_hub_ready: async () => ({}),
  remote_devices: async () => ({}),
  remote_identity: async () => ({}),
  remote_pair_begin: async () => ({}),
  remote_seal: async (f) => ({ deviceId: f.deviceId, payload: { kind: "event", event: "tabs", data: [] } }),
  remote_settings: async () => ({}),
  remote_unseal: async (f) => ({
    data: sealFromPhone(f.phone, f.macPub, { kind: "cmd", cmd: "tabs", id: "c-1", args: {}, ts: Date.now() }),
  }),
  remove_account_dir: async (f) => {
    const made = (await f.ipc.ok("create_account_dir", { name: "gone" })) as string;
    return { configDir: made };
  },
  restart_daemon: async () => ({}),
  setup_ensure_projects_dir: async () => ({}),
  setup_probe: async () => ({}),
  setup_progress_load: async (f) => {
    await f.ipc.ok("setup_progress_save", { body: JSON.stringify({ step: "git" }) });
    return {};
  },
  term_claude_compact_marker: async (f) => ({ id: f.claudeTab }),
  term_claude_profiles: async () => ({}),
  term_foreground: async (f) => ({ id: f.claudeTab }),
  term_foregrounds: async (f) => ({ ids: [f.tab, f.claudeTab, "term:opened", "term:nobody"] }),
  term_open: async (f) => ({ id: "term:opened", cwd: f.work, cols: 80, rows: 24, restore: false }),
  term_save_drop: async () => ({ name: "drop.txt", data: b64(Buffer.from("dropped")) }),
  term_snapshot: async (f) => ({ id: f.tab }),
  term_take_pending_resume: async () => ({}),
  term_transcript: async (f) => ({ id: f.claudeTab }),
};

/** Commands called on another harness than the fixture's main one. */
const CALLED_ON: Partial<Record<CalledCommand, (f: Fixture) => Harness>> = {
  // An update pass runs every agent CLI it finds: only fakes may be found.
  cli_update_all: (f) => f.fakeClis,
};

const haveHarness = existsSync(IPC);

describe("answers the page reads, from the real back end", () => {
  let f: Fixture;
  // Kept apart from the fixture, so that a set-up that fails half-way is still undone.
  let home: string | undefined;
  let ipc: Harness | undefined;
  let providers: ProviderFake | undefined;
  let fakeClis: Harness | undefined;

  beforeAll(async () => {
    if (!haveHarness) return;
    home = mkdtempSync("/tmp/zk.");
    const work = join(home, "work");
    mkdirSync(join(home, ".claude"), { recursive: true });
    mkdirSync(work, { recursive: true });
    writeFileSync(join(work, "notes.md"), "# Notes\n\nA line.\n");
    const rollout = join(home, ".codex/sessions/2025/01/01", `rollout-2025-01-01T00-00-00-${CODEX_SESSION}.jsonl`);
    mkdirSync(join(rollout, ".."), { recursive: true });
    writeFileSync(
      rollout,
      [
        { type: "session_meta", payload: { id: CODEX_SESSION, cwd: work } },
        { type: "event_msg", payload: { type: "task_started" } },
      ]
        .map((l) => `${JSON.stringify(l)}\n`)
        .join(""),
    );
    // One pixel, for the media-only commands.
    writeFileSync(
      join(work, "dot.png"),
      Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64"),
    );
    mkdirSync(join(home, "tmp"));
    // A Claude transcript of the Claude stand-in's session.
    const project = join(home, ".claude/projects", work.replace(/[^0-9A-Za-z]/g, "-"));
    mkdirSync(project, { recursive: true });
    const usage = { input_tokens: 10, cache_read_input_tokens: 2000, cache_creation_input_tokens: 300 };
    const turns = [
      { type: "user", uuid: "u1", timestamp: "2025-01-01T00:00:00.000Z", message: { role: "user", content: "hello" } },
      { type: "assistant", uuid: "a1", timestamp: "2025-01-01T00:00:01.000Z", message: { role: "assistant", content: [{ type: "text", text: "hi" }], usage } },
    ];
    writeFileSync(join(project, `${CLAUDE_SESSION}.jsonl`), turns.map((l) => `${JSON.stringify(l)}\n`).join(""));

    // The providers' stand-in with admin keys in the keychain's file store,
    // a service key for the keys view, and one API credit worker.
    const dot = join(home, ".zeb-korvane");
    mkdirSync(join(dot, "credentials"), { recursive: true });
    const keys = { "anthropic-admin@zebworks": "sk-fixture-admin\n", "openai-admin@zebworks": "sk-fixture-admin\n", "anthropic-api@shop": "sk-fixture-shop" };
    for (const [name, secret] of Object.entries(keys)) {
      writeFileSync(join(dot, "credentials", name), secret);
      chmodSync(join(dot, "credentials", name), 0o600);
    }
    mkdirSync(join(dot, "api-worker-fixture"));
    writeFileSync(join(dot, "api-worker-fixture/credit.json"), JSON.stringify({ org: "Fixture Org", monthly_usd: 100, renew_day: 5 }));
    mkdirSync(join(home, "srv"));
    // The loopback stand-in of the providers' admin interfaces the end-to-end tests use.
    const { startProviderFake } = await import("../../../e2e/provider_fake.mjs");
    providers = await startProviderFake(join(home, "srv"));

    ipc = new Harness(home, {
      ZK_TEST_ANTHROPIC_ORIGIN: providers.origin,
      ZK_TEST_OPENAI_ORIGIN: providers.origin,
      ZK_TEST_PROVIDER_CA: providers.ca,
    });
    const tab = "term:codex";
    // A Dots panel's id is its tab's without "term:".
    const claudeTab = "term:terminal-claude";
    for (const id of [tab, claudeTab]) await ipc.ok("term_open", { id, cwd: work, cols: 120, rows: 30, restore: false });
    await ipc.ok("term_write", { id: tab, data: b64(Buffer.from(`${CODEX_STAND_IN} ${rollout}\r`)) });
    await ipc.ok("term_write", { id: claudeTab, data: b64(Buffer.from(`${CLAUDE_STAND_IN} ${CLAUDE_SESSION} idle --model opus\r`)) });
    // Both stand-ins run and are recognised before any answer is read.
    for (const [id, kind] of [[tab, "codex"], [claudeTab, "claude"]]) {
      await until(`the ${kind} stand-in in ${id}`, () => ipc!.ok("term_foreground", { id }), (a) => {
        const agent = a as { kind?: string; sessionId?: string | null } | null;
        return agent?.kind === kind && !!agent.sessionId;
      });
    }

    // A paired phone, for the commands that seal and open its envelopes.
    const identity = (await ipc.ok("remote_identity")) as { macPub: string };
    const pairing = (await ipc.ok("remote_pair_begin")) as { code: string };
    const macPub = new Uint8Array(Buffer.from(identity.macPub, "base64"));
    const phone = nacl.box.keyPair();
    const paired = (await ipc.ok("remote_unseal", {
      data: sealFromPhone(phone, macPub, { kind: "pair", code: pairing.code, name: "Test phone", ts: Date.now() }),
    })) as { deviceId: string };
    // Claude answers its update as a self-updating CLI does; codex, gemini and
    // agy are missing, and npm fails, so nothing is installed.
    const clis = join(home, "clis");
    const fakeShell = join(home, "login-shell");
    mkdirSync(join(clis, "bin"), { recursive: true });
    const script = (path: string, body: string) => writeFileSync(path, `#!/bin/sh\n${body}\n`, { mode: 0o700 });
    script(fakeShell, `printf '\\000%s' '${join(clis, "bin")}'`);
    script(join(clis, "bin/claude"), `if [ "$1" = --version ]; then echo "2.0.14 (Claude Code)"; fi`);
    script(join(clis, "bin/npm"), "exit 1");
    mkdirSync(join(clis, "tmp"));
    fakeClis = new Harness(clis, { SHELL: fakeShell });

    f = { home, work, ipc, tab, claudeTab, deviceId: paired.deviceId, macPub, phone, fakeClis };
  }, 60_000);

  afterAll(async () => {
    // Each is ended even when another fails to end.
    const ended = await Promise.allSettled([ipc?.close(), fakeClis?.close(), providers?.close()]);
    if (home) rmSync(home, { recursive: true, force: true });
    for (const e of ended) if (e.status === "rejected") throw e.reason;
  }, 60_000);

  it("finds the harness (build the test build, or name it in ZK_IPC)", () => {
    expect(haveHarness, `${IPC} is not built`).toBe(true);
  });

  it.each(Object.keys(CASES) as CalledCommand[])("%s answers what its type says", async (command) => {
    const args = await (CASES[command] as (f: Fixture) => Promise<object>)(f);
    const answer = await (CALLED_ON[command]?.(f) ?? f.ipc).ok(command, args);
    expect(mismatch(ANSWERS[command], answer), JSON.stringify(answer)).toBeNull();
  });

  it.each(Object.entries(SAME_ANSWER_AS))("%s has the shape of %s", (command, like) => {
    expect(ANSWERS[command as AnsweredCommand]).toBe(ANSWERS[like]);
  });

  it("fails an answer that does not fit", async () => {
    const opened = (await f.ipc.ok("term_open", { id: "term:plant", cwd: f.work, cols: 80, rows: 24 })) as Record<string, unknown>;
    const agent = (await f.ipc.ok("term_foreground", { id: f.claudeTab })) as Record<string, unknown>;
    const planted: [AnsweredCommand, unknown, string][] = [
      ["term_open", { ...opened, seq: undefined }, "answer.seq: missing"],
      ["term_open", { ...opened, created: "yes" }, "answer.created: expected true or false"],
      ["term_foreground", { ...agent, flags: "none" }, "answer.flags: expected a list"],
      ["term_foreground", { ...agent, kind: null }, "answer.kind: expected a text"],
      ["term_take_pending_resume", [agent, { ...agent, status: 3 }], "answer[1].status"],
      ["file_preview_stat", { path: "/x", name: "x", size: 1, mime: "text/plain", kind: "sheet" }, "answer.kind: expected one of"],
    ];
    // Deep in the spend, key and Dots answers, taken from the back end and spoilt in one place.
    type Spend = { services: { anthropic: { trend7: unknown[]; keys: object[] } }[] };
    await f.ipc.ok("api_cost_settings_set", { settings: SHOP_SETTINGS });
    const spend = (await f.ipc.ok("api_cost_snapshot", { force: true })) as Spend;
    const cell = spend.services[0].anthropic;
    const keys = (await f.ipc.ok("api_keys_snapshot")) as { rows: object[] };
    const workers = (await f.ipc.ok("api_credit_workers")) as object[];
    const dots = (await f.ipc.ok("dot_profiles", { ids: [f.claudeTab.slice("term:".length)] })) as Record<string, { tokens: object }>;
    const [[panel, stats]] = Object.entries(dots);
    const voices = (await f.ipc.ok("dot_voice_list")) as { assigned: object };
    const withCell = (changed: object) => ({ ...spend, services: [{ ...spend.services[0], anthropic: { ...cell, ...changed } }] });
    planted.push(
      ["api_cost_snapshot", withCell({ trend7: [...cell.trend7, "1.5"] }), "answer.services[0].anthropic.trend7[7]: expected a number"],
      ["api_cost_snapshot", withCell({ keys: [{ ...cell.keys[0], status: 1 }] }), "answer.services[0].anthropic.keys[0].status"],
      ["api_cost_settings_set", { ...spend, unassigned: {} }, "answer.unassigned: expected a list"],
      ["api_keys_snapshot", { ...keys, rows: [{ ...keys.rows[0], usedBy: "shop" }] }, "answer.rows[0].usedBy: expected a list"],
      ["api_credit_workers", [{ ...workers[0], renewDay: 5.5 }], "answer[0].renewDay: expected a whole number"],
      ["dot_profiles", { [panel]: { ...stats, tokens: { ...stats.tokens, cacheRead: undefined } } }, `answer.${panel}.tokens.cacheRead: missing`],
      ["dot_voice_list", { ...voices, assigned: { "terminal-x": 3 } }, "answer.assigned.terminal-x: expected a text"],
      ["dot_voice_set", {}, "answer: expected null"],
      ["cli_update_all", [{ tool: "claude", from: 2, to: null, status: "current", detail: null }], "answer[0].from: expected a text"],
    );
    for (const [command, answer, reason] of planted) {
      const plain = JSON.parse(JSON.stringify(answer)) as unknown;
      expect(mismatch(ANSWERS[command], plain), command).toContain(reason);
    }
    // The other way round: a declared type that is not what the back end
    // sends (the page once took term_snapshot's answer for a text).
    const snap = await f.ipc.ok("term_snapshot", { id: f.tab });
    expect(mismatch(string, snap)).toBe("answer: expected a text, got an object");
  });
});
