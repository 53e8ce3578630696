// Screen sharing with one paired phone at a time: the user's switch, the
// session hub and what a session shares with its streamer thread.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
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
#include "platform/screen_backend.h"
#include "remote/remote_state.h"

namespace fw {
class App;
}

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

enum class StopReason { Requested, Disabled, AckTimeout, Unpaired, PermissionLost, CaptureFailed, Replaced, FrameSinkLost };

// The code of a stop reason in events and logs ("requested", "ack_timeout"...).
const char* stop_code(StopReason reason);

// What a session shares with its streamer thread and the ack and input
// commands. Frame numbers only go up; the ack time is in mono_ms() units.
struct Shared {
  fw::Mutex<std::optional<StopReason>> reason;  // only the first reason given is kept
  std::atomic<uint64_t> ack_seq{0};
  std::atomic<uint64_t> sent_seq{0};
  std::atomic<int64_t> ack_time{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> input{false};  // the phone switched remote control on
  // A command that stopped the session announced the stop itself; the
  // streamer then ends without a second "stopped".
  std::atomic<bool> announced{false};

  // Records `why` unless a reason is recorded already, then sets the stop flag.
  void request_stop(StopReason why);
  // The recorded reason; requested when none is (or its lock is poisoned).
  StopReason stop_reason();
};

struct Active {
  std::string device_id;
  std::string device_name;
  std::shared_ptr<Shared> shared;
  uint64_t generation = 0;
  uint32_t display_id = 0;  // 0: all displays together
};

struct Begun {
  uint64_t generation = 0;
  std::shared_ptr<Shared> shared;
};

struct Hub {
  std::optional<Active> active;
  uint64_t generation = 0;  // the last session number handed out
  bool enabled = false;  // the user's switch; off until the settings file is read
  bool settings_loaded = false;

  // The session of `device_id` while sharing is on and the session is not
  // being stopped; otherwise why not (switched off, or not started).
  std::variant<Active*, ScreenError> owned(std::string_view device_id);
  // Starts a session of the device (its own earlier session is replaced).
  std::variant<Begun, ScreenError> begin(const std::string& device_id, const std::string& device_name,
                                         uint32_t display_id, int64_t start_ms);
  // Asks the device's session to stop; false when the active session is not
  // that device's.
  bool end(std::string_view device_id, StopReason reason);
  // Clears the active session if it is session `generation`.
  void finish(uint64_t generation);
  // {enabled, active, deviceName, displayId, input}.
  fw::Json status() const;
};

// Managed state.
struct ScreenState {
  ScreenState();
  std::shared_ptr<Backend> backend() const;
#ifdef ZK_TEST_BUILD
  void set_backend(std::shared_ptr<Backend> b);
#endif
  // Serialises posting input: two actions never interleave event by event.
  fw::Mutex<bool> input_lock;
  fw::Mutex<Hub> hub;

 private:
  mutable std::mutex backend_mu_;
  std::shared_ptr<Backend> backend_;
};

using HubGuard = fw::Mutex<Hub>::Guard;

// The locked hub; a poisoned lock fails with kLockFailed.
fw::Result<HubGuard> lock(ScreenState& state);

// Milliseconds on a monotonic clock, counted from its first use in the process.
int64_t mono_ms();

// How long the streamer sleeps after a pass that ended at `now` (mono_ms()
// units), given when the last capture was attempted: the usual pass
// interval, or less when the next capture is allowed sooner, so that a
// capture lands as soon as its gap has passed rather than on the pass after.
std::chrono::milliseconds pass_sleep(int64_t now, std::optional<int64_t> last_attempt);

// Reads screen-remote.json into the hub once per process (called locked).
void load_enabled(Hub& hub);

// Emits "screen-status" {state, reason}.
void emit_changed(fw::App& app, std::string_view state, std::optional<StopReason> reason);

// The name of a paired device; not paired, or the device list's failure.
fw::Result<std::string> device_name(remote::RemoteState& remote, const std::string& device_id);

// The display a session shares (0: all of them); the no-display text when
// none fits.
fw::Result<uint32_t> pick_display(const std::vector<DisplayInfo>& displays, std::optional<uint32_t> requested);

// Records the phone's acknowledgement of frames up to `seq` (the command of
// that name).
fw::Result<fw::Json> screen_ack(ScreenState& state, const std::string& device_id, uint64_t seq);

// Declares the screen-sharing commands.
void register_commands();

// ---- remote input ------------------------------------------------------------

struct ControlSwitch {
  bool on = false;
};
using ParsedInput = std::variant<InputAction, ControlSwitch>;

fw::Result<ParsedInput> parse_input(const fw::Json& input, const Rect& rect);
fw::Result<std::pair<double, double>> xy(const fw::Json& obj, const Rect& rect);
fw::Result<double> num(const fw::Json& obj, const char* member);
fw::Result<Modifiers> parse_mods(const fw::Json* value);
fw::Result<uint16_t> key_spec(std::string_view name, const Modifiers& mods);
fw::Status validate_text(std::string_view text);

#ifdef ZK_TEST_BUILD
namespace testing {
// Stops mono_ms() at `ms` (none: the clock runs again).
void set_clock(std::optional<int64_t> ms);
// Streamer threads that have not ended yet.
int live_streamers();
// Switches sharing on and makes `device_id` the active session, as if frames
// up to `sent_seq` had been sent; `stopping` marks it as being stopped.
std::shared_ptr<Shared> plant_session(ScreenState& state, const std::string& device_id, uint64_t sent_seq,
                                      bool enabled = true, bool stopping = false);
}  // namespace testing
#endif

}  // namespace screen_remote
