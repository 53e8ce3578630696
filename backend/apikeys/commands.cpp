#include "apikeys/commands.h"

#include "apikeys/api_states.h"
#include "apikeys/credit.h"
#include "apikeys/spend_view.h"
#include "framework/command.h"
#include "framework/origin_guard.h"

namespace api_cost {

void register_commands() {
  run::register_body("api_cost_settings_get", [](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(terminal::assert_local(*c.webview));
    auto settings = settings_get(c.state<ApiCostState>());
    if (!settings) return fw::err(settings.error().code());
    return settings_json(*settings);
  });
  run::register_body("api_cost_settings_set", [](run::Call& c) -> fw::Result<fw::Json> {
    // The argument was checked against its shape when it was read.
    auto input = read_settings_input(c.arg("settings"));
    if (!input) return input.failure();
    ZK_TRY(terminal::assert_local(*c.webview));
    auto view = settings_set(c.state<ApiCostState>(), *input);
    if (!view) return view.failure();
    return view_json(*view);
  });
  run::register_body("api_credit_workers", [](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(terminal::assert_local(*c.webview));
    return api_credit::api_credit_workers();
  });
  run::register_body("api_credit_set_enabled", [](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(terminal::assert_local(*c.webview));
    return api_credit::api_credit_set_enabled(c.str("worker"), c.boolean("enabled"));
  });
}

}  // namespace api_cost
