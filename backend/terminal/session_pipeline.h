// The output pipeline of a tab: a reader thread drains the terminal into a
// bounded channel, an emitter thread batches what arrived, keeps the
// scrollback and sends "term-output", and a waiter thread waits for the shell
// to end, removes the session and sends "term-exit".
//
// Reading never waits for the front end beyond the channel's kChannelChunks
// chunks or kChannelBytes: when the emitter falls behind, the reader stops
// and the shell's writes block in the terminal, so a tab's memory stays
// bounded.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/json.h"
#include "framework/result.h"
#include "platform/pty.h"
#include "terminal/output_flow.h"
#include "terminal/scrollback.h"

namespace terminal {

struct TerminalState;

// One read takes what the terminal has at once, up to this: a busy tab's
// output reaches the emitter in a few large chunks, not one per 4 KiB.
inline constexpr size_t kReadChunk = 65'536;
inline constexpr size_t kChannelChunks = 32;
// Read ahead of the emitter: a few batches' worth. More only takes the
// machine from the page while many busy tabs start at once (the readers
// then fill their channels before the page has shown anything).
inline constexpr size_t kChannelBytes = 256 * 1024;
// A batch keeps taking queued chunks while it is shorter than this.
inline constexpr size_t kBatchTarget = 65'536;
// While output streams (kBusyStreak batches in a row, each within kBusyGap
// of the last), a batch also waits this long for more chunks, so that a busy
// tab sends tens of KiB per event. A typed key's echo and the few writes of
// the redraw a program makes for it go out at once, even right after other
// output: holding them would only delay what the person is looking at.
inline constexpr std::chrono::microseconds kCoalesceWait{3'000};
inline constexpr std::chrono::microseconds kBusyGap{5'000};
inline constexpr int kBusyStreak = 3;

// Whether a tab's output may still be reported under its id. A tab that was
// closed, or whose id a newer tab has taken, goes on draining its terminal
// (a process it started may still write there) but reports nothing: its
// batches would otherwise reach the newer tab under the old tab's numbers.
class OutputGate {
 public:
  OutputGate() = default;
  explicit OutputGate(OutputFlow::Marks marks) : flow(marks) {}
  // Runs `report` unless the gate is closed. Closing waits for a report in
  // progress, so nothing is reported once close() has returned.
  template <class Report>
  void report(Report&& report) {
    std::lock_guard lk(mu_);
    if (open_) report();
  }
  void close() {
    {
      std::lock_guard lk(mu_);
      open_ = false;
    }
    flow.close();
  }

  // How much reported output the pages still owe an acknowledgement for.
  OutputFlow flow;

 private:
  std::mutex mu_;
  bool open_ = true;
};

// An event whose payload field `field` holds `bytes`; `as_text` makes the
// whole payload with the bytes as text, for views that take only text.
using EmitBytesFn = std::function<void(const std::string& event, const fw::Json& payload, const std::string& field,
                                       std::string_view bytes, const std::function<fw::Json()>& as_text)>;

// What a tab's threads need from the application.
struct TabThreads {
  std::function<void(const std::string& event, const fw::Json& payload)> emit;
  std::weak_ptr<TerminalState> state;
  std::string id;
  uint64_t generation = 0;
  std::shared_ptr<OutputGate> gate = std::make_shared<OutputGate>();
  // Waits while the views that receive events are behind; may be empty.
  std::function<void()> await_room;
  // Sends output with its bytes raw where a view takes them; may be empty,
  // and then output goes through `emit` as text.
  EmitBytesFn emit_bytes;
};

// One read of the terminal: Data with n bytes, Closed at the end, or the
// failure text.
using ReadFn = std::function<fw::Result<platform::pty::ReadEnd>(char* buf, size_t cap, size_t& n)>;
// Waits for the shell to end: its exit code, or nothing when waiting failed.
using WaitFn = std::function<std::optional<uint32_t>()>;

// Start the reader and the emitter, or the waiter, as detached threads. The
// only failure is a thread that could not be started.
fw::Status spawn_reader(const TabThreads& tab, ReadFn read, SharedScrollback scrollback);
fw::Status spawn_waiter(const TabThreads& tab, WaitFn wait);

fw::Json output_event(const std::string& id, uint64_t seq, std::string_view data);
fw::Json exit_event(const std::string& id, std::optional<uint32_t> code);

}  // namespace terminal
