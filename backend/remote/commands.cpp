/*
 * Registers the phone remote's commands, whose bodies are thin adapters: they take arguments and
 * shared state from the call, hand them to the pairing, envelope, push or screen code, and return
 * its result as JSON. Bodies that work on the keys, devices or pairing settings go through
 * with_core, which locks the state around them. The push and screen bodies pass the state objects
 * on instead. Test builds add commands that steer clocks, random draws and sessions.
 */
#include "remote/commands.h"

#include "remote/envelope.h"
#include "remote/pairing.h"
#include "remote/phone_push.h"
#include "remote/remote_state.h"
#include "remote/screen_remote.h"
#include "framework/command.h"

namespace remote {
namespace {

// Runs `work` on the loaded core with the state's lock held (the edge has
// applied the origin guard).
template <class Work>
fw::Result<fw::Json> with_core(run::Call& c, Work work) {
  // The guard g lives until work has returned, so the lock covers the whole body. When lock_core
  // fails, work never runs and its failure becomes the command's answer.
  auto g = lock_core(c.state<RemoteState>());
  if (!g) return g.failure();
  return work(***g);
}

void register_remote_commands() {
  using namespace run::rows;
  run::define({"remote_identity", Sync, {}}, [](run::Call& c) {
    return with_core(c, [](Core& core) -> fw::Result<fw::Json> {
      fw::Json j = fw::Json::object();
      // The id is computed from the public key on each call, so it can't drift from the macPub
      // sent beside it.
      j["macId"] = peer_id("mac-", core.public_key);
      j["macPub"] = encode_base64(core.public_key.data(), core.public_key.size());
      return j;
    });
  });
  run::define({"remote_pair_begin", Sync, {}}, [](run::Call& c) {
    return with_core(c, [](Core& core) -> fw::Result<fw::Json> { return pair_begin(core, now_ms()); });
  });
  run::define({"remote_devices", Sync, {}}, [](run::Call& c) {
    return with_core(c, [](Core& core) -> fw::Result<fw::Json> { return devices_json(core); });
  });
  run::define({"remote_settings", Sync, {}}, [](run::Call& c) {
    return with_core(c, [](Core& core) -> fw::Result<fw::Json> {
      fw::Json j = fw::Json::object();
      j["autoPairSameAccount"] = core.settings.auto_pair_same_account;
      return j;
    });
  });
  run::define({"remote_set_autopair", Sync, {req("enabled", T::Bool)}}, [](run::Call& c) {
    // Capturing the call by reference is fine here because with_core runs the lambda before it
    // returns.
    return with_core(c, [&](Core& core) { return set_autopair(core, c.boolean("enabled")); });
  });
  run::define({"remote_revoke", Sync, {req("deviceId", T::String)}}, [](run::Call& c) {
    return with_core(c, [&](Core& core) { return revoke(core, c.str("deviceId")); });
  });
  // The payload has no declared type, so the object check is left to seal, which answers
  // InvalidArgument for anything else.
  run::define({"remote_seal", Task, {req("deviceId", T::String), req("payload")}}, [](run::Call& c) {
    // The return type is spelled out because the body returns both a failure and a Json, which a
    // lambda can't deduce as one type.
    return with_core(c, [&](Core& core) -> fw::Result<fw::Json> {
      // The payload is moved out of the call's arguments to spare a copy, so nothing after this
      // line may read it from there.
      auto text = seal(core, c.str("deviceId"), std::move(c.args["payload"]), now_ms());
      if (!text) return text.failure();
      return fw::Json(std::move(*text));
    });
  });
  run::define({"remote_unseal", Task, {req("data", T::String)}}, [](run::Call& c) {
    return with_core(c, [&](Core& core) -> fw::Result<fw::Json> {
      // A reference into the call's own arguments, not a copy. get_ref throws on another type; the
      // T::String in the command's row is what promises a string here.
      const auto& data = c.arg("data").get_ref<const std::string&>();
      auto opened = unseal(core, data, now_ms());
      if (!opened) return opened.failure();
      return opened->to_json();
    });
  });
}

// The function always exists but has an empty body outside test builds, so register_commands can
// call it without a condition of its own.
void register_test_commands() {
#ifdef ZK_TEST_BUILD
  using run::ArgType;
  // Stops the remote clock at nowMs, or moves it on by advanceMs; with
  // neither, the system clock runs again. Answers the clock's reading.
  run::register_test_command(
      {"test_remote_clock", run::RunMode::Sync,
       {{"nowMs", ArgType::I64, true}, {"advanceMs", ArgType::I64, true}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        const auto& at = c.arg("nowMs");
        const auto& by = c.arg("advanceMs");
        // Setting comes before advancing, so a call with nowMs 1000 and advanceMs 50 leaves the
        // clock at 1050.
        if (at.is_number_integer()) testing::set_clock(at.get<int64_t>());
        if (by.is_number_integer()) testing::advance_clock(by.get<int64_t>());
        if (!at.is_number_integer() && !by.is_number_integer()) testing::set_clock(std::nullopt);
        return fw::Json(now_ms());
      });
  // Numbers the pairing code's random draws take, in order, before drawing
  // from the system again.
  run::register_test_command(
      {"test_remote_draws", run::RunMode::Sync,
       {{"draws", ArgType::Custom, false,
         [](const fw::Json& v) -> std::optional<std::string> {
           if (!v.is_array()) return "expected a sequence of u32";
           // Negative numbers and fractions fail the unsigned test. 4294967295 is accepted and
           // 4294967296 refused, so the cast to uint32_t in the body loses nothing.
           for (const auto& d : v)
             if (!d.is_number_unsigned() || d.get<uint64_t>() > UINT32_MAX) return "expected a sequence of u32";
           return std::nullopt;
         }}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        std::vector<uint32_t> draws;
        for (const auto& d : c.arg("draws")) draws.push_back(static_cast<uint32_t>(d.get<uint64_t>()));
        testing::queue_draws(std::move(draws));
        return fw::Json();
      });
  // Makes a device's screen session active, as if `sent` frames had gone out.
  run::register_test_command(
      {"test_screen_plant", run::RunMode::Sync,
       {{"deviceId", ArgType::String}, {"sent", ArgType::U64}, {"enabled", ArgType::Bool, true},
        {"stopping", ArgType::Bool, true}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        // Left out, enabled counts as true and stopping as false: by default the planted session
        // is a running one.
        screen_remote::testing::plant_session(c.state<screen_remote::ScreenState>(), c.str("deviceId"),
                                              c.u64("sent"), c.opt_bool("enabled").value_or(true),
                                              c.opt_bool("stopping").value_or(false));
        return fw::Json();
      });
  // The push sender's hooks: moves the repeat window's clock on by
  // advanceMs, revokes a device while the next transcript look-up runs, and
  // answers the pauses taken between send attempts since the last call.
  run::register_test_command(
      {"test_push_hooks", run::RunMode::Sync,
       {{"advanceMs", ArgType::I64, true}, {"revokeDuringLookup", ArgType::String, true}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        // An argument that was left out isn't an integer, so the clock stays where it is; the two
        // hooks can be used apart or together.
        const auto& by = c.arg("advanceMs");
        if (by.is_number_integer()) phone_push::testing::advance_clock(by.get<int64_t>());
        if (auto id = c.opt_str("revokeDuringLookup")) phone_push::testing::revoke_during_lookup(*id);
        fw::Json j = fw::Json::object();
        j["pausesMs"] = phone_push::testing::take_pauses();
        return j;
      });
  // The active session's acknowledgement record, or null.
  run::register_test_command({"test_screen_session", run::RunMode::Sync, {}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               // The hub stays locked until the body returns, which keeps the
                               // active session, and the reference s into it, in place while the
                               // fields are read.
                               auto hub = c.state<screen_remote::ScreenState>().hub.lock_ignore_poison();
                               if (!hub->active) return fw::Json();
                               const auto& s = *hub->active->shared;
                               fw::Json j = fw::Json::object();
                               j["deviceId"] = hub->active->device_id;
                               // Each counter is loaded separately, so the three values aren't one
                               // atomic snapshot.
                               j["sentSeq"] = s.sent_seq.load();
                               j["ackSeq"] = s.ack_seq.load();
                               j["ackTime"] = s.ack_time.load();
                               return j;
                             });
#endif
}

// The phone's notification preferences: exactly four booleans.
run::ArgSpec preferences_arg() {
  run::ArgSpec a{"preferences", run::ArgType::Custom, false, nullptr};
  a.check = [](const fw::Json& v) -> std::optional<std::string> {
    // The check runs the same parser as the command body and throws its result away, keeping only
    // the error text. That ties the two together: what passes here also parses there.
    auto p = phone_push::preferences_from_json(v);
    if (!p) return p.error();
    return std::nullopt;
  };
  return a;
}

}  // namespace

// One call registers all of the remote's commands, including those the screen code defines for
// itself.
void register_commands() {
  using namespace run::rows;
  run::define({"phone_push_register", Sync,
               {req("deviceId", T::String), req("token", T::String), req("platform", T::String),
                req("deviceName", T::String), preferences_arg()}},
              [](run::Call& c) -> fw::Result<fw::Json> {
                // The parsed preferences are dereferenced without a test because preferences_arg
                // has already put the same JSON through the same parser. Loosening that check
                // would make this dereference invalid.
                return phone_push::phone_push_register(
                    c.state<RemoteState>(), c.state<phone_push::PushState>(), c.str("deviceId"), c.str("token"),
                    c.str("platform"), c.str("deviceName"), *phone_push::preferences_from_json(c.arg("preferences")));
              });
  run::define({"phone_push_unregister", Sync, {req("deviceId", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return phone_push::phone_push_unregister(c.state<RemoteState>(), c.state<phone_push::PushState>(),
                                             c.str("deviceId"));
  });
  run::define({"phone_push", Task, {req("panelId", T::String), req("title", T::String), req("kind", T::String)}},
              [](run::Call& c) -> fw::Result<fw::Json> {
                // Unlike its neighbours, this body hands over the whole app and not single state
                // objects.
                return phone_push::notify_tab(c.app, c.str("panelId"), c.str("title"), c.str("kind"));
              });
  run::define({"screen_ack", Sync, {req("deviceId", T::String), req("seq", T::U64)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return screen_remote::screen_ack(c.state<screen_remote::ScreenState>(), c.str("deviceId"),
                                     c.u64("seq"));
  });
  register_remote_commands();
  // The qualifier matters: a plain register_commands() would call this very function again,
  // without end.
  screen_remote::register_commands();
  register_test_commands();
}

}  // namespace remote
