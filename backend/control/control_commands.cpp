/*
 * Registers the two commands that pass the page's calls on to the shared ControlState.
 */
#include "control/control_commands.h"

#include "control/control_state.h"
#include "framework/command.h"

namespace control {

void register_commands() {
  using namespace run::rows;
  run::define({"control_take", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return c.state<ControlState>().take();
  });
  run::define({"control_respond", Sync, {req("id", T::String), req("response")}}, [](run::Call& c) -> fw::Result<fw::Json> {
    // A failed respond() ends the command with its error; success answers null.
    ZK_TRY(c.state<ControlState>().respond(c.str("id"), c.arg("response")));
    return fw::Json();
  });
}

}  // namespace control
