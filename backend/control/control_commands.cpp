#include "control/control_commands.h"

#include "control/control_state.h"
#include "framework/command.h"
#include "framework/origin_guard.h"

namespace control {

void register_commands() {
  run::register_body("control_take", [](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(terminal::assert_local(*c.webview));
    return c.state<ControlState>().take();
  });
  run::register_body("control_respond", [](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(terminal::assert_local(*c.webview));
    ZK_TRY(c.state<ControlState>().respond(c.str("id"), c.arg("response")));
    return fw::Json();
  });
}

}  // namespace control
