#include "setup/setup_commands.h"

#include <functional>

#include "framework/command.h"
#include "framework/origin_guard.h"
#include "framework/panic.h"
#include "setup/cli_install.h"
#include "setup/prereq.h"
#include "setup/runner.h"

namespace setup {
namespace {

// The blocking pool's task: a failure inside it is reported, not lost.
fw::Result<fw::Json> guarded(const std::function<fw::Status()>& work) {
  fw::Status st;
  if (auto panic = fw::catch_panic([&] { st = work(); })) return fw::err("작업 실행 실패: " + *panic);
  if (!st) return fw::err(st.error());
  return fw::Json(nullptr);
}

fw::Result<fw::Json> install_cli_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  std::string agent = c.str("agent");
  return guarded([&] { return install_cli(agent); });
}

fw::Result<fw::Json> login_cli_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  std::string agent = c.str("agent");
  return guarded([&] { return login_cli(agent); });
}

fw::Result<fw::Json> login_cancel_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  cancel_login(c.str("agent"));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> probe_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  fw::Result<fw::Json> out = fw::err("");
  if (auto panic = fw::catch_panic([&] { out = probe(); })) return fw::err("작업 실행 실패: " + *panic);
  return out;
}

fw::Result<fw::Json> install_prereq_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  std::string tool = c.str("tool");
  if (tool == "node") return guarded(install_node);
  if (tool == "git") return guarded(install_git);
  return fw::err(err("E_FAILED", "알 수 없는 도구"));
}

fw::Result<fw::Json> ensure_projects_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  fw::Result<std::string> out = fw::err("");
  if (auto panic = fw::catch_panic([&] { out = ensure_projects_dir(); })) return fw::err("작업 실행 실패: " + *panic);
  if (!out) return fw::err(out.error());
  return fw::Json(*out);
}

fw::Result<fw::Json> progress_save_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  ZK_TRY(progress_save(c.str("body")));
  return fw::Json(nullptr);
}

fw::Result<fw::Json> progress_load_cmd(run::Call& c) {
  ZK_TRY(terminal::assert_local(*c.webview));
  auto text = progress_load();
  if (!text) return fw::Json(nullptr);
  return fw::Json(*text);
}

}  // namespace

void register_commands() {
  run::register_body("setup_probe", probe_cmd);
  run::register_body("setup_install_prereq", install_prereq_cmd);
  run::register_body("setup_ensure_projects_dir", ensure_projects_cmd);
  run::register_body("setup_progress_save", progress_save_cmd);
  run::register_body("setup_progress_load", progress_load_cmd);
  run::register_body("install_cli", install_cli_cmd);
  run::register_body("login_cli", login_cli_cmd);
  run::register_body("setup_login_cancel", login_cancel_cmd);
}

}  // namespace setup
