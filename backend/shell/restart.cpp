/*
 * Passes a restart, asked for in C++ or through restart_app, to the host's Process service;
 * restart_app answers null even when that service is absent.
 */
#include "shell/restart.h"

#include "framework/desktop.h"
#include "framework/log.h"
#include "framework/command.h"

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
  using namespace run::rows;
  run::define({"restart_app", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    request(c.app);
    return fw::Json();
  });
}

}  // namespace restart
