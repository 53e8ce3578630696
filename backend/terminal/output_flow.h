// Credit between a tab's emitter and the pages that show its output.
//
// A page writes each "term-output" batch into its terminal view and, once
// the view has parsed it, acknowledges the batch's seq. The emitter counts
// the bytes it sent that no page has acknowledged yet; above the high mark it
// stops emitting (and so the reader stops reading and the program's writes
// block in the terminal) until the count falls to the low mark. A view that
// parses slower than a program writes therefore slows the program instead of
// losing output or piling it up in memory.
//
// The window is armed by the first acknowledgement: a consumer that never
// acknowledges (a harness, a test without a page) is never waited for. A
// page that stops acknowledging while the emitter waits (reloaded, closed,
// crashed) is given up on after `patience` without any acknowledgement: what
// it owed is forgiven and output flows again until it acknowledges anew.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace terminal {

inline constexpr size_t kFlowHighMark = 4 * 1024 * 1024;
inline constexpr size_t kFlowLowMark = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kFlowPatience{10'000};

class OutputFlow {
 public:
  struct Marks {
    size_t high = kFlowHighMark;
    size_t low = kFlowLowMark;
    std::chrono::milliseconds patience = kFlowPatience;
  };

  OutputFlow() = default;
  explicit OutputFlow(Marks marks) : marks_(marks) {}

  // The emitter sent a batch of `bytes` under `seq`.
  void sent(uint64_t seq, size_t bytes);
  // A page has parsed every batch up to and including `seq`.
  void acked(uint64_t seq);
  // A page joins the stream from a snapshot: what was sent before is in it.
  void rejoin();
  // The tab's output is no longer reported: never wait again.
  void close();

  // Waits while the window is armed and more than the high mark is
  // unacknowledged, until it is back at the low mark, the consumer is given
  // up on, or the flow is closed. True when it had to wait.
  bool wait_for_room();

  size_t unacked() const;
  bool armed() const;

 private:
  size_t unacked_locked() const { return sent_total_ - acked_total_; }

  const Marks marks_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  // (seq, total bytes sent up to and including that batch), oldest first.
  std::deque<std::pair<uint64_t, uint64_t>> outstanding_;
  uint64_t sent_total_ = 0;
  uint64_t acked_total_ = 0;
  uint64_t acks_ = 0;  // every acknowledgement counts, even one that frees nothing
  bool armed_ = false;
  bool closed_ = false;
};

}  // namespace terminal
