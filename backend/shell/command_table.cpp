// The product's fixed command table: name, how it runs, and its payload keys
// in the order the body reads them.
#include "apikeys/spend_files.h"
#include "remote/phone_push.h"
#include "shell/dispatch.h"

namespace run {
namespace {

using T = ArgType;
// The three one-letter modes keep each row of the table on one line. A mode is also stated where
// the body is defined: set_dock_badge is Sync both here and in the badge's run::define, so a
// change of mode belongs in both places.
constexpr RunMode S = RunMode::Sync;
constexpr RunMode K = RunMode::Task;
constexpr RunMode B = RunMode::Blocking;

// A required key without a check of its own. Leaving out the type gives Any, which the table uses
// for keys such as "response", "input" and "config", whose shape is not described by the row.
ArgSpec req(const char* key, ArgType t = T::Any) { return ArgSpec{key, t, false, nullptr}; }
// Differs from req only in the optional flag. A body reading such a key has to allow for its
// absence, as with "force" on the snapshot commands.
ArgSpec opt(const char* key, ArgType t = T::Any) { return ArgSpec{key, t, true, nullptr}; }

// The phone's notification preferences: exactly four booleans.
ArgSpec preferences() {
  // Custom marks an argument whose form no built-in type describes; the check set below supplies
  // the rule. The key name is fixed, so the row for phone_push_register simply calls this function
  // in place of req.
  ArgSpec a{"preferences", T::Custom, false, nullptr};
  // A check answers with nullopt when the value is acceptable and with the error text when it is
  // not, so a returned string means refusal.
  a.check = [](const fw::Json& v) -> std::optional<std::string> {
    // The parser is used here purely as a test and its result is dropped. Going through
    // preferences_from_json keeps the accepted form defined in one place, so a new preference is
    // added there and not in this table.
    auto p = phone_push::preferences_from_json(v);
    if (!p) return p.error();
    return std::nullopt;
  };
  return a;
}

// The spend settings: exactly the members services and mapping.
ArgSpec spend_settings() {
  // Built like preferences(): a required Custom argument with its own check, used by
  // api_cost_settings_set. Both functions return a fresh ArgSpec, so the rows share no state.
  ArgSpec a{"settings", T::Custom, false, nullptr};
  a.check = [](const fw::Json& v) -> std::optional<std::string> {
    // As above, only success or failure matters here. The parser's own message is passed on
    // unchanged, so its wording is what a refused call reports.
    auto in = api_cost::read_settings_input(v);
    if (!in) return in.error();
    return std::nullopt;
  };
  return a;
}

// Each row gives the command's name, its mode and its keys. A body is handed only the keys named
// in its row, so one that starts reading a new key needs that key added here as well. The list is
// returned as written: nothing in this function looks for a repeated name or sorts the rows.
std::vector<CommandSpec> build_table() {
  // An empty key list means the command takes no arguments. Optional keys need not come last:
  // term_open has id, then the optional cwd, then the required cols and rows, then the optional
  // restore and claudeConfigDir. Number types state the width a body expects, such as U16 for a
  // terminal's columns and U64 for offsets and sequence numbers.
  return {
      // Application shell
      {"hot_activate", K, {req("version", T::String)}},
      {"hot_install", B, {req("url", T::String)}},
      {"hot_restart_daemon", K, {}},
      {"hot_status", S, {}},
      {"keep_awake_set", S, {req("on", T::Bool)}},
      {"layout_load", S, {}},
      {"layout_save", S, {req("body", T::String)}},
      {"open_external", S, {req("url", T::String)}},
      {"open_webview_window", S, {req("url", T::String), req("label", T::String), req("title", T::String)}},
      {"quit_ack", S, {}},
      {"quit_app", S, {}},
      {"restart_app", S, {}},
      {"set_dock_badge", S, {req("count", T::U32)}},
      {"start_oauth", S, {req("authUrl", T::String)}},
      // Terminal workspace
      {"check_usage", K, {}},
      {"create_skill", K, {req("payload", T::String)}},
      {"file_preview_chunk", B, {req("path", T::String), req("offset", T::U64), req("length", T::U64)}},
      {"file_preview_media_url", B, {req("url", T::String)}},
      {"file_preview_open", B, {req("path", T::String)}},
      {"file_preview_stat", B, {req("path", T::String), opt("cwd", T::String)}},
      {"file_preview_text", B, {req("path", T::String)}},
      {"file_remote_text", B, {req("path", T::String), opt("cwd", T::String), opt("offset", T::U64), opt("length", T::U64)}},
      {"git_delete_remote_branches", B, {req("path", T::String), req("branches", T::StringList)}},
      {"git_remote_branches", B, {req("path", T::String)}},
      {"git_status", K, {req("path", T::String)}},
      {"git_update", B, {req("path", T::String)}},
      {"list_local_skills", K, {}},
      {"list_mcp", K, {}},
      {"pick_directory", B, {}},
      {"term_ack", S, {req("id", T::String), req("seq", T::U64)}},
      {"term_claude_profiles", B, {}},
      {"term_close", S, {req("id", T::String)}},
      {"term_foreground", B, {req("id", T::String)}},
      {"term_open", S, {req("id", T::String), opt("cwd", T::String), req("cols", T::U16), req("rows", T::U16), opt("restore", T::Bool), opt("claudeConfigDir", T::String)}},
      {"term_open_link", S, {req("url", T::String)}},
      {"term_resize", S, {req("id", T::String), req("cols", T::U16), req("rows", T::U16)}},
      {"term_save_drop", B, {req("name", T::String), req("data", T::String)}},
      {"term_snapshot", S, {req("id", T::String)}},
      {"term_take_pending_resume", S, {}},
      {"term_write", S, {req("id", T::String), req("data", T::String)}},
      // Agent sessions and transcripts
      {"agent_activity", B, {}},
      {"agy_models", B, {}},
      {"claude_bg_start", K, {req("cwd", T::String)}},
      {"claude_installed_version", K, {}},
      {"claude_latest_version", K, {}},
      {"claude_respawn_all", K, {}},
      {"claude_session_action", K, {req("id", T::String), req("action", T::String)}},
      {"claude_sessions", K, {}},
      {"claude_version", K, {}},
      {"conversation_action", B, {req("id", T::String), req("action", T::String), opt("payload")}},
      {"term_claude_compact_marker", B, {req("id", T::String)}},
      {"term_claude_queue", B, {req("id", T::String), opt("sessionId", T::String)}},
      {"term_handoff_context", B, {req("id", T::String), opt("target", T::String)}},
      {"term_transcript", B, {req("id", T::String), opt("sessionId", T::String), opt("cursor", T::U64), opt("before", T::U64)}},
      // Agent CLI setup, accounts and background daemon
      {"account_failover_log", S, {req("line", T::String)}},
      {"check_cli_auth", K, {}},
      {"cli_update_all", B, {}},
      {"create_account_dir", S, {req("name", T::String)}},
      {"get_daemon_status", S, {}},
      {"install_cli", B, {req("agent", T::String)}},
      {"invalidate_account_cache", S, {}},
      {"list_account_dirs", B, {}},
      {"login_cli", B, {req("agent", T::String)}},
      {"remove_account_dir", B, {req("configDir", T::String)}},
      {"restart_daemon", K, {}},
      {"set_account_alias", S, {req("configDir", T::String), req("alias", T::String)}},
      {"setup_ensure_projects_dir", B, {}},
      {"setup_install_prereq", B, {req("tool", T::String)}},
      {"setup_login_cancel", S, {req("agent", T::String)}},
      {"setup_probe", B, {}},
      {"setup_progress_load", S, {}},
      {"setup_progress_save", S, {req("body", T::String)}},
      {"write_daemon_token", K, {req("token", T::String)}},
      // Local MCP hub, control channel and agent coordination
      {"automation_status", B, {}},
      {"control_respond", S, {req("id", T::String), req("response")}},
      {"control_take", S, {}},
      {"vav_ask", K, {req("prompt", T::String)}},
      {"mcp_hub_apply", B, {}},
      {"mcp_hub_browser", B, {req("path", T::String), req("on", T::Bool)}},
      {"mcp_hub_plan", B, {}},
      {"mcp_hub_ready", B, {}},
      {"mcp_hub_reconnect_log", K, {req("sent", T::U64), req("queued", T::U64)}},
      {"mcp_hub_rollback", B, {}},
      {"mcp_hub_status", B, {}},
      {"mcp_install", B, {opt("provider", T::String)}},
      {"mcp_status", B, {}},
      {"term_archive_native", B, {req("tab", T::String)}},
      // Phone remote and screen sharing
      {"open_screen_settings", S, {}},
      {"phone_push", B, {req("panelId", T::String), req("title", T::String), req("kind", T::String)}},
      {"phone_push_register", S, {req("deviceId", T::String), req("token", T::String), req("platform", T::String), req("deviceName", T::String), preferences()}},
      {"phone_push_unregister", S, {req("deviceId", T::String)}},
      {"remote_devices", S, {}},
      {"remote_identity", S, {}},
      {"remote_pair_begin", S, {}},
      {"remote_revoke", S, {req("deviceId", T::String)}},
      {"remote_seal", S, {req("deviceId", T::String), req("payload")}},
      {"remote_set_autopair", S, {req("enabled", T::Bool)}},
      {"remote_settings", S, {}},
      {"remote_unseal", S, {req("data", T::String)}},
      {"screen_ack", S, {req("deviceId", T::String), req("seq", T::U64)}},
      {"screen_displays", S, {req("deviceId", T::String)}},
      {"screen_input", B, {req("deviceId", T::String), req("input")}},
      {"screen_kill", S, {}},
      {"screen_set_enabled", S, {req("enabled", T::Bool)}},
      {"screen_start", S, {req("deviceId", T::String), opt("displayId", T::U32), opt("quality", T::String), req("onFrame", T::Channel)}},
      {"screen_status", S, {}},
      {"screen_stop", S, {req("deviceId", T::String)}},
      // Service monitor and system load
      {"game_mode_level", B, {req("level", T::String), req("pct", T::U8)}},
      {"game_mode_set", B, {req("on", T::Bool)}},
      {"game_mode_status", S, {}},
      {"monitor_config_apply", S, {req("config")}},
      {"monitor_defaults", S, {}},
      {"monitor_snapshot", B, {opt("force", T::Bool)}},
      {"sys_memory", B, {}},
      {"sys_memory_action", B, {req("action", T::String)}},
      // API keys, spend and credits
      {"api_cost_key_set_status", K, {req("provider", T::String), req("keyId", T::String), req("active", T::Bool), req("confirmed", T::Bool)}},
      {"api_cost_settings_get", S, {}},
      {"api_cost_settings_set", S, {spend_settings()}},
      {"api_cost_snapshot", K, {opt("force", T::Bool)}},
      {"api_credit_set_enabled", S, {req("worker", T::String), req("enabled", T::Bool)}},
      {"api_credit_workers", S, {}},
      {"api_keys_snapshot", B, {opt("force", T::Bool)}},
      // Dots companions
      {"dot_profiles", B, {req("ids", T::StringList)}},
      {"dot_speak", B, {req("panelId", T::String), req("text", T::String)}},
      {"dot_voice_list", B, {}},
      {"dot_voice_set", B, {req("panelId", T::String), opt("voiceId", T::String)}},
  };
}

}  // namespace

// The only function here visible to other sources; the helpers above are in an unnamed namespace.
// The table is built anew on each call and returned by value, so a caller owns its copy, and one
// that needs the rows repeatedly should keep the result.
std::vector<CommandSpec> product_command_table() { return build_table(); }

}  // namespace run
