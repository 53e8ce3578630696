/*
 * What the back end answers to the commands whose answers the page reads, as
 * shapes (see ./shape). The command list takes each answer's type from here,
 * and answers.ipc.test.ts calls every command listed here through the
 * headless harness and holds the real answer against its shape, so a type
 * here is what the back end sends, not what the page hopes for.
 */
import {
  anything,
  boolean,
  either,
  integer,
  list,
  nul,
  nullable,
  number,
  object,
  oneOf,
  optional,
  record,
  string,
  type Infer,
  type Shape,
} from "./shape";

const text = string;
const maybeText = optional(nullable(string));

/** The agent in a tab's foreground, as the detector records it (on the wire and on disk). */
export const foregroundAgent = object({
  kind: text,
  configDir: maybeText,
  sessionId: maybeText,
  name: maybeText,
  cwd: maybeText,
  status: maybeText,
  statusSinceMs: optional(number),
  waitingFor: maybeText,
  flags: optional(list(text)),
  bridged: optional(boolean),
  contextTokens: optional(nullable(number)),
  lastActiveMs: optional(nullable(number)),
  version: maybeText,
  /** How many background jobs run (a list in records of older builds). */
  backgroundTasks: optional(either(number, list(anything))),
  busyCause: optional(text),
  heavyPosition: optional(number),
  lastTool: optional(text),
  lastToolAt: optional(number),
  lastToolEndAt: optional(number),
  /** Set on the front end when the screen shows a compaction running. */
  compacting: optional(boolean),
});

const openReply = object({
  id: text,
  cwd: text,
  created: boolean,
  snapshot: text,
  seq: integer,
  restored: optional(text),
  resume: optional(nullable(record(anything))),
  claudeConfigDir: optional(text),
});

const previewStat = object({
  path: text,
  name: text,
  size: number,
  mime: text,
  kind: oneOf("text", "markdown", "image", "video", "audio", "pdf", "binary"),
});

const previewText = object({
  text: optional(text),
  truncated: optional(boolean),
});

const claudeProfile = object({
  configDir: text,
  label: maybeText,
  alias: maybeText,
});

const transcriptPage = object({
  sessionId: maybeText,
  entries: optional(list(anything)),
  cursor: optional(number),
  before: optional(nullable(number)),
  hasMore: optional(boolean),
  reset: optional(boolean),
  unsupported: maybeText,
  pendingQuestions: optional(list(anything)),
  workerRecipient: optional(anything),
  routing: optional(anything),
});

const daemonStatus = object({
  is_running: boolean,
  is_healthy: boolean,
  crashes: integer,
  total_crashes: integer,
  uptime_ms: number,
  pid: optional(integer),
  restart_exhausted: boolean,
  auth_failed: boolean,
  last_error: optional(text),
});

const setupProbe = object({
  platform: text,
  arch: text,
  node: boolean,
  npm: boolean,
  git: boolean,
  claude: boolean,
  codex: boolean,
  agy: boolean,
  projectsDir: text,
  projectsDirExists: boolean,
});

const agentAuth = object({
  installed: boolean,
  authenticated: boolean,
  profile: optional(object({ account: optional(text), model: optional(text), plan: optional(text) })),
});

const cliAuth = object({
  token_present: boolean,
  token_expired: boolean,
  any_agent_ready: boolean,
  ready: boolean,
  error: optional(text),
  claude: agentAuth,
  codex: agentAuth,
  gemini: agentAuth,
  agy: agentAuth,
});

const activityJob = object({
  kind: optional(text),
  id: text,
  state: text,
  panelId: optional(text),
  title: optional(text),
  startedAt: optional(number),
  endedAt: optional(number),
  lastActivityAt: optional(number),
  cpu: optional(number),
  waiting: optional(text),
});

// Progress and errors are left out when there are none.
const agentActivity = object({
  jobs: list(activityJob),
  progress: optional(list(anything)),
  errors: optional(list(text)),
});

const controlRequest = object({
  id: text,
  method: text,
  params: optional(record(anything)),
});

const hubReady = object({
  configured: optional(boolean),
  ok: optional(boolean),
});

const snapshot = object({ snapshot: text, seq: integer, cols: integer, rows: integer });

const accountDir = object({ configDir: text, alias: text });

const remoteIdentity = object({ macId: text, macPub: text });

const unsealed = object({
  deviceId: text,
  kind: oneOf("cmd", "paired"),
  payload: record(anything),
});

const pairing = object({ qr: text, code: text, expiresAt: number });

const device = object({ deviceId: text, name: text, pairedAt: number, auto: boolean });

// The spend tracker. Amounts that are not finite arrive as null.
const usd = nullable(number);

const modelRow = object({ model: text, usd, tokens: nullable(number) });

const keyInfo = object({ id: text, alias: text, status: nullable(text), lastUsed: nullable(number) });

/** One provider scope (an Anthropic workspace or an OpenAI project) as a service sees it. */
const spendCell = object({
  scopeId: text,
  scopeName: text,
  monthUsd: usd,
  trend7: list(usd),
  models: list(modelRow),
  keys: list(keyInfo),
});

const spendProvider = object({
  id: text,
  state: text,
  lastSuccess: nullable(number),
  error: nullable(text),
  delayed: boolean,
});

const spendService = object({
  slug: text,
  budgetUsd: usd,
  notify: boolean,
  autoDisable: boolean,
  anthropic: nullable(spendCell),
  openai: nullable(spendCell),
  geminiScope: nullable(text),
  monthUsd: usd,
  budgetPct: usd,
  level: text,
});

const spendView = object({
  generatedAt: number,
  fetchedAt: nullable(number),
  month: text,
  summary: object({ monthUsd: usd, yesterdayUsd: usd, todayUsd: usd, lastMonthSameDayUsd: usd }),
  providers: list(spendProvider),
  services: list(spendService),
  unassigned: list(object({ provider: text, scopeId: text, scopeName: text, monthUsd: usd })),
});

const spendSettings = object({
  services: record(object({ monthlyBudgetUsd: usd, notify: boolean, autoDisable: boolean })),
  mapping: record(object({ anthropic: nullable(text), openai: nullable(text), gemini: nullable(text) })),
  alertsSent: record(number),
});

const creditWorker = object({
  worker: text,
  mcp: text,
  org: nullable(text),
  monthlyUsd: usd,
  renewDay: nullable(integer),
  received: boolean,
  enabled: boolean,
});

const keyRow = object({
  id: text,
  provider: text,
  service: text,
  account: text,
  usedBy: list(text),
  owner: nullable(text),
  note: nullable(text),
  state: text,
  detail: text,
  plan: nullable(text),
  remaining: nullable(object({ used: usd, limit: usd, leftPct: usd, unit: text, resetsAt: nullable(number) })),
  spendUsd: usd,
  checkedAt: nullable(number),
  verifiedOwner: nullable(text),
  balance: nullable(object({ amount: usd, unit: text, resetsAt: nullable(number) })),
  expiresAt: nullable(number),
});

const keysView = object({
  generatedAt: number,
  rows: list(keyRow),
  listing: text,
  mappingError: boolean,
  mappingPath: optional(text),
});

// The Dots companions.
const count = integer;

/** One tab's totals over its agent's sessions; `pending` while the transcripts are still being read. */
const dotStats = object({
  tools: record(count),
  endTurn: count,
  prompts: count,
  errors: count,
  hours: list(count),
  firstAt: nullable(number),
  lastAt: nullable(number),
  pending: boolean,
  tokens: object({ input: count, output: count, cacheWrite: count, cacheRead: count }),
});

const voiceList = object({
  pool: list(object({ id: text, name: text, gender: text })),
  /** Tab id -> voice id, for the tabs whose voice was chosen by hand. */
  assigned: record(text),
});

const hotStatus = object({ shell: text, content: text, active: boolean });

/** One agent CLI after an update pass; versions are null where none was read. */
const cliUpdate = object({
  tool: text,
  from: nullable(text),
  to: nullable(text),
  status: text,
  detail: nullable(text),
});

export const ANSWERS = {
  agent_activity: agentActivity,
  api_cost_key_set_status: spendView,
  api_cost_settings_get: spendSettings,
  api_cost_settings_set: spendView,
  api_cost_snapshot: spendView,
  api_credit_set_enabled: list(creditWorker),
  api_credit_workers: list(creditWorker),
  api_keys_snapshot: keysView,
  check_cli_auth: cliAuth,
  cli_update_all: list(cliUpdate),
  control_take: list(controlRequest),
  create_account_dir: text,
  dot_profiles: record(dotStats),
  dot_speak: text,
  dot_voice_list: voiceList,
  dot_voice_set: nul,
  file_preview_open: text,
  file_preview_stat: previewStat,
  file_preview_text: previewText,
  get_daemon_status: daemonStatus,
  hot_restart_daemon: daemonStatus,
  hot_status: hotStatus,
  list_account_dirs: list(accountDir),
  mcp_hub_ready: hubReady,
  remote_devices: list(device),
  remote_identity: remoteIdentity,
  remote_pair_begin: pairing,
  remote_seal: text,
  remote_settings: object({ autoPairSameAccount: boolean }),
  remote_unseal: unsealed,
  remove_account_dir: text,
  restart_daemon: daemonStatus,
  setup_ensure_projects_dir: text,
  setup_probe: setupProbe,
  setup_progress_load: nullable(text),
  term_claude_compact_marker: nullable(text),
  term_claude_profiles: list(claudeProfile),
  term_foreground: nullable(foregroundAgent),
  term_foregrounds: record(nullable(foregroundAgent)),
  term_open: openReply,
  term_save_drop: text,
  term_snapshot: snapshot,
  term_take_pending_resume: list(foregroundAgent),
  term_transcript: transcriptPage,
} satisfies Record<string, Shape<unknown>>;

export type AnswerShapes = typeof ANSWERS;
export type AnsweredCommand = keyof AnswerShapes;
export type Answer<C extends AnsweredCommand> = Infer<AnswerShapes[C]>;

export type ForegroundAgentRecord = Infer<typeof foregroundAgent>;
export type OpenReplyRecord = Infer<typeof openReply>;
export type PreviewStatRecord = Infer<typeof previewStat>;
export type PreviewTextRecord = Infer<typeof previewText>;
