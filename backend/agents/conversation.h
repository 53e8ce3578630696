// The shared conversation that one tab carries across agent kinds lives in
// the background daemon. The front end reaches it through one command: the
// request is checked here, handed to the daemon's "conversation" mode on its
// standard input, and the daemon's JSON answer comes back. Only "page"
// answers are reworked: their raw transcript lines become chat entries and
// the open question cards of the active transcript are added.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"
#include "platform/process.h"

namespace conversation {

// What a daemon run may take. Tests shorten them.
struct Limits {
  std::chrono::milliseconds deadline{90'000};
  size_t max_answer_bytes = 25'165'824;  // 24 MiB
};

inline constexpr size_t kMaxPayloadBytes = 128'000;

// 8 to 108 bytes, beginning with "terminal", of ASCII letters, digits, "-"
// and "_".
bool is_valid_id(std::string_view id);
// One of the ten actions the daemon accepts, compared byte for byte.
bool is_allowed_action(std::string_view action);

// The request's checks in order (id, action, payload); the payload comes back
// as an object (null or absent: empty).
fw::Result<fw::Json> checked_payload(std::string_view id, std::string_view action, const fw::Json& payload);

enum class WriteOutcome { Written, Failed, TimedOut };

// The system steps of one daemon run; tests replace them to make each step
// fail on its own.
struct Pipes {
  // Starts the daemon with its standard input and output piped.
  std::function<fw::Result<platform::Child>(const platform::Command&)> spawn;
  // Writes all bytes to the descriptor by the deadline.
  std::function<WriteOutcome(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline)>
      write_all;
  // Reads the descriptor to its end, keeping at most `cap` bytes; nothing
  // when a read fails. Runs on a thread of its own.
  std::function<std::optional<std::string>(int fd, size_t cap)> read_all;
};
Pipes system_pipes();

// Runs the daemon once with {action, id, payload} on its standard input and
// answers its JSON value (reworked for "page"), or the failure as a text for
// the person; each step that can fail has its own text. Blocks for up to the
// deadline.
fw::Result<fw::Json> request(const std::filesystem::path& daemon, const std::string& id, const std::string& action,
                             const fw::Json& payload, const Limits& limits = {}, const Pipes& pipes = system_pipes());

// `request`, except for the worker overviews the front end polls ("get" with
// includeWorkers): their last answer is given again without running the
// daemon while every file it was made from keeps its size, times and
// identity, and before any part of it lapses with time. Only an overview
// whose inputs are all known here is kept: that of every panel, and that of
// a panel without a conversation. A failed run keeps nothing.
fw::Result<fw::Json> request_or_reuse(const std::filesystem::path& daemon, const std::string& id, const std::string& action,
                                      const fw::Json& payload, const Limits& limits = {}, const Pipes& pipes = system_pipes());

// When (Unix ms) an overview of every panel stops being true with no file
// changed: the daemon leaves out finished jobs created more than a day
// before. Nothing: never. Exposed for tests.
std::optional<int64_t> overview_lapses_at(const fw::Json& answer);

// The rework of a "page" answer (exposed for tests).
fw::Result<fw::Json> rework_page(fw::Json answer);

// Registers conversation_action with the dispatcher.
void register_commands();

}  // namespace conversation
