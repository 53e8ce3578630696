// Remote input: a watching phone's taps, drags, scrolls, keys and texts,
// posted through the screen back end once screen_input_parse.cpp has checked
// them.
#include "framework/app.h"
#include "framework/command.h"
#include "framework/log.h"
#include "remote/screen_remote.h"

namespace screen_remote {
namespace {

constexpr std::string_view kLogTarget = "zeb_korvane_desktop_lib::screen_remote";
constexpr const char* kNoInputPermission = "이 컴퓨터에서 손쉬운 사용 권한을 켜 주세요 — 지금은 보기만 됩니다";

// The refusal travels as a successful reply with applied false, not as an error, so the caller
// receives the permission state together with the text.
fw::Json refusal(const Permissions& p) {
  fw::Json j = fw::Json::object();
  j["applied"] = false;
  j["code"] = "no_input_permission";
  j["message"] = kNoInputPermission;
  j["permission"] = p.to_json();
  return j;
}

// Pairing, session ownership and the request itself are checked before anything is posted. The
// parsed type decides the path: a ControlSwitch changes the session's input flag, and an
// InputAction goes on only while that flag is set.
fw::Result<fw::Json> screen_input(run::Call& c) {
  auto& state = c.state<ScreenState>();
  const std::string device_id = c.str("deviceId");
  auto name = device_name(c.state<remote::RemoteState>(), device_id);
  if (!name) return fw::err(name.error());
  std::shared_ptr<Shared> shared;
  uint32_t display_id = 0;
  {
    auto hub = lock(state);
    if (!hub) return fw::err(hub.error());
    auto session = (**hub).owned(device_id);
    if (auto* e = std::get_if<ScreenError>(&session)) return fw::err(e->message());
    // The Active pointer leads into the hub and is good only under its lock. Copying the shared
    // pointer and the display id lets the lock go before the back-end calls.
    shared = std::get<Active*>(session)->shared;
    display_id = std::get<Active*>(session)->display_id;
  }
  auto backend = state.backend();
  auto rect = backend->bounds(display_id);
  if (!rect) return fw::err(rect.error());
  auto parsed = parse_input(c.arg("input"), *rect);
  if (!parsed) return fw::err(parsed.error());
  if (const auto* sw = std::get_if<ControlSwitch>(&*parsed)) {
    // Only switching on needs the input permission; switching off goes through without it.
    if (sw->on) {
      const Permissions p = backend->permissions();
      if (!p.input) return refusal(p);
    }
    // exchange returns the former value, so asking twice for the same state logs and announces it
    // once.
    const bool old = shared->input.exchange(sw->on);
    if (old != sw->on) {
      zlog::info(kLogTarget, "screen-remote: 조작 {} · 기기 \"{}\"", sw->on ? "켜짐" : "꺼짐", *name);
      emit_changed(c.app, "input", std::nullopt);
    }
    fw::Json j = fw::Json::object();
    j["applied"] = true;
    j["input"] = sw->on;
    return j;
  }
  if (!shared->input.load()) return fw::err(ScreenError(ScreenError::Kind::ViewOnly).message());
  const Permissions p = backend->permissions();
  if (!p.input) return refusal(p);
  // The command runs on the blocking pool: posting sleeps between events.
  fw::Status posted;
  try {
    // One post at a time: it may sleep between its events, and those of a second command would
    // otherwise land among them.
    auto guard = state.input_lock.lock("입력 잠금 실패");
    if (!guard) return fw::err(guard.error());
    posted = backend->post(std::get<InputAction>(*parsed));
  } catch (const std::exception&) {
    return fw::err("입력 실행 실패");
  }
  if (!posted) return fw::err(posted.error());
  fw::Json j = fw::Json::object();
  j["applied"] = true;
  return j;
}

}  // namespace

void register_screen_input() {
  using namespace run::rows;
  run::define({"screen_input", Blocking, {req("deviceId", T::String), req("input")}}, screen_input);
}

}  // namespace screen_remote
