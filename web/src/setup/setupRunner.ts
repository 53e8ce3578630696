import {
  CONNECT_LIMIT_MS,
  CONNECT_POLL_MS,
  type FolderChoice,
  LOGIN_LIMIT_MS,
  LOGIN_POLL_MS,
  parseSavedProgress,
  parseSetupError,
  type RunnerOptions,
  type Scope,
  scopeSteps,
  type SetupDeps,
  type SetupSnapshot,
  type StepId,
  type StepRecord,
  STEPS,
  WIZARD_KINDS,
  type WizardKind,
} from "./setupSteps";
import { installedAndSignedIn, type Observed, observedSteps, SUPPORTED_PLATFORMS } from "./setupObserve";

// The runner behind the getting-started wizard: it walks the fixed steps
// (check the computer, install the agent CLIs, sign in, connect the daemon,
// offer git, pick a projects folder, start a first chat), calling the setup
// commands through injected dependencies, and saves its progress after every
// change so that a wizard closed half-way resumes where it stopped.

const CRITICAL: ReadonlySet<StepId> = new Set<StepId>(["check", "connect", "folder"]);
const ALWAYS_PASS_WHEN_DONE: ReadonlySet<StepId> = new Set<StepId>(["git", "folder", "chat", "phone"]);

class StepFailure extends Error {
  constructor(
    readonly code: string,
    readonly detail: string,
  ) {
    super(`${code}|${detail}`);
  }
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

  /**
   * Brings the steps that can be seen from outside up to date before any
   * run (see `observedSteps`). A run started meanwhile wins: its own checks
   * are newer.
   */
  async observe(): Promise<void> {
    if (this.running || this.snap.state !== "idle") return;
    const epoch = this.snap.epoch;
    const [probe, auth, daemon] = await Promise.all([
      this.deps.probe().catch(() => null),
      this.deps.checkCliAuth().catch(() => null),
      this.deps.daemonRunning ? this.deps.daemonRunning().catch(() => null) : Promise.resolve(null),
    ]);
    if (this.snap.epoch === epoch && this.snap.state === "idle") this.follow({ probe, auth, daemon });
  }

  /**
   * Takes what was seen from outside while the list is shown (the daemon
   * went down or came back, a CLI was signed in or out); what was not seen
   * is left as it is. Between runs only: a run's own checks are newer. A
   * finished list whose step came undone is no longer finished.
   */
  follow(seen: Partial<Observed>): void {
    if (this.running || (this.snap.state !== "idle" && this.snap.state !== "finished")) return;
    const steps = observedSteps(this.snap.steps, { probe: null, auth: null, daemon: null, ...seen });
    if (steps === this.snap.steps) return;
    const { done, total } = progressCount({ ...this.snap, steps }, this.scope);
    this.update(this.snap.state === "finished" && done < total ? { steps, state: "idle" } : { steps });
    this.persist();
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
