#include "remote/screen_remote.h"

#include <algorithm>
#include <chrono>


namespace screen_remote {

std::string ScreenError::message() const {
  switch (kind_) {
    case Kind::Disabled: return "Mac 에서 화면 보기·조작이 꺼져 있습니다 — Mac 앱 설정 → 폰 연결에서 켜 주세요";
    case Kind::Busy: return "다른 폰이 이 Mac 화면을 보고 있습니다";
    case Kind::NotStarted: return "화면 보기가 시작되지 않았습니다";
    case Kind::ViewOnly: return "보기만 모드입니다 — 조작을 켜 주세요";
    case Kind::NotPaired: return "짝지은 기기가 아닙니다";
    case Kind::NoDisplay: return "없는 화면입니다";
    case Kind::Other: return text_;
  }
  return text_;
}

std::variant<Active*, ScreenError> Hub::owned(std::string_view device_id) {
  if (!enabled) return ScreenError(ScreenError::Kind::Disabled);
  if (!active || active->device_id != device_id || !active->shared || active->shared->stop.load())
    return ScreenError(ScreenError::Kind::NotStarted);
  return &*active;
}

fw::Result<HubGuard> lock(ScreenState& state) { return state.hub.lock(kLockFailed); }

int64_t mono_ms() {
  static const auto start = std::chrono::steady_clock::now();
  auto d = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

fw::Result<fw::Json> screen_ack(ScreenState& state, const std::string& device_id, uint64_t seq) {
  auto hub = lock(state);
  if (!hub) return fw::err(hub.error());
  const int64_t now = mono_ms();
  auto session = (**hub).owned(device_id);
  if (auto* e = std::get_if<ScreenError>(&session)) return fw::err(e->message());
  Shared& shared = *std::get<Active*>(session)->shared;
  // A phone cannot acknowledge a frame that was never sent.
  const uint64_t ack = std::min(seq, shared.sent_seq.load());
  uint64_t prev = shared.ack_seq.load();
  while (prev < ack) {
    if (shared.ack_seq.compare_exchange_weak(prev, ack)) {
      shared.ack_time.store(now);
      break;
    }
  }
  return fw::Json();
}

#ifdef ZK_TEST_BUILD
namespace testing {

std::shared_ptr<Shared> plant_session(ScreenState& state, const std::string& device_id, uint64_t sent_seq,
                                      bool enabled, bool stopping) {
  auto hub = state.hub.lock_ignore_poison();
  hub->enabled = enabled;
  hub->settings_loaded = true;
  auto shared = std::make_shared<Shared>();
  shared->sent_seq.store(sent_seq);
  shared->ack_time.store(mono_ms());
  shared->stop.store(stopping);
  hub->generation += 1;
  hub->active = Active{device_id, device_id, shared, hub->generation, 0};
  return shared;
}

}  // namespace testing
#endif

}  // namespace screen_remote
