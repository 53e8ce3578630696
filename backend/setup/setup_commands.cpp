/*
 * Binds the setup command names to handlers that read their arguments from the call, run the
 * matching setup function and turn its outcome into JSON or an error text. The install, sign-in,
 * probe and projects-folder handlers also turn a panic into an error. A successful CLI
 * installation or sign-in goes through and_gate, which asks for the daemon gate before the answer
 * is returned.
 */
#include "setup/setup_commands.h"

#include <functional>

#include "framework/command.h"
#include "framework/panic.h"
#include "setup/cli_install.h"
#include "setup/daemon_gate.h"
#include "setup/prereq.h"
#include "setup/runner.h"

namespace setup {
namespace {

// The blocking pool's task: a failure inside it is reported, not lost.
fw::Result<fw::Json> guarded(const std::function<fw::Status()>& work) {
  fw::Status st;
  // Tested before st, because a panic leaves st without the result of the work.
  if (auto panic = fw::catch_panic([&] { st = work(); })) return fw::err("작업 실행 실패: " + *panic);
  if (!st) return fw::err(st.error());
  return fw::Json(nullptr);
}

// A CLI that was installed or signed in may be what the daemon's gate
// waited for.
fw::Result<fw::Json> and_gate(run::Call& c, fw::Result<fw::Json> done, daemon_sv::GateCause cause) {
  // A failed installation or sign-in leaves the gate alone; the answer itself passes through
  // unchanged either way.
  if (done) daemon_sv::request_gate(c.app, cause);
  return done;
}

fw::Result<fw::Json> install_cli_cmd(run::Call& c) {
  std::string agent = c.str("agent");
  return and_gate(c, guarded([&] { return install_cli(agent); }), daemon_sv::GateCause::CliInstalled);
}

fw::Result<fw::Json> login_cli_cmd(run::Call& c) {
  std::string agent = c.str("agent");
  return and_gate(c, guarded([&] { return login_cli(agent); }), daemon_sv::GateCause::CliSignedIn);
}

fw::Result<fw::Json> login_cancel_cmd(run::Call& c) {
  // The caller gets null whether or not a sign-in was running.
  cancel_login(c.str("agent"));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> probe_cmd(run::Call& c) {
  // A placeholder that is never returned: the lambda replaces it, or the panic branch returns
  // first.
  fw::Result<fw::Json> out = fw::err("");
  if (auto panic = fw::catch_panic([&] { out = probe(); })) return fw::err("작업 실행 실패: " + *panic);
  return out;
}

fw::Result<fw::Json> install_prereq_cmd(run::Call& c) {
  std::string tool = c.str("tool");
  if (tool == "node") return guarded(install_node);
  if (tool == "git") return guarded(install_git);
  // Names are matched exactly, so "Node" or an empty text ends here too.
  return fw::err(err("E_FAILED", "알 수 없는 도구"));
}

fw::Result<fw::Json> ensure_projects_cmd(run::Call& c) {
  fw::Result<std::string> out = fw::err("");
  if (auto panic = fw::catch_panic([&] { out = ensure_projects_dir(); })) return fw::err("작업 실행 실패: " + *panic);
  if (!out) return fw::err(out.error());
  return fw::Json(*out);
}

fw::Result<fw::Json> progress_save_cmd(run::Call& c) {
  ZK_TRY(progress_save(c.str("body")));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> progress_load_cmd(run::Call& c) {
  auto text = progress_load();
  // No saved progress is an ordinary null answer, not an error.
  if (!text) return fw::Json(nullptr);
  return fw::Json(*text);
}

}  // namespace

void register_commands() {
  using namespace run::rows;
  // Each req name is the key its handler reads with c.str, so the two have to change together.
  run::define({"setup_probe", Blocking, {}}, probe_cmd);
  run::define({"setup_install_prereq", Blocking, {req("tool", T::String)}}, install_prereq_cmd);
  run::define({"setup_ensure_projects_dir", Blocking, {}}, ensure_projects_cmd);
  run::define({"setup_progress_save", Sync, {req("body", T::String)}}, progress_save_cmd);
  run::define({"setup_progress_load", Sync, {}}, progress_load_cmd);
  run::define({"install_cli", Blocking, {req("agent", T::String)}}, install_cli_cmd);
  run::define({"login_cli", Blocking, {req("agent", T::String)}}, login_cli_cmd);
  run::define({"setup_login_cancel", Sync, {req("agent", T::String)}}, login_cancel_cmd);
}

}  // namespace setup
