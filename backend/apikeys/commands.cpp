/*
 * Binds the command names the front end calls to the spend, key and credit functions. Each body
 * takes its arguments from the Call, runs one operation and answers with JSON or an error.
 * Functions that fail with an ApiErr have it turned into its code text here, while those that
 * already return a framework error have it passed on unchanged.
 */
#include "apikeys/commands.h"

#include "apikeys/api_cost.h"
#include "apikeys/api_states.h"
#include "apikeys/key_switch.h"
#include "apikeys/keys_view.h"
#include "apikeys/credit.h"
#include "apikeys/spend_files.h"
#include "apikeys/spend_view.h"
#include "framework/command.h"

namespace api_cost {
namespace {

// The spend settings: exactly the members services and mapping.
run::ArgSpec spend_settings() {
  run::ArgSpec a{"settings", run::ArgType::Custom, false, nullptr};
  // Runs the same reader as the command body but keeps only its error message, so the check and
  // the later parse cannot disagree about the accepted shape.
  a.check = [](const fw::Json& v) -> std::optional<std::string> {
    auto in = read_settings_input(v);
    if (!in) return in.error();
    return std::nullopt;
  };
  return a;
}

}  // namespace

void register_commands() {
  using namespace run::rows;
  run::define({"api_cost_settings_get", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto settings = settings_get(c.state<ApiCostState>());
    if (!settings) return fw::err(settings.error().code());
    return settings_json(*settings);
  });
  run::define({"api_cost_settings_set", Sync, {spend_settings()}}, [](run::Call& c) -> fw::Result<fw::Json> {
    // The argument was checked against its shape when it was read.
    auto input = read_settings_input(c.arg("settings"));
    if (!input) return input.failure();
    auto view = settings_set(c.state<ApiCostState>(), *input);
    if (!view) return view.failure();
    return view_json(*view);
  });
  // Runs as a Task because refresh_if_stale blocks on network requests. Leaving out force means
  // false, which selects the longer staleness limit.
  run::define({"api_cost_snapshot", Task, {opt("force", T::Bool)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto& state = c.state<ApiCostState>();
    // The refresh comes first so that the view is built from what it saved. Its outcome is kept
    // rather than returned at once, because after a failed fetch the stored figures are still
    // worth showing.
    auto outcome = refresh_if_stale(c.app, state, c.opt_bool("force").value_or(false));
    auto view = current_view(state);
    if (!view) return fw::err(view.error().code());
    // A failed fetch shows in the view; only unsaved files are this
    // command's failure.
    if (outcome && outcome->kind == ApiErr::Kind::Storage) return fw::err(outcome->code());
    return view_json(*view);
  });
  run::define({"api_cost_key_set_status", Task,
               {req("provider", T::String), req("keyId", T::String), req("active", T::Bool), req("confirmed", T::Bool)}},
              [](run::Call& c) -> fw::Result<fw::Json> {
                // The confirmed flag is handed on as given; this body does not judge it.
                auto view = key_set_status(c.state<ApiCostState>(), c.str("provider"), c.str("keyId"),
                                           c.boolean("active"), c.boolean("confirmed"));
                if (!view) return view.failure();
                return view_json(*view);
              });
  run::define({"api_credit_workers", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return api_credit::api_credit_workers();
  });
  run::define({"api_credit_set_enabled", Sync, {req("worker", T::String), req("enabled", T::Bool)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return api_credit::api_credit_set_enabled(c.str("worker"), c.boolean("enabled"));
  });
  api_keys::register_commands();
}

}  // namespace api_cost
