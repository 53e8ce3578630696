import { WIZARD_AGENT_KINDS, type WizardAgentKind } from "@/tabs/agentKind";

/* The wizard's steps, their records and errors, what the runner needs from outside, and its saved progress. */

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
/** The platforms this build runs on. */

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
  /** The local daemon runs and is healthy; null when that cannot be told. Absent: never told. */
  daemonRunning?: () => Promise<boolean | null>;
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
