// The daemon's commands: its status, a manual restart and its token.
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "framework/command.h"
#include "framework/fs.h"
#include "setup/daemon_gate.h"
#include "setup/daemon_supervisor.h"

namespace daemon_sv {
namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

fw::Result<fw::Json> get_daemon_status(run::Call& c) {
  return to_json(c.state<DaemonState>().snapshot());
}

fw::Result<fw::Json> restart_daemon_cmd(run::Call& c) {
  return to_json(restart_daemon(c.app));
}

fw::Result<fw::Json> write_daemon_token_cmd(run::Call& c) {
  ZK_TRY(write_daemon_token(c.str("token")));
  // A daemon that waited for a token (or was refused with the old one)
  // may start now; a running one is left to the caller's restart.
  request_gate(c.app, GateCause::TokenWritten);
  return fw::Json();
}

// The page ended its onboarding (finished, closed, or found everything
// ready): the gate looks again now and answers the daemon's status after.
fw::Result<fw::Json> run_daemon_gate_cmd(run::Call& c) {
  run_gate(c.app, GateCause::Requested);
  return to_json(c.state<DaemonState>().snapshot());
}

}  // namespace

fw::Status write_daemon_token(std::string_view token) {
  token = trim(token);
  if (token.empty()) return fw::err(fw::ErrorKind::InvalidArgument, "empty token");
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fw::err("HOME not set");
  const std::filesystem::path dir = std::filesystem::path(home) / ".aikorvane";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fw::err(fw::ErrorKind::Io, "mkdir failed: " + ec.message());
  // The folder holds a secret: nobody else may list or replace its files.
  if (::chmod(dir.c_str(), 0700) != 0)
    return fw::err(fw::ErrorKind::Io, "mkdir failed: " + std::error_code(errno, std::generic_category()).message());
  if (auto w = fw::atomic_write(dir / "token", token, 0600); !w)
    return fw::err(fw::ErrorKind::Io, "write failed: " + w.error());
  return {};
}

void register_commands() {
  using namespace run::rows;
  run::define({"get_daemon_status", Sync, {}}, get_daemon_status);
  run::define({"restart_daemon", Task, {}}, restart_daemon_cmd);
  run::define({"write_daemon_token", Task, {req("token", T::String)}}, write_daemon_token_cmd);
  run::define({"run_daemon_gate", Task, {}}, run_daemon_gate_cmd);
  auth::register_commands();
#ifdef ZK_TEST_BUILD
  // Runs the start-up gate now and answers once it is done (the harness has
  // no set-up hook).
  run::register_test_command({"test_daemon_gate", run::RunMode::Blocking, {}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               run_gate(c.app);
                               return fw::Json();
                             });
  // Starts the watch of the sign-in files, as the set-up hook does.
  run::register_test_command({"test_signin_watch", run::RunMode::Sync, {}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               start_signin_watch(c.app);
                               return fw::Json();
                             });
#endif
}

}  // namespace daemon_sv
