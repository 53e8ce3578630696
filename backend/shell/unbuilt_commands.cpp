// Rows of commands the page may call whose bodies this build does not have
// yet: each answers, after the origin guard, "command <name> not found in
// this build". A subsystem that builds one moves its row beside the body
// (run::define) and deletes it here.
#include "framework/command.h"
#include "remote/phone_push.h"
#include "shell/run.h"

namespace run {
namespace {

// The phone's notification preferences: exactly four booleans.
ArgSpec preferences() {
  ArgSpec a{"preferences", ArgType::Custom, false, nullptr};
  a.check = [](const fw::Json& v) -> std::optional<std::string> {
    auto p = phone_push::preferences_from_json(v);
    if (!p) return p.error();
    return std::nullopt;
  };
  return a;
}

}  // namespace

void define_unbuilt_commands() {
  using namespace rows;
  // Phone remote and screen sharing
  run::define_unbuilt({"phone_push", Blocking, {req("panelId", T::String), req("title", T::String), req("kind", T::String)}});
  run::define_unbuilt({"phone_push_register", Sync, {req("deviceId", T::String), req("token", T::String), req("platform", T::String), req("deviceName", T::String), preferences()}});
  // Service monitor and system load
  run::define_unbuilt({"monitor_config_apply", Sync, {req("config")}});
  run::define_unbuilt({"monitor_defaults", Sync, {}});
  run::define_unbuilt({"monitor_snapshot", Blocking, {opt("force", T::Bool)}});
  // API keys, spend and credits
  run::define_unbuilt({"api_cost_key_set_status", Task, {req("provider", T::String), req("keyId", T::String), req("active", T::Bool), req("confirmed", T::Bool)}});
  run::define_unbuilt({"api_cost_snapshot", Task, {opt("force", T::Bool)}});
  run::define_unbuilt({"api_keys_snapshot", Blocking, {opt("force", T::Bool)}});
}

}  // namespace run
