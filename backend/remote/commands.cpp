#include "remote/commands.h"

#include "remote/phone_push.h"
#include "remote/remote_state.h"
#include "remote/screen_remote.h"
#include "framework/command.h"

namespace remote {
namespace {

void register_test_commands() {
#ifdef ZK_TEST_BUILD
  using run::ArgType;
  // Makes a device's screen session active, as if `sent` frames had gone out.
  run::register_test_command(
      {"test_screen_plant", run::RunMode::Sync,
       {{"deviceId", ArgType::String}, {"sent", ArgType::U64}, {"enabled", ArgType::Bool, true},
        {"stopping", ArgType::Bool, true}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        screen_remote::testing::plant_session(c.state<screen_remote::ScreenState>(), c.str("deviceId"),
                                              c.u64("sent"), c.opt_bool("enabled").value_or(true),
                                              c.opt_bool("stopping").value_or(false));
        return fw::Json();
      });
  // The active session's acknowledgement record, or null.
  run::register_test_command({"test_screen_session", run::RunMode::Sync, {}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               auto hub = c.state<screen_remote::ScreenState>().hub.lock_ignore_poison();
                               if (!hub->active) return fw::Json();
                               const auto& s = *hub->active->shared;
                               fw::Json j = fw::Json::object();
                               j["deviceId"] = hub->active->device_id;
                               j["sentSeq"] = s.sent_seq.load();
                               j["ackSeq"] = s.ack_seq.load();
                               j["ackTime"] = s.ack_time.load();
                               return j;
                             });
#endif
}

}  // namespace

void register_commands() {
  using namespace run::rows;
  run::define({"phone_push_unregister", Sync, {req("deviceId", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return phone_push::phone_push_unregister(c.state<RemoteState>(), c.state<phone_push::PushState>(),
                                             c.str("deviceId"));
  });
  run::define({"screen_ack", Sync, {req("deviceId", T::String), req("seq", T::U64)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return screen_remote::screen_ack(c.state<screen_remote::ScreenState>(), c.str("deviceId"),
                                     c.u64("seq"));
  });
  register_test_commands();
}

}  // namespace remote
