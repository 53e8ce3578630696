import { WIZARD_AGENT_KINDS, type WizardAgentKind } from "@/tabs/agentKind";

// The runner behind the getting-started wizard: it walks the fixed steps
// (check the computer, install the agent CLIs, sign in, connect the daemon,
// offer git, pick a projects folder, start a first chat), calling the setup
// commands through injected dependencies, and saves its progress after every
// change so that a wizard closed half-way resumes where it stopped.

export const STEPS = [
  "check",
  "install:claude",
  "install:codex",
  "install:agy",
  "login:claude",
  "login:codex",
  "login:agy",
  "connect",
  "git",
  "folder",
  "chat",
  "phone",
] as const;
export type StepId = (typeof STEPS)[number];

export const WIZARD_KINDS = WIZARD_AGENT_KINDS;
export type WizardKind = WizardAgentKind;
export const KIND_NAMES: Record<WizardKind, string> = {
  claude: "Claude Code",
  codex: "Codex",
  agy: "Antigravity (agy)",
};

export type Scope = "gate" | "full";
export type StepStatus = "pending" | "running" | "done" | "skipped" | "failed";
export type RunnerState = "idle" | "running" | "awaiting" | "blocked" | "finished";

export const NOTES = [
  "already",
  "node",
  "git_dialog",
  "git_later",
  "existing",
  "default",
  "picked",
  "replied",
  "check_window",
  "no_tool",
  "experienced",
  "no_terminal",
  "no_claude",
  "skipped",
] as const;

export const ERROR_CODES = [
  "E_UNSUPPORTED",
  "E_NEEDS_NODE",
  "E_NOT_INSTALLED",
  "E_TIMEOUT",
  "E_FAILED",
  "E_VERIFY",
  "E_CHECKSUM",
  "E_NO_AI",
  "E_LOGIN",
  "E_DAEMON",
] as const;

export interface StepError {
  code: string;
  detail: string;
}

export interface StepRecord {
  status: StepStatus;
  note?: string;
  error?: StepError;
}

export const LOGIN_POLL_MS = 3_000;
export const LOGIN_LIMIT_MS = 300_000;
export const CONNECT_POLL_MS = 1_000;
export const CONNECT_LIMIT_MS = 20_000;
const CRITICAL: ReadonlySet<StepId> = new Set<StepId>(["check", "connect", "folder"]);
const ALWAYS_PASS_WHEN_DONE: ReadonlySet<StepId> = new Set<StepId>(["git", "folder", "chat", "phone"]);
/** The platforms this build runs on. */
const SUPPORTED_PLATFORMS = new Set(["macos", "linux"]);

export interface SetupProbe {
  platform: string;
  arch: string;
  node: boolean;
  npm: boolean;
  git: boolean;
  claude: boolean;
  codex: boolean;
  agy: boolean;
  projectsDir: string;
  projectsDirExists: boolean;
}

export interface AgentAuth {
  installed?: boolean;
  authenticated?: boolean;
}
export type CliAuth = Partial<Record<string, AgentAuth | unknown>>;

export interface FirstChatStarter {
  label: string;
  prompt: string;
}

export const FIRST_CHAT_STARTERS: readonly FirstChatStarter[] = [
  {
    label: "이 폴더 설명해 줘",
    prompt: "이 폴더에 어떤 파일이 있는지 처음 보는 사람도 이해할 수 있게 쉬운 말로 설명해 줘.",
  },
  {
    label: "간단한 웹페이지 만들어 줘",
    prompt: "내 소개를 담은 간단한 웹페이지(index.html) 한 장을 만들어 줘. 만들기 전에 필요한 걸 먼저 물어봐도 돼.",
  },
  { label: "할 일 목록 정리", prompt: "오늘 할 일을 정리하는 체크리스트(todo.md)를 만들어 줘. 먼저 내 할 일을 물어봐 줘." },
];

/** What the runner needs of the back end, the hosted service and the screen. */
export interface SetupDeps {
  probe(): Promise<SetupProbe>;
  installPrereq(tool: "node" | "git"): Promise<unknown>;
  installCli(agent: WizardKind): Promise<unknown>;
  loginCli(agent: WizardKind): Promise<unknown>;
  cancelLogin(agent: WizardKind): Promise<unknown>;
  checkCliAuth(): Promise<CliAuth | null>;
  ensureProjectsDir(): Promise<string>;
  issueDaemonToken(): Promise<{ token: string }>;
  writeDaemonToken(token: string): Promise<unknown>;
  restartDaemon(): Promise<unknown>;
  /** The hosted service's agent status reports `daemon_connected`. */
  daemonConnected(): Promise<boolean>;
  /**
   * Asks the back end's daemon gate to look again: once the onboarding ends,
   * by whatever path, a daemon that waited for it must start.
   */
  requestDaemonGate?: () => Promise<unknown>;
  listProjects(): Promise<Array<{ name: string; path: string }>>;
  registerProject(name: string, path: string): Promise<unknown>;
  /** Starts the first chat in `folder`; true when the agent answered. Absent: no starter available. */
  startFirstChat?: (kind: WizardKind, folder: string | null) => Promise<boolean>;
  now?: () => number;
}

export type FolderChoice = { kind: "default" } | { kind: "picked"; path: string } | { kind: "skip" };

export interface SetupSnapshot {
  state: RunnerState;
  steps: Record<StepId, StepRecord>;
  blockedAt: StepId | null;
  awaiting: StepId | null;
  suggestedFolder: string | null;
  folder: string | null;
  experienced: boolean;
  epoch: number;
}

export interface SavedProgress {
  steps: Partial<Record<StepId, { s: "done" | "skipped"; n?: string }>>;
  folder: string | null;
  experienced: boolean;
}

export interface RunnerOptions {
  scope: Scope;
  saved?: string | null;
  save?: (text: string) => Promise<unknown> | unknown;
}

/** A command's failure as {code, detail}: "E_…|detail" texts keep their code. */
export function parseSetupError(error: unknown): StepError {
  const message =
    typeof error === "string"
      ? error
      : error instanceof Error
        ? error.message
        : typeof (error as { message?: unknown })?.message === "string"
          ? (error as { message: string }).message
          : String(error);
  const match = /^(E_[A-Z_]+)\|([\s\S]*)$/.exec(message);
  return match ? { code: match[1], detail: match[2] } : { code: "E_FAILED", detail: message };
}

class StepFailure extends Error {
  constructor(
    readonly code: string,
    readonly detail: string,
  ) {
    super(`${code}|${detail}`);
  }
}

/** Steps a scope runs, in order ("phone" is never run by the runner). */
export function scopeSteps(scope: Scope): StepId[] {
  const last = scope === "gate" ? "connect" : "chat";
  return STEPS.slice(0, STEPS.indexOf(last) + 1) as StepId[];
}

/** Reads saved progress; anything but a `v` 1 object with a `steps` object is no progress. */
export function parseSavedProgress(text: string | null | undefined): SavedProgress | null {
  if (!text) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== "object") return null;
  const obj = raw as { v?: unknown; steps?: unknown; folder?: unknown; experienced?: unknown };
  if (obj.v !== 1 || !obj.steps || typeof obj.steps !== "object" || Array.isArray(obj.steps)) return null;
  const steps: SavedProgress["steps"] = {};
  for (const [key, value] of Object.entries(obj.steps as Record<string, unknown>)) {
    if (!(STEPS as readonly string[]).includes(key) || !value || typeof value !== "object") continue;
    const { s, n } = value as { s?: unknown; n?: unknown };
    if (s !== "done" && s !== "skipped") continue;
    steps[key as StepId] = typeof n === "string" ? { s, n: Array.from(n).slice(0, 40).join("") } : { s };
  }
  return {
    steps,
    folder: typeof obj.folder === "string" ? obj.folder : null,
    experienced: obj.experienced === true,
  };
}

function installedAndSignedIn(auth: CliAuth | null, kind: WizardKind): boolean {
  const a = auth?.[kind] as AgentAuth | undefined;
  return a?.installed === true && a?.authenticated === true;
}

function lastComponent(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

export class SetupRunner {
  private readonly deps: SetupDeps;
  private readonly scope: Scope;
  private readonly saveFn?: (text: string) => Promise<unknown> | unknown;
  private snap: SetupSnapshot;
  private readonly listeners = new Set<(s: SetupSnapshot) => void>();
  private verified = new Set<StepId>();
  private skipRequests = new Set<StepId>();
  private choice: FolderChoice | null = null;
  private running: Promise<void> | null = null;
  private wakers = new Set<() => void>();
  private saveChain: Promise<unknown> = Promise.resolve();

  constructor(deps: SetupDeps, options: RunnerOptions) {
    this.deps = deps;
    this.scope = options.scope;
    this.saveFn = options.save;
    const steps = Object.fromEntries(STEPS.map((s) => [s, { status: "pending" } as StepRecord])) as Record<
      StepId,
      StepRecord
    >;
    const saved = parseSavedProgress(options.saved);
    if (saved) {
      for (const [step, entry] of Object.entries(saved.steps)) {
        steps[step as StepId] = entry!.n !== undefined ? { status: entry!.s, note: entry!.n } : { status: entry!.s };
      }
    }
    this.snap = {
      state: "idle",
      steps,
      blockedAt: null,
      awaiting: null,
      suggestedFolder: null,
      folder: saved?.folder ?? null,
      experienced: saved?.experienced ?? false,
      epoch: 0,
    };
  }

  snapshot(): SetupSnapshot {
    return this.snap;
  }

  subscribe(listener: (s: SetupSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Starts (or returns) a run; failed steps get another try. */
  start(): Promise<void> {
    if (this.running) return this.running;
    const steps = { ...this.snap.steps };
    const noAi = this.snap.blockedAt === "connect" && steps.connect.error?.code === "E_NO_AI";
    for (const id of STEPS) {
      const rec = steps[id];
      if (rec.status === "failed") steps[id] = { status: "pending" };
      else if (rec.status === "skipped" && noAi && (id.startsWith("install:") || id.startsWith("login:")))
        steps[id] = { status: "pending" };
      else if (rec.status === "skipped" && rec.note === "no_tool") steps[id] = { status: "pending" };
    }
    this.skipRequests.clear();
    this.verified = new Set();
    this.update({ steps, epoch: this.snap.epoch + 1, blockedAt: null, awaiting: null });
    return this.runLoop();
  }

  skip(step: StepId, note = "skipped"): void {
    const rec = this.snap.steps[step];
    if (rec.status === "done" || rec.status === "skipped") return;
    if (rec.status === "running") {
      this.skipRequests.add(step);
      this.wakeAll();
      if (step.startsWith("login:")) void this.deps.cancelLogin(step.slice(6) as WizardKind).catch(() => undefined);
      return;
    }
    this.setStep(step, { status: "skipped", note });
    if (step === "folder" && this.snap.awaiting === "folder") {
      this.update({ awaiting: null });
      void this.runLoop();
    }
  }

  unskip(step: StepId): void {
    if (this.snap.steps[step].status === "skipped") this.setStep(step, { status: "pending" });
  }

  chooseFolder(choice: FolderChoice): Promise<void> {
    this.choice = choice;
    if (this.snap.awaiting === "folder") {
      this.update({ awaiting: null });
      return this.runLoop();
    }
    return this.running ?? Promise.resolve();
  }

  markDone(step: StepId, note?: string): void {
    this.setStep(step, note !== undefined ? { status: "done", note } : { status: "done" });
  }

  // ------------------------------------------------------------------ loop

  private runLoop(): Promise<void> {
    if (this.running) return this.running;
    const run = this.loop().finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    return run;
  }

  private async loop(): Promise<void> {
    const epoch = this.snap.epoch;
    this.update({ state: "running" });
    for (const step of scopeSteps(this.scope)) {
      if (this.snap.epoch !== epoch) return;
      if (step === "phone") continue;
      let rec = this.snap.steps[step];
      if (rec.status === "skipped") continue;
      if (rec.status === "done" && (ALWAYS_PASS_WHEN_DONE.has(step) || this.verified.has(step))) continue;
      if (step === "folder") {
        await this.prepareFolder();
        if (this.snap.epoch !== epoch) return;
        if (this.snap.awaiting === "folder") {
          this.update({ state: "awaiting" });
          return;
        }
        rec = this.snap.steps[step];
        if (rec.status === "done" || rec.status === "skipped") continue;
      }
      if (this.skipRequests.has(step)) {
        this.skipRequests.delete(step);
        this.setStep(step, { status: "skipped", note: "skipped" });
        continue;
      }
      const wasDone = rec.status === "done";
      if (!wasDone) this.setStep(step, { status: "running" });
      try {
        const result = await this.handle(step, epoch);
        if (this.snap.epoch !== epoch) return;
        if (this.skipRequests.delete(step)) this.setStep(step, { status: "skipped", note: "skipped" });
        else this.setStep(step, result);
        this.verified.add(step);
      } catch (error) {
        if (this.snap.epoch !== epoch) return;
        if (this.skipRequests.delete(step)) {
          this.setStep(step, { status: "skipped", note: "skipped" });
          continue;
        }
        const e = error instanceof StepFailure ? { code: error.code, detail: error.detail } : parseSetupError(error);
        this.setStep(step, { status: "failed", error: e });
        if (CRITICAL.has(step)) {
          this.update({ state: "blocked", blockedAt: step });
          return;
        }
      }
    }
    if (this.snap.epoch === epoch) {
      this.update({ state: "finished" });
      this.askForDaemonGate();
    }
  }

  /**
   * The wizard goes away (closed, dismissed, or the sign-in check found
   * everything ready and hid it): the daemon must not stay down because the
   * connect step never ran.
   */
  leave(): void {
    this.askForDaemonGate();
  }

  private askForDaemonGate(): void {
    void this.deps.requestDaemonGate?.().catch(() => undefined);
  }

  private async handle(step: StepId, epoch: number): Promise<StepRecord> {
    if (step === "check") {
      const probe = await this.deps.probe();
      if (!SUPPORTED_PLATFORMS.has(probe.platform)) throw new StepFailure("E_UNSUPPORTED", `platform=${probe.platform}`);
      return { status: "done" };
    }
    if (step.startsWith("install:")) return this.install(step.slice(8) as WizardKind);
    if (step.startsWith("login:")) return this.login(step.slice(6) as WizardKind, step, epoch);
    if (step === "connect") return this.connect(step, epoch);
    if (step === "git") {
      const probe = await this.deps.probe();
      if (probe.git) return { status: "done", note: "already" };
      try {
        await this.deps.installPrereq("git");
        return { status: "skipped", note: "git_dialog" };
      } catch {
        return { status: "skipped", note: "git_later" };
      }
    }
    if (step === "folder") return this.folder();
    if (step === "chat") return this.chat();
    return { status: "done" };
  }

  private async install(kind: WizardKind): Promise<StepRecord> {
    let probe = await this.deps.probe();
    if (probe[kind]) return { status: "done", note: "already" };
    let note: string | undefined;
    if (kind === "codex" && !probe.npm) {
      await this.deps.installPrereq("node");
      probe = await this.deps.probe();
      note = "node";
    }
    await this.deps.installCli(kind);
    probe = await this.deps.probe();
    if (!probe[kind]) throw new StepFailure("E_VERIFY", `${kind} not found after install`);
    return note ? { status: "done", note } : { status: "done" };
  }

  private async login(kind: WizardKind, step: StepId, epoch: number): Promise<StepRecord> {
    if (this.snap.steps[`install:${kind}` as StepId].status !== "done") return { status: "skipped", note: "no_tool" };
    if (installedAndSignedIn(await this.deps.checkCliAuth(), kind)) return { status: "done", note: "already" };
    const now = this.deps.now ?? Date.now;
    const started = now();
    let ended = false;
    let loginError: unknown = null;
    void this.deps.loginCli(kind).then(
      () => {
        ended = true;
      },
      (e) => {
        ended = true;
        loginError = e;
      },
    );
    const aborted = () => this.skipRequests.has(step) || this.snap.epoch !== epoch;
    for (;;) {
      if (aborted()) return { status: "skipped", note: "skipped" };
      const endedBefore = ended;
      if (installedAndSignedIn(await this.deps.checkCliAuth().catch(() => null), kind)) {
        if (!ended) await this.deps.cancelLogin(kind).catch(() => undefined);
        return { status: "done" };
      }
      if (endedBefore) {
        await this.wait(LOGIN_POLL_MS);
        if (aborted()) return { status: "skipped", note: "skipped" };
        if (installedAndSignedIn(await this.deps.checkCliAuth().catch(() => null), kind)) return { status: "done" };
        if (loginError !== null) throw loginError;
        throw new StepFailure("E_LOGIN", "login ended without credentials");
      }
      if (now() - started >= LOGIN_LIMIT_MS) {
        await this.deps.cancelLogin(kind).catch(() => undefined);
        throw new StepFailure("E_TIMEOUT", "login timed out");
      }
      await this.wait(LOGIN_POLL_MS);
    }
  }

  private async connect(step: StepId, epoch: number): Promise<StepRecord> {
    const auth = await this.deps.checkCliAuth();
    if (!WIZARD_KINDS.some((k) => installedAndSignedIn(auth, k))) throw new StepFailure("E_NO_AI", "no logged-in AI tool");
    if (await this.deps.daemonConnected().catch(() => false)) {
      this.askForDaemonGate();
      return { status: "done", note: "already" };
    }
    const { token } = await this.deps.issueDaemonToken();
    await this.deps.writeDaemonToken(token);
    await this.deps.restartDaemon();
    const now = this.deps.now ?? Date.now;
    const started = now();
    while (now() - started < CONNECT_LIMIT_MS) {
      await this.wait(CONNECT_POLL_MS);
      if (this.skipRequests.has(step) || this.snap.epoch !== epoch) return { status: "skipped", note: "skipped" };
      if (await this.deps.daemonConnected().catch(() => false)) return { status: "done" };
    }
    throw new StepFailure("E_DAEMON", "daemon did not connect");
  }

  private async folder(): Promise<StepRecord> {
    const choice = this.choice;
    if (!choice) return { status: "done", note: "existing" };
    if (choice.kind === "skip") return { status: "skipped", note: "skipped" };
    const path = choice.kind === "default" ? await this.deps.ensureProjectsDir() : choice.path;
    await this.deps.registerProject(lastComponent(path), path);
    this.update({ folder: path });
    return { status: "done", note: choice.kind };
  }

  private async chat(): Promise<StepRecord> {
    if (this.snap.experienced) return { status: "skipped", note: "experienced" };
    if (!this.deps.startFirstChat) return { status: "skipped", note: "no_terminal" };
    const auth = await this.deps.checkCliAuth();
    const kind = WIZARD_KINDS.find((k) => installedAndSignedIn(auth, k));
    if (!kind) return { status: "skipped", note: "no_claude" };
    const replied = await this.deps.startFirstChat(kind, this.snap.folder);
    return { status: "done", note: replied ? "replied" : "check_window" };
  }

  private async prepareFolder(): Promise<void> {
    const rec = this.snap.steps.folder;
    if (rec.status === "done" || rec.status === "skipped" || this.choice) return;
    const projects = await this.deps.listProjects().catch(() => []);
    if (projects.length > 0) {
      this.update({ folder: projects[0].path, experienced: true });
      this.setStep("folder", { status: "done", note: "existing" });
      return;
    }
    const probe = await this.deps.probe().catch(() => null);
    this.update({ suggestedFolder: probe?.projectsDir ?? null, awaiting: "folder" });
  }

  // --------------------------------------------------------------- helpers

  /** Waits `ms`, or less when a skip request or a new run wakes the waits. */
  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.wakers.delete(done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.wakers.add(done);
    });
  }

  private wakeAll(): void {
    for (const w of [...this.wakers]) w();
  }

  private setStep(step: StepId, rec: StepRecord): void {
    this.update({ steps: { ...this.snap.steps, [step]: rec } });
    this.persist();
  }

  private update(patch: Partial<SetupSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const l of [...this.listeners]) l(this.snap);
  }

  private persist(): void {
    if (!this.saveFn) return;
    const text = progressText(this.snap, (this.deps.now ?? Date.now)());
    const save = this.saveFn;
    this.saveChain = this.saveChain.then(() => save(text)).catch(() => undefined);
  }
}

/** The saved-progress text of a snapshot: done and skipped steps only. */
export function progressText(snap: SetupSnapshot, at: number): string {
  const steps: Record<string, { s: string; n?: string }> = {};
  for (const id of STEPS) {
    const rec = snap.steps[id];
    if (rec.status !== "done" && rec.status !== "skipped") continue;
    steps[id] = rec.note !== undefined ? { s: rec.status, n: rec.note } : { s: rec.status };
  }
  return JSON.stringify({ v: 1, steps, folder: snap.folder, experienced: snap.experienced, at });
}

// ------------------------------------------------------------ screen aids

/** Done or skipped steps of the scope ("phone" not counted) and the total. */
export function progressCount(snap: SetupSnapshot, scope: Scope): { done: number; total: number } {
  const steps = scopeSteps(scope).filter((s) => s !== "phone");
  const done = steps.filter((s) => snap.steps[s].status === "done" || snap.steps[s].status === "skipped").length;
  return { done, total: steps.length };
}

/** Saved progress holding some but not all of the scope's steps. */
export function isResumable(saved: string | null | undefined, scope: Scope): boolean {
  const progress = parseSavedProgress(saved);
  if (!progress) return false;
  const steps = scopeSteps(scope).filter((s) => s !== "phone");
  const held = steps.filter((s) => progress.steps[s] !== undefined).length;
  return held > 0 && held < steps.length;
}

/** The help topic of the first step that still needs attention. */
export function helpTopic(snap: SetupSnapshot, scope: Scope): string {
  const steps = scopeSteps(scope).filter((s) => s !== "phone");
  const current = steps.find((s) => {
    const st = snap.steps[s].status;
    return st === "running" || snap.blockedAt === s || snap.awaiting === s || st === "pending" || st === "failed";
  });
  if (!current) return "setup-install";
  if (current.startsWith("login:")) return "setup-login";
  if (current === "connect") return "setup-connect";
  if (current === "folder") return "setup-folder";
  if (current === "chat") return "setup-first-chat";
  return "setup-install";
}

/** What to type into a terminal to sign in by hand after a failed sign-in. */
export const LOGIN_COMMANDS: Record<WizardKind, string> = {
  claude: "claude auth login",
  codex: "codex login",
  agy: "agy",
};
