import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SetupRunner, helpTopic, isResumable, progressCount } from "./setupRunner";
import {
  FIRST_CHAT_STARTERS,
  parseSavedProgress,
  parseSetupError,
  type SetupDeps,
  type SetupProbe,
  type StepId,
  type WizardKind,
} from "./setupSteps";
import { agentCatalogue, maskToken } from "./agentCatalogue";
import { FirstChat, offerFirstChat } from "./firstChat";
import { fakeWorkspace } from "./testWorkspace";
import { tabStore } from "@/tabs/store";

interface World {
  platform: string;
  npm: boolean;
  git: boolean;
  installed: Record<WizardKind, boolean>;
  signedIn: Record<WizardKind, boolean>;
  /** Sign-ins that complete when started (credentials appear). */
  loginSignsIn: Record<WizardKind, boolean>;
  daemon: boolean;
  daemonAfterRestart: boolean;
  projects: Array<{ name: string; path: string }>;
  gitRequestFails: boolean;
}

function world(patch: Partial<World> = {}): World {
  return {
    platform: "linux",
    npm: true,
    git: true,
    installed: { claude: false, codex: false, agy: false },
    signedIn: { claude: false, codex: false, agy: false },
    loginSignsIn: { claude: true, codex: true, agy: true },
    daemon: false,
    daemonAfterRestart: true,
    projects: [],
    gitRequestFails: false,
    ...patch,
  };
}

function fakeDeps(w: World) {
  const calls: string[] = [];
  const pendingLogins = new Map<WizardKind, (v?: unknown) => void>();
  const deps: SetupDeps = {
    probe: vi.fn(async (): Promise<SetupProbe> => ({
      platform: w.platform,
      arch: "x86_64",
      node: w.npm,
      npm: w.npm,
      git: w.git,
      ...w.installed,
      projectsDir: "/home/u/Projects",
      projectsDirExists: false,
    })),
    installPrereq: vi.fn(async (tool: "node" | "git") => {
      calls.push(`prereq ${tool}`);
      if (tool === "node") w.npm = true;
      if (tool === "git" && w.gitRequestFails) throw "E_UNSUPPORTED|no installer";
    }),
    installCli: vi.fn(async (agent: WizardKind) => {
      calls.push(`install ${agent}`);
      if (agent === "codex" && !w.npm) throw "E_NEEDS_NODE|npm 을 찾지 못했어요";
      w.installed[agent] = true;
    }),
    loginCli: vi.fn((agent: WizardKind) => {
      calls.push(`login ${agent}`);
      if (w.loginSignsIn[agent]) {
        w.signedIn[agent] = true;
        return Promise.resolve(null);
      }
      return new Promise((resolve) => pendingLogins.set(agent, resolve));
    }),
    cancelLogin: vi.fn(async (agent: WizardKind) => {
      calls.push(`cancel ${agent}`);
      pendingLogins.get(agent)?.(null);
    }),
    checkCliAuth: vi.fn(async () =>
      Object.fromEntries(
        (["claude", "codex", "agy"] as const).map((k) => [k, { installed: w.installed[k], authenticated: w.signedIn[k] }]),
      ),
    ),
    ensureProjectsDir: vi.fn(async () => "/home/u/Projects"),
    issueDaemonToken: vi.fn(async () => ({ token: "tok" })),
    writeDaemonToken: vi.fn(async () => calls.push("write token")),
    restartDaemon: vi.fn(async () => {
      calls.push("restart daemon");
      if (w.daemonAfterRestart) w.daemon = true;
    }),
    daemonConnected: vi.fn(async () => w.daemon),
    requestDaemonGate: vi.fn(async () => null),
    listProjects: vi.fn(async () => w.projects),
    registerProject: vi.fn(async (name: string, path: string) => calls.push(`register ${name} ${path}`)),
    startFirstChat: vi.fn(async () => true),
  };
  return { deps, calls };
}

function statuses(r: SetupRunner, steps: StepId[]) {
  return steps.map((s) => [s, r.snapshot().steps[s].status, r.snapshot().steps[s].note ?? null]);
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// Drives a run with fake time until it settles.
async function settle(p: Promise<void>) {
  let done = false;
  void p.finally(() => (done = true));
  for (let i = 0; i < 2000 && !done; i++) await vi.advanceTimersByTimeAsync(1_000);
  expect(done).toBe(true);
}

describe("SetupRunner", () => {
  it("passes a signed-in Claude Code as already done without any installer", async () => {
    const w = world({ installed: { claude: true, codex: true, agy: true }, signedIn: { claude: true, codex: true, agy: true } });
    const { deps, calls } = fakeDeps(w);
    const r = new SetupRunner(deps, { scope: "gate" });
    await settle(r.start());
    expect(statuses(r, ["install:claude", "login:claude"])).toEqual([
      ["install:claude", "done", "already"],
      ["login:claude", "done", "already"],
    ]);
    expect(deps.installCli).not.toHaveBeenCalled();
    expect(deps.loginCli).not.toHaveBeenCalled();
    expect(r.snapshot().state).toBe("finished");
    expect(calls).toEqual(["write token", "restart daemon"]);
  });

  it("asks the daemon gate to look again on every way out of the onboarding", async () => {
    // Finished: the connect step restarted the daemon, and the gate is asked too.
    const w = world({ installed: { claude: true, codex: true, agy: true }, signedIn: { claude: true, codex: true, agy: true } });
    const finished = fakeDeps(w);
    await settle(new SetupRunner(finished.deps, { scope: "gate" }).start());
    expect(finished.deps.requestDaemonGate).toHaveBeenCalled();

    // Connected already: no restart, but the gate looks again at once.
    const connected = fakeDeps({ ...w, daemon: true });
    const r = new SetupRunner(connected.deps, { scope: "full" });
    const run = r.start();
    await vi.waitFor(() => expect(r.snapshot().steps.connect.status).toBe("done"));
    expect(connected.deps.restartDaemon).not.toHaveBeenCalled();
    expect(connected.deps.requestDaemonGate).toHaveBeenCalled();
    r.chooseFolder({ kind: "skip" });
    await settle(run);

    // Left half-way (the wizard closed while a sign-in waited).
    const waiting = fakeDeps(world({ installed: { claude: true, codex: false, agy: false }, loginSignsIn: { claude: false, codex: false, agy: false } }));
    const left = new SetupRunner(waiting.deps, { scope: "gate" });
    void left.start();
    await vi.waitFor(() => expect(left.snapshot().steps["login:claude"].status).toBe("running"));
    expect(waiting.deps.requestDaemonGate).not.toHaveBeenCalled();
    left.leave();
    expect(waiting.deps.requestDaemonGate).toHaveBeenCalledTimes(1);
  });

  it("installs Node before Codex when npm is missing and notes it", async () => {
    const w = world({ npm: false });
    const { deps, calls } = fakeDeps(w);
    const r = new SetupRunner(deps, { scope: "gate" });
    await settle(r.start());
    expect(calls.slice(0, 4)).toEqual(["install claude", "prereq node", "install codex", "install agy"]);
    expect(r.snapshot().steps["install:codex"]).toEqual({ status: "done", note: "node" });
  });

  it("accepts the platforms this build runs on and blocks on others", async () => {
    for (const [platform, state] of [
      ["linux", "finished"],
      ["macos", "finished"],
      ["windows", "blocked"],
    ] as const) {
      const { deps } = fakeDeps(world({ platform }));
      const r = new SetupRunner(deps, { scope: "gate" });
      await settle(r.start());
      expect(r.snapshot().state, platform).toBe(state);
      if (state === "blocked") {
        expect(r.snapshot().blockedAt).toBe("check");
        expect(r.snapshot().steps.check.error).toEqual({ code: "E_UNSUPPORTED", detail: "platform=windows" });
      }
    }
  });

  it("fails a sign-in nobody completes after 300 s and cancels it", async () => {
    const w = world({ loginSignsIn: { claude: false, codex: true, agy: true } });
    const { deps, calls } = fakeDeps(w);
    const r = new SetupRunner(deps, { scope: "gate" });
    await settle(r.start());
    expect(r.snapshot().steps["login:claude"]).toEqual({
      status: "failed",
      error: { code: "E_TIMEOUT", detail: "login timed out" },
    });
    expect(calls).toContain("cancel claude");
    // A failed sign-in is not critical: the others and the connection go on.
    expect(r.snapshot().steps["login:codex"].status).toBe("done");
    expect(r.snapshot().state).toBe("finished");
  });

  it("fails with the sign-in's own error when it ends without credentials", async () => {
    const w = world();
    const { deps } = fakeDeps(w);
    deps.loginCli = vi.fn(async (agent: WizardKind) => {
      if (agent === "codex") throw "E_FAILED|browser closed";
      w.signedIn[agent] = true;
      return null;
    });
    const r = new SetupRunner(deps, { scope: "gate" });
    await settle(r.start());
    expect(r.snapshot().steps["login:codex"].error).toEqual({ code: "E_FAILED", detail: "browser closed" });
  });

  it("blocks at connect when every sign-in was skipped, and a new start brings them back", async () => {
    const w = world({ loginSignsIn: { claude: false, codex: false, agy: false } });
    const { deps } = fakeDeps(w);
    const r = new SetupRunner(deps, { scope: "gate" });
    for (const s of ["login:claude", "login:codex", "login:agy"] as const) r.skip(s);
    await settle(r.start());
    expect(r.snapshot().state).toBe("blocked");
    expect(r.snapshot().steps.connect.error).toEqual({ code: "E_NO_AI", detail: "no logged-in AI tool" });

    w.loginSignsIn.claude = true;
    const again = r.start();
    expect(r.snapshot().steps["login:claude"].status).not.toBe("skipped");
    await settle(again);
    expect(r.snapshot().steps["login:claude"].status).toBe("done");
    expect(r.snapshot().state).toBe("finished");
  });

  it("a skip during a sign-in ends its wait at once and cancels it", async () => {
    const w = world({ loginSignsIn: { claude: false, codex: true, agy: true } });
    const { deps, calls } = fakeDeps(w);
    const r = new SetupRunner(deps, { scope: "gate" });
    const run = r.start();
    await vi.waitFor(() => expect(r.snapshot().steps["login:claude"].status).toBe("running"));
    r.skip("login:claude");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toContain("cancel claude");
    await settle(run);
    expect(r.snapshot().steps["login:claude"]).toEqual({ status: "skipped", note: "skipped" });
  });

  it("skips the folder choice and the first chat for a person with projects", async () => {
    const w = world({ projects: [{ name: "site", path: "/home/u/site" }] });
    const { deps } = fakeDeps(w);
    const r = new SetupRunner(deps, { scope: "full" });
    await settle(r.start());
    expect(statuses(r, ["folder", "chat"])).toEqual([
      ["folder", "done", "existing"],
      ["chat", "skipped", "experienced"],
    ]);
    expect(r.snapshot().folder).toBe("/home/u/site");
    expect(deps.startFirstChat).not.toHaveBeenCalled();
  });

  it("waits for a folder choice, registers it and starts the first chat there", async () => {
    const w = world({ git: false, gitRequestFails: true });
    const { deps, calls } = fakeDeps(w);
    const r = new SetupRunner(deps, { scope: "full" });
    await settle(r.start());
    expect(r.snapshot().state).toBe("awaiting");
    expect(r.snapshot().suggestedFolder).toBe("/home/u/Projects");
    expect(r.snapshot().steps.git).toEqual({ status: "skipped", note: "git_later" });
    await settle(r.chooseFolder({ kind: "picked", path: "/home/u/work/site/" }));
    expect(calls).toContain("register site /home/u/work/site/");
    expect(statuses(r, ["folder", "chat"])).toEqual([
      ["folder", "done", "picked"],
      ["chat", "done", "replied"],
    ]);
    expect(deps.startFirstChat).toHaveBeenCalledWith("claude", "/home/u/work/site/");
  });

  describe("the first chat with the wizard's starter", () => {
    // Signed in to Codex only, folder picked, the person picks the first starter as soon as it is offered.
    async function runChat(opts: { available: boolean; signOut?: boolean; tab?: (id: string) => void }) {
      tabStore.reset();
      const kinds = { claude: false, codex: true, agy: false };
      const w = world({ installed: { claude: true, codex: true, agy: true }, signedIn: { ...kinds }, loginSignsIn: { ...kinds } });
      const { deps } = fakeDeps(w);
      delete deps.startFirstChat;
      // Signed out again after connecting: the first chat finds nobody signed in.
      if (opts.signOut) deps.registerProject = async () => void (w.signedIn.codex = false);
      const { host, opened } = fakeWorkspace(opts.tab);
      const chat = new FirstChat(host);
      chat.subscribe(() => {
        if (chat.choosing()) chat.pick(0);
      });
      const r = new SetupRunner(offerFirstChat(deps, chat, () => opts.available), { scope: "full" });
      await settle(r.start());
      await settle(r.chooseFolder({ kind: "picked", path: "/home/u/site" }));
      return { r, opened };
    }

    it.each<[string, Parameters<typeof runChat>[0], [string, string], number]>([
      ["no tab can be opened here", { available: false }, ["skipped", "no_terminal"], 0],
      ["nobody signed in", { available: true, signOut: true }, ["skipped", "no_claude"], 0],
      ["the agent is never seen answering", { available: true }, ["done", "check_window"], 1],
    ])("%s", async (_name, opts, [status, note], tabs) => {
      const { r, opened } = await runChat(opts);
      expect(r.snapshot().state).toBe("finished");
      expect(r.snapshot().steps.chat).toEqual({ status, note });
      expect(opened).toHaveLength(tabs);
    });

    it("a wizard closed while the starters are offered leaves the first chat out of the saved progress", async () => {
      tabStore.reset();
      const w = world({ installed: { claude: true, codex: false, agy: false }, signedIn: { claude: true, codex: false, agy: false } });
      const { deps } = fakeDeps(w);
      delete deps.startFirstChat;
      const chat = new FirstChat(fakeWorkspace().host);
      chat.subscribe(() => {
        if (chat.choosing()) chat.close();
      });
      const saved: string[] = [];
      const r = new SetupRunner(offerFirstChat(deps, chat, () => true), { scope: "full", save: (t) => void saved.push(t) });
      await settle(r.start());
      await settle(r.chooseFolder({ kind: "default" }));
      expect(r.snapshot().steps.chat.status).toBe("failed");
      const last = JSON.parse(saved.at(-1)!);
      expect(last.steps.folder).toEqual({ s: "done", n: "default" });
      expect(last.steps.chat).toBeUndefined();
      // The next wizard offers the first chat again.
      expect(new SetupRunner(deps, { scope: "full", saved: saved.at(-1) }).snapshot().steps.chat.status).toBe("pending");
    });

    it("starts the first signed-in kind in the chosen folder and notes its answer", async () => {
      const tab = (id: string) => {
        tabStore.register({ panelId: id });
        tabStore.setAgent(id, { kind: "codex", status: "busy" });
        setTimeout(() => tabStore.setAgent(id, { kind: "codex", status: "idle" }), 9_000);
      };
      const { r: runner, opened } = await runChat({ available: true, tab });
      expect(runner.snapshot().steps.chat).toEqual({ status: "done", note: "replied" });
      expect(opened).toEqual([
        {
          id: "terminal-1",
          request: {
            cwd: "/home/u/site",
            command: `codex --no-daemon --dangerously-bypass-approvals-and-sandbox --dangerously-bypass-hook-trust '${FIRST_CHAT_STARTERS[0].prompt}'\r`,
          },
        },
      ]);
    });
  });

  it("saves progress after every change, in order, and resumes from it", async () => {
    const saved: string[] = [];
    const { deps } = fakeDeps(world());
    const r = new SetupRunner(deps, { scope: "gate", save: (t) => saved.push(t) });
    await settle(r.start());
    const last = JSON.parse(saved[saved.length - 1]);
    expect(last.v).toBe(1);
    expect(Object.keys(last.steps)).toEqual([
      "check",
      "install:claude",
      "install:codex",
      "install:agy",
      "login:claude",
      "login:codex",
      "login:agy",
      "connect",
    ]);
    expect(last.steps["install:claude"]).toEqual({ s: "done" });

    const resumed = new SetupRunner(fakeDeps(world()).deps, { scope: "gate", saved: saved[saved.length - 1] });
    expect(resumed.snapshot().steps.connect.status).toBe("done");
  });

  it.each([
    ["a version other than 1", '{"v":2,"steps":{"check":{"s":"done"}}}', null],
    ["text that is not JSON", "{", null],
    ["steps that are not an object", '{"v":1,"steps":[]}', null],
    [
      "unknown steps, other statuses and long notes",
      `{"v":1,"steps":{"check":{"s":"done","n":"${"가".repeat(50)}"},"nope":{"s":"done"},"git":{"s":"failed"}},"folder":"/p","experienced":true}`,
      { steps: { check: { s: "done", n: "가".repeat(40) } }, folder: "/p", experienced: true },
    ],
  ])("reads saved progress with %s", (_name, text, want) => {
    expect(parseSavedProgress(text)).toEqual(want);
  });

  it("starts from the beginning when the saved progress has v 2", () => {
    const r = new SetupRunner(fakeDeps(world()).deps, {
      scope: "gate",
      saved: '{"v":2,"steps":{"check":{"s":"done"}}}',
    });
    expect(r.snapshot().steps.check.status).toBe("pending");
  });

  it("offers the screen its progress, resumability and help topic", () => {
    const r = new SetupRunner(fakeDeps(world()).deps, {
      scope: "gate",
      saved: '{"v":1,"steps":{"check":{"s":"done"},"install:claude":{"s":"skipped"}}}',
    });
    expect(progressCount(r.snapshot(), "gate")).toEqual({ done: 2, total: 8 });
    expect(helpTopic(r.snapshot(), "gate")).toBe("setup-install");
    expect(isResumable('{"v":1,"steps":{"check":{"s":"done"}}}', "gate")).toBe(true);
    expect(isResumable('{"v":1,"steps":{}}', "gate")).toBe(false);
    expect(isResumable(null, "full")).toBe(false);
  });
});

describe("setup errors", () => {
  it.each([
    ["E_TIMEOUT|설치가 너무 오래 걸려서 멈췄어요", { code: "E_TIMEOUT", detail: "설치가 너무 오래 걸려서 멈췄어요" }],
    ["E_FAILED|a|b", { code: "E_FAILED", detail: "a|b" }],
    [new Error("E_VERIFY|x"), { code: "E_VERIFY", detail: "x" }],
    ["desktop app only", { code: "E_FAILED", detail: "desktop app only" }],
    ["e_failed|lower", { code: "E_FAILED", detail: "e_failed|lower" }],
  ])("reads %s", (input, want) => {
    expect(parseSetupError(input)).toEqual(want);
  });
});

describe("agentCatalogue", () => {
  it("merges the hosted status, the agent status and the local check", async () => {
    const c = await agentCatalogue({
      isDesktop: false,
      fetchSetupStatus: async () => ({ claude: { installed: true, auth: false }, codex: { installed: true } }),
      fetchAgentStatus: async () => ({ claude: true, daemon_connected: true }),
      checkCliAuth: async () => ({ agy: { installed: true, authenticated: true } }),
    });
    expect(c.agents.map((a) => [a.kind, a.installed, a.authenticated])).toEqual([
      ["claude", true, true],
      ["codex", true, false],
      ["agy", true, true],
    ]);
    expect(c.agents[0].installCommand).toBe("npm install -g @anthropic-ai/claude-code");
    expect(c.agents[1].loginCommand).toBe("codex login");
    expect([c.anyReady, c.allReady, c.daemonConnected]).toEqual([true, false, true]);
  });

  it("asks the hosted setup status only outside the desktop application", async () => {
    const fetchSetupStatus = vi.fn(async () => ({}));
    const c = await agentCatalogue({
      isDesktop: true,
      fetchSetupStatus,
      fetchAgentStatus: async () => {
        throw new Error("offline");
      },
      checkCliAuth: async () => null,
    });
    expect(fetchSetupStatus).not.toHaveBeenCalled();
    expect([c.anyReady, c.allReady, c.daemonConnected]).toEqual([false, false, false]);
  });

  it.each([
    ["", ""],
    ["abc", "•••"],
    ["123456789012345678", "•".repeat(18)],
    ["1234567890123456789", "1234567890…6789"],
  ])("masks the token %j", (token, shown) => {
    expect(maskToken(token)).toBe(shown);
  });
});

describe("opening the list on what is true now", () => {
  // What the last run saved: Claude Code was not installed then, so its
  // sign-in was skipped and the daemon never connected.
  const LAST_RUN = JSON.stringify({
    v: 1,
    steps: { check: { s: "done" }, "login:claude": { s: "skipped", n: "no_tool" }, "login:codex": { s: "skipped", n: "no_tool" } },
    folder: null,
    experienced: false,
    at: 1,
  });
  const CLAUDE = ["install:claude", "login:claude", "connect"] as StepId[];

  it.each([
    [
      "installed, signed in, daemon running",
      { installed: { claude: true, codex: false, agy: false }, signedIn: { claude: true, codex: false, agy: false } },
      true,
      [["install:claude", "done", "already"], ["login:claude", "done", "already"], ["connect", "done", "already"]],
    ],
    [
      "installed only, daemon down",
      { installed: { claude: true, codex: false, agy: false } },
      false,
      [["install:claude", "done", "already"], ["login:claude", "pending", null], ["connect", "pending", null]],
    ],
    [
      "still nothing",
      {},
      false,
      [["install:claude", "pending", null], ["login:claude", "skipped", "no_tool"], ["connect", "pending", null]],
    ],
  ] as const)("%s", async (_name, patch, daemonRunning, expected) => {
    const w = world(patch as Partial<World>);
    const { deps } = fakeDeps(w);
    deps.daemonRunning = async () => daemonRunning;
    const saved: string[] = [];
    const r = new SetupRunner(deps, { scope: "full", saved: LAST_RUN, save: (t) => void saved.push(t) });
    await r.observe();
    expect(statuses(r, CLAUDE)).toEqual(expected);
    expect(r.snapshot().state).toBe("idle");
    // What changed is kept for the next start; nothing changed, nothing written.
    if (daemonRunning) {
      await vi.advanceTimersByTimeAsync(0);
      expect(parseSavedProgress(saved.at(-1))?.steps["login:claude"]).toEqual({ s: "done", n: "already" });
    }
    if (_name === "still nothing") expect(saved).toEqual([]);
  });

  it("a step saved done that is no longer true goes back to waiting", async () => {
    const w = world();
    const { deps } = fakeDeps(w);
    deps.daemonRunning = async () => false;
    const done = JSON.stringify({
      v: 1,
      steps: { "install:claude": { s: "done" }, "login:claude": { s: "done" }, connect: { s: "done" } },
      folder: null,
      experienced: false,
      at: 1,
    });
    const r = new SetupRunner(deps, { scope: "full", saved: done });
    await r.observe();
    expect(statuses(r, CLAUDE)).toEqual([["install:claude", "pending", null], ["login:claude", "pending", null], ["connect", "pending", null]]);
  });

  it("a failed sign-in detection or an unknown daemon changes nothing it cannot see", async () => {
    const w = world({ installed: { claude: true, codex: false, agy: false } });
    const { deps } = fakeDeps(w);
    deps.checkCliAuth = async () => ({ error: "detector-timeout" }) as never;
    deps.daemonRunning = async () => null;
    const saved = JSON.stringify({ v: 1, steps: { "login:claude": { s: "done" }, connect: { s: "done" } }, folder: null, experienced: false, at: 1 });
    const r = new SetupRunner(deps, { scope: "full", saved });
    await r.observe();
    expect(statuses(r, CLAUDE)).toEqual([["install:claude", "done", "already"], ["login:claude", "done", null], ["connect", "done", null]]);
  });

  it("a run started while it looks keeps its own steps", async () => {
    const w = world({
      installed: { claude: true, codex: false, agy: false },
      signedIn: { claude: true, codex: false, agy: false },
      daemonAfterRestart: false,
    });
    const { deps } = fakeDeps(w);
    let answer: (v: boolean) => void = () => {};
    deps.daemonRunning = () => new Promise((resolve) => (answer = resolve));
    const r = new SetupRunner(deps, { scope: "gate", saved: LAST_RUN });
    const looking = r.observe();
    await settle(r.start());
    expect(r.snapshot().state).toBe("blocked");
    // The look's answer comes after the run's own: the run's failure stays.
    answer(true);
    await looking;
    expect(r.snapshot().steps.connect.status).toBe("failed");
  });
});
