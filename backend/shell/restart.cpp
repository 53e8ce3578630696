#include "shell/restart.h"

#include "framework/desktop.h"
#include "framework/log.h"
#include "shell/dispatch.h"
#include "framework/origin_guard.h"

namespace restart {

void request(fw::App& app) {
  auto p = app.shared_state<fw::desktop::Process>();
  if (!p || !p->restart) {
    zlog::warn(kTarget, "restart is not available in this host");
    return;
  }
  p->restart();
}

void register_commands() {
  run::register_body("restart_app", [](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(terminal::assert_local(*c.webview));
    request(c.app);
    return fw::Json();
  });
}

}  // namespace restart
