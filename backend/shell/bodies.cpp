// Every subsystem's commands, declared once at start-up: each subsystem's
// register function declares its rows beside their bodies (run::define). Add
// one line per subsystem.
#include <mutex>

#include "agents/agent_activity.h"
#include "apikeys/commands.h"
#include "agents/claude_sessions.h"
#include "agents/commands.h"
#include "control/automation.h"
#include "control/control_commands.h"
#include "control/mcp_commands.h"
#include "control/mcp_hub.h"
#include "control/vav.h"
#include "dots/dot_profiles.h"
#include "monitor/game_mode.h"
#include "monitor/monitor_loop.h"
#include "monitor/sysmem.h"
#include "dots/dot_voice.h"
#include "remote/commands.h"
#include "setup/accounts.h"
#include "setup/cli_update.h"
#include "setup/daemon_supervisor.h"
#include "setup/setup_commands.h"
#include "shell/badge.h"
#include "framework/command.h"
#include "shell/run.h"
#include "shell/hot_update.h"
#include "shell/keep_awake.h"
#include "shell/layout_store.h"
#include "shell/quit_guard.h"
#include "shell/restart.h"
#include "shell/window_cmds.h"
#include "terminal/claude_profiles.h"
#include "terminal/drops.h"
#include "terminal/saved_sessions.h"
#include "terminal/file_commands.h"
#include "terminal/term_commands.h"
#include "terminal/term_foreground.h"

namespace run {

#ifdef ZK_TEST_BUILD
namespace {

// The names under which the test table reports argument types. The switch has no default, which
// lets a compiler warn when an ArgType is added without a name; the return after it covers values
// outside the enumeration.
std::string_view type_name(ArgType t) {
  switch (t) {
    case ArgType::Any: return "any";
    case ArgType::String: return "string";
    case ArgType::Bool: return "bool";
    case ArgType::U8: return "u8";
    case ArgType::U16: return "u16";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::I32: return "i32";
    case ArgType::I64: return "i64";
    case ArgType::F64: return "f64";
    case ArgType::Object: return "object";
    case ArgType::StringList: return "string list";
    case ArgType::Channel: return "channel";
    case ArgType::Custom: return "custom";
  }
  return "any";
}

// Test builds only: every declared command with the argument keys its body
// can read (the edge hands a body nothing else), so the page's command list
// can be held against the rows themselves.
void register_table_command() {
  // Registered through register_test_command because this name has no row in the product table.
  register_test_command({"zk_test_command_table", RunMode::Sync, {}}, [](Call&) -> fw::Result<fw::Json> {
    // Starts as an explicit array, so an empty table would come out as [] and not as null; the
    // same holds for the arguments of a command that takes none.
    fw::Json out = fw::Json::array();
    for (const auto& row : command_table()) {
      fw::Json args = fw::Json::array();
      // Arguments keep the order of the row. The badge command, for example, gives one entry with
      // key "count", type "u32" and optional false.
      for (const auto& a : row.args)
        args.push_back({{"key", a.key}, {"type", type_name(a.type)}, {"optional", a.optional}});
      out.push_back({{"name", row.name}, {"args", std::move(args)}});
    }
    return out;
  });
}

}  // namespace
#endif

// May be called more than once: the first call runs the list and the others do nothing, while a
// call arriving during the first waits for it to finish. Should a registration throw, the flag
// stays unset and a later call starts again from the top of the list.
void register_all_bodies() {
  static std::once_flag once;
  std::call_once(once, [] {
    define_unbuilt_commands();
    layout_store::register_commands();
    quit_guard::register_commands();
    keep_awake::register_commands();
    badge::register_commands();
    restart::register_commands();
    remote::register_commands();
    install_push_sources();
    api_cost::register_commands();
    terminal::register_commands();
    terminal::register_foreground_command();
    file_commands::register_commands();
    terminal::register_saved_session_commands();
    terminal::register_profile_commands();
    drops::register_commands();
    window::register_commands();
    agents::register_commands();
    agent_activity::register_commands();
    claude_sessions::register_commands();
    hot_update::register_commands();
    cli_update::register_commands();
    setup::register_commands();
    daemon_sv::register_commands();
    // The one call here that takes an argument: terminal::account_services() is evaluated at this
    // point, after the terminal's own registrations above.
    accounts::register_commands(terminal::account_services());
    automation::register_commands();
    vav::register_commands();
    control::register_commands();
    control::register_mcp_commands();
    mcp_hub::register_commands();
    dot_voice::register_commands();
    dot_profile::dot_profiles::register_commands();
    sysmem::register_commands();
    game_mode::register_commands();
    monitor::register_commands();
#ifdef ZK_TEST_BUILD
    // Its place at the end is not essential: the body reads command_table() when the command is
    // called, not while it is being registered.
    register_table_command();
#endif
  });
}

}  // namespace run
