// Screen sharing with one paired phone at a time: the user's switch, the
// session hub and what a session shares with its streamer thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/ipc.h"
#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"

namespace screen_remote {

inline constexpr const char* kLockFailed = "화면 원격 상태 잠금 실패";

// Why a screen command cannot go on; message() is the user's text.
class ScreenError {
 public:
  enum class Kind { Disabled, Busy, NotStarted, ViewOnly, NotPaired, NoDisplay, Other };

  explicit ScreenError(Kind kind) : kind_(kind) {}
  static ScreenError other(std::string text) {
    ScreenError e(Kind::Other);
    e.text_ = std::move(text);
    return e;
  }
  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string text_;
};

// What a session shares with its streamer thread and the ack and input
// commands. Frame numbers only go up; the ack time is in mono_ms() units.
struct Shared {
  std::atomic<uint64_t> ack_seq{0};
  std::atomic<uint64_t> sent_seq{0};
  std::atomic<int64_t> ack_time{0};
  std::atomic<bool> stop{false};
};

struct Active {
  std::string device_id;
  std::string device_name;
  std::shared_ptr<Shared> shared;
  uint64_t generation = 0;
  uint32_t display_id = 0;  // 0: all displays together
};

struct Hub {
  std::optional<Active> active;
  uint64_t generation = 0;  // the last session number handed out
  bool enabled = false;  // the user's switch; off until the settings file is read
  bool settings_loaded = false;

  // The session of `device_id` while sharing is on and the session is not
  // being stopped; otherwise why not (switched off, or not started).
  std::variant<Active*, ScreenError> owned(std::string_view device_id);
};

// Managed state.
struct ScreenState {
  fw::Mutex<Hub> hub;
};

using HubGuard = fw::Mutex<Hub>::Guard;

// The locked hub; a poisoned lock fails with kLockFailed.
fw::Result<HubGuard> lock(ScreenState& state);

// Milliseconds on a monotonic clock, counted from its first use in the process.
int64_t mono_ms();

// Records the phone's acknowledgement of frames up to `seq` (the command of
// that name).
fw::Result<fw::Json> screen_ack(ScreenState& state, const std::string& device_id, uint64_t seq);

#ifdef ZK_TEST_BUILD
namespace testing {
// Switches sharing on and makes `device_id` the active session, as if frames
// up to `sent_seq` had been sent; `stopping` marks it as being stopped.
std::shared_ptr<Shared> plant_session(ScreenState& state, const std::string& device_id, uint64_t sent_seq,
                                      bool enabled = true, bool stopping = false);
}  // namespace testing
#endif

}  // namespace screen_remote
