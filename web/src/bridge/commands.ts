/*
 * Every back-end command the page calls: its name, the members of its
 * argument object and what it answers. The names and argument members match
 * the host's command table one for one; `invokeDesktop` and
 * `invokeDesktopStrict` accept only names listed here, so a renamed command or
 * a mistyped member fails to compile instead of at run time.
 *
 * An answer the page reads is `Answer<"name">`: its type comes from the
 * command's shape in ./answers, which a test holds against the real back
 * end's answer. An answer the page only passes on, or ignores, is `unknown`
 * here; a feature that reads such an answer checks its shape itself.
 */
import type { Answer, AnsweredCommand } from "./answers";
import type { OutputEvent } from "./wire";

type NoArgs = Record<never, never>;

export interface Commands {
  // Application shell
  hot_activate: { args: { version: string }; answer: unknown };
  hot_install: { args: { url: string }; answer: unknown };
  hot_restart_daemon: { args: NoArgs; answer: Answer<"hot_restart_daemon"> };
  hot_status: { args: NoArgs; answer: Answer<"hot_status"> };
  keep_awake_set: { args: { on: boolean }; answer: unknown };
  layout_load: { args: NoArgs; answer: unknown };
  layout_save: { args: { body: string }; answer: unknown };
  open_external: { args: { url: string }; answer: unknown };
  open_webview_window: { args: { url: string; label: string; title: string }; answer: unknown };
  quit_ack: { args: NoArgs; answer: unknown };
  quit_app: { args: NoArgs; answer: unknown };
  restart_app: { args: NoArgs; answer: unknown };
  set_dock_badge: { args: { count: number }; answer: unknown };
  start_oauth: { args: { authUrl: string }; answer: unknown };
  // Terminal workspace
  check_usage: { args: NoArgs; answer: unknown };
  create_skill: { args: { payload: string }; answer: unknown };
  file_preview_chunk: { args: { path: string; offset: number; length: number }; answer: unknown };
  file_preview_media_url: { args: { url: string }; answer: string };
  file_preview_open: { args: { path: string }; answer: Answer<"file_preview_open"> };
  file_preview_stat: { args: { path: string; cwd?: string | null }; answer: Answer<"file_preview_stat"> };
  file_preview_text: { args: { path: string }; answer: Answer<"file_preview_text"> };
  file_remote_text: { args: { path: string; cwd?: string | null; offset?: number | null; length?: number | null }; answer: unknown };
  git_delete_remote_branches: { args: { path: string; branches: string[] }; answer: unknown };
  git_remote_branches: { args: { path: string }; answer: unknown };
  git_status: { args: { path: string }; answer: unknown };
  git_update: { args: { path: string }; answer: unknown };
  list_local_skills: { args: NoArgs; answer: unknown };
  list_mcp: { args: NoArgs; answer: unknown };
  pick_directory: { args: NoArgs; answer: string | null };
  term_ack: { args: { id: string; seq: number }; answer: unknown };
  term_claude_profiles: { args: NoArgs; answer: Answer<"term_claude_profiles"> };
  term_close: { args: { id: string }; answer: unknown };
  term_foreground: { args: { id: string }; answer: Answer<"term_foreground"> };
  term_foregrounds: { args: { ids: string[] }; answer: Answer<"term_foregrounds"> };
  term_open: { args: { id: string; cwd?: string | null; cols: number; rows: number; restore?: boolean | null; claudeConfigDir?: string | null }; answer: Answer<"term_open"> };
  term_open_link: { args: { url: string }; answer: unknown };
  term_resize: { args: { id: string; cols: number; rows: number }; answer: unknown };
  term_save_drop: { args: { name: string; data: string }; answer: Answer<"term_save_drop"> };
  term_snapshot: { args: { id: string }; answer: Answer<"term_snapshot"> };
  term_take_pending_resume: { args: NoArgs; answer: Answer<"term_take_pending_resume"> };
  term_write: { args: { id: string; data: string }; answer: unknown };
  // Agent sessions and transcripts
  agent_activity: { args: NoArgs; answer: Answer<"agent_activity"> };
  agy_models: { args: NoArgs; answer: unknown };
  claude_bg_start: { args: { cwd: string }; answer: unknown };
  claude_installed_version: { args: NoArgs; answer: unknown };
  claude_latest_version: { args: NoArgs; answer: unknown };
  claude_respawn_all: { args: NoArgs; answer: unknown };
  claude_session_action: { args: { id: string; action: string }; answer: unknown };
  claude_sessions: { args: NoArgs; answer: unknown };
  claude_version: { args: NoArgs; answer: unknown };
  conversation_action: { args: { id: string; action: string; payload?: unknown | null }; answer: unknown };
  term_claude_compact_marker: { args: { id: string }; answer: Answer<"term_claude_compact_marker"> };
  term_claude_queue: { args: { id: string; sessionId?: string | null }; answer: unknown };
  term_handoff_context: { args: { id: string; target?: string | null }; answer: unknown };
  term_transcript: { args: { id: string; sessionId?: string | null; cursor?: number | null; before?: number | null }; answer: Answer<"term_transcript"> };
  // Agent CLI setup, accounts and background daemon
  account_failover_log: { args: { line: string }; answer: unknown };
  check_cli_auth: { args: NoArgs; answer: Answer<"check_cli_auth"> };
  cli_update_all: { args: NoArgs; answer: Answer<"cli_update_all"> };
  create_account_dir: { args: { name: string }; answer: Answer<"create_account_dir"> };
  get_daemon_status: { args: NoArgs; answer: Answer<"get_daemon_status"> };
  install_cli: { args: { agent: string }; answer: unknown };
  invalidate_account_cache: { args: NoArgs; answer: unknown };
  list_account_dirs: { args: NoArgs; answer: Answer<"list_account_dirs"> };
  login_cli: { args: { agent: string }; answer: unknown };
  remove_account_dir: { args: { configDir: string }; answer: Answer<"remove_account_dir"> };
  restart_daemon: { args: NoArgs; answer: Answer<"restart_daemon"> };
  run_daemon_gate: { args: NoArgs; answer: unknown };
  set_account_alias: { args: { configDir: string; alias: string }; answer: unknown };
  setup_ensure_projects_dir: { args: NoArgs; answer: Answer<"setup_ensure_projects_dir"> };
  setup_install_prereq: { args: { tool: string }; answer: unknown };
  setup_login_cancel: { args: { agent: string }; answer: unknown };
  setup_probe: { args: NoArgs; answer: Answer<"setup_probe"> };
  setup_progress_load: { args: NoArgs; answer: Answer<"setup_progress_load"> };
  setup_progress_save: { args: { body: string }; answer: unknown };
  write_daemon_token: { args: { token: string }; answer: unknown };
  // Local MCP hub, control channel and agent coordination
  automation_status: { args: NoArgs; answer: unknown };
  control_respond: { args: { id: string; response: unknown }; answer: unknown };
  control_take: { args: NoArgs; answer: Answer<"control_take"> };
  vav_ask: { args: { prompt: string }; answer: unknown };
  mcp_hub_apply: { args: NoArgs; answer: unknown };
  mcp_hub_browser: { args: { path: string; on: boolean }; answer: unknown };
  mcp_hub_plan: { args: NoArgs; answer: unknown };
  mcp_hub_ready: { args: NoArgs; answer: Answer<"mcp_hub_ready"> };
  mcp_hub_reconnect_log: { args: { sent: number; queued: number }; answer: unknown };
  mcp_hub_rollback: { args: NoArgs; answer: unknown };
  mcp_hub_status: { args: NoArgs; answer: unknown };
  mcp_install: { args: { provider?: string | null }; answer: unknown };
  mcp_status: { args: NoArgs; answer: unknown };
  term_archive_native: { args: { tab: string }; answer: unknown };
  // Phone remote and screen sharing
  open_screen_settings: { args: NoArgs; answer: unknown };
  phone_push: { args: { panelId: string; title: string; kind: string }; answer: unknown };
  phone_push_register: { args: { deviceId: string; token: string; platform: string; deviceName: string; preferences: unknown }; answer: unknown };
  phone_push_unregister: { args: { deviceId: string }; answer: unknown };
  remote_devices: { args: NoArgs; answer: Answer<"remote_devices"> };
  remote_identity: { args: NoArgs; answer: Answer<"remote_identity"> };
  remote_pair_begin: { args: NoArgs; answer: Answer<"remote_pair_begin"> };
  remote_revoke: { args: { deviceId: string }; answer: unknown };
  remote_seal: { args: { deviceId: string; payload: unknown }; answer: Answer<"remote_seal"> };
  remote_set_autopair: { args: { enabled: boolean }; answer: unknown };
  remote_settings: { args: NoArgs; answer: Answer<"remote_settings"> };
  remote_unseal: { args: { data: string }; answer: Answer<"remote_unseal"> };
  screen_ack: { args: { deviceId: string; seq: number }; answer: unknown };
  screen_displays: { args: { deviceId: string }; answer: unknown };
  screen_input: { args: { deviceId: string; input: unknown }; answer: unknown };
  screen_kill: { args: NoArgs; answer: unknown };
  screen_set_enabled: { args: { enabled: boolean }; answer: unknown };
  screen_start: { args: { deviceId: string; displayId?: number | null; quality?: string | null; onFrame: unknown }; answer: unknown };
  screen_status: { args: NoArgs; answer: unknown };
  screen_stop: { args: { deviceId: string }; answer: unknown };
  // Service monitor and system load
  game_mode_level: { args: { level: string; pct: number }; answer: unknown };
  game_mode_set: { args: { on: boolean }; answer: unknown };
  game_mode_status: { args: NoArgs; answer: unknown };
  monitor_config_apply: { args: { config: unknown }; answer: unknown };
  monitor_defaults: { args: NoArgs; answer: unknown };
  monitor_snapshot: { args: { force?: boolean | null }; answer: unknown };
  sys_memory: { args: NoArgs; answer: unknown };
  sys_memory_action: { args: { action: string }; answer: unknown };
  // API keys, spend and credits
  api_cost_key_set_status: { args: { provider: string; keyId: string; active: boolean; confirmed: boolean }; answer: Answer<"api_cost_key_set_status"> };
  api_cost_settings_get: { args: NoArgs; answer: Answer<"api_cost_settings_get"> };
  api_cost_settings_set: { args: { settings: unknown }; answer: Answer<"api_cost_settings_set"> };
  api_cost_snapshot: { args: { force?: boolean | null }; answer: Answer<"api_cost_snapshot"> };
  api_credit_set_enabled: { args: { worker: string; enabled: boolean }; answer: Answer<"api_credit_set_enabled"> };
  api_credit_workers: { args: NoArgs; answer: Answer<"api_credit_workers"> };
  api_keys_snapshot: { args: { force?: boolean | null }; answer: Answer<"api_keys_snapshot"> };
  // Dots companions
  dot_profiles: { args: { ids: string[] }; answer: Answer<"dot_profiles"> };
  dot_speak: { args: { panelId: string; text: string }; answer: Answer<"dot_speak"> };
  dot_voice_list: { args: NoArgs; answer: Answer<"dot_voice_list"> };
  dot_voice_set: { args: { panelId: string; voiceId?: string | null }; answer: Answer<"dot_voice_set"> };
  // Host plugins
  "plugin:updater|check": { args: NoArgs; answer: unknown };
  "plugin:updater|download": { args: Record<string, unknown>; answer: unknown };
  "plugin:updater|install": { args: Record<string, unknown>; answer: unknown };
  "plugin:updater|download_and_install": { args: Record<string, unknown>; answer: unknown };
  // Test builds only: the product host answers "unknown command"
  zk_test_echo: { args: { value: number }; answer: unknown };
  zk_test_hot_manifests: { args: NoArgs; answer: unknown };
  zk_test_service_origin: { args: NoArgs; answer: unknown };
}

export type CommandName = keyof Commands;

// Every command with a shape takes its answer type from that shape, nothing else.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const answersFromShapes: { [C in AnsweredCommand]: Same<Commands[C]["answer"], Answer<C>> } = {} as {
  [C in AnsweredCommand]: true;
};
void answersFromShapes;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandAnswer<C extends CommandName> = Commands[C]["answer"];

/** Commands whose argument object may be left out (all members optional). */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
type Optional<C extends CommandName> = {} extends CommandArgs<C> ? true : false;

/** Asks for a result without the hidden-accounts filter (see `invokeDesktopStrict`). */
export interface AllAccountsMarker {
  __zebAllAccounts?: boolean | number;
}

/** The argument list of a call to `C`: the object is optional when every member is. */
export type CommandArgList<C extends CommandName> = Optional<C> extends true
  ? [args?: CommandArgs<C> & AllAccountsMarker]
  : [args: CommandArgs<C> & AllAccountsMarker];

/** A command caller handed to code that must not reach the host itself (tests pass a fake). */
export type CommandInvoker = <C extends CommandName>(command: C, ...args: CommandArgList<C>) => Promise<CommandAnswer<C> | null>;

/** Every host event the page listens for, with its payload. */
export interface Events {
  "term-output": OutputEvent;
  "term-exit": { id: string; code: number | null };
  "screen-status": unknown;
  "oauth-code": string;
  "oauth-error": string;
  "oauth-cancelled": unknown;
  "quit-request": unknown;
  "control-ping": unknown;
  "daemon-crashed": unknown;
  "daemon-auth-failed": unknown;
  "daemon-recovered": unknown;
  "cli-auth-status": unknown;
  "menu-new-terminal": unknown;
  "menu-settings": unknown;
  "menu-rename-tab": unknown;
  "menu-compact-all": unknown;
  "menu-open-sessions": unknown;
  "menu-help": unknown;
  "menu-font-bigger": unknown;
  "menu-font-smaller": unknown;
  "menu-font-reset": unknown;
  "menu-check-update": unknown;
  "game-mode-changed": unknown;
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];
