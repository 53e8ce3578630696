#include "setup/setup_commands.h"

#include <functional>

#include "framework/command.h"
#include "framework/origin_guard.h"
#include "framework/panic.h"
#include "setup/cli_install.h"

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

}  // namespace

void register_commands() {
  run::register_body("install_cli", install_cli_cmd);
  run::register_body("login_cli", login_cli_cmd);
  run::register_body("setup_login_cancel", login_cancel_cmd);
}

}  // namespace setup
