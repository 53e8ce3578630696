// Input on its way to a tab's terminal. `term_write` runs on the thread that
// delivers commands and must never wait for a program to read its input:
// when nothing is queued it writes what the terminal takes at once without
// waiting, and queues the rest; the tab's own writer thread writes the queue
// in order, waiting as long as the terminal is full.
//
// The queue is bounded: input that does not fit fails at once with a clear
// text and nothing of it is queued. A write that failed in the writer thread
// (the terminal is gone) drops what was still queued and is reported by the
// next push, which then queues nothing either: no input is lost silently.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "framework/result.h"
#include "platform/pty.h"

namespace terminal {

class TabInput {
 public:
  // Bytes that may wait in the queue. One push larger than this is still
  // taken when the queue is empty, so a large paste is never refused outright.
  static constexpr size_t kQueueLimit = 4u << 20;

  // Starts the writer thread; fails when the thread cannot be started.
  static fw::Result<std::unique_ptr<TabInput>> start(platform::pty::Writer writer, std::string tab_id);
  // Stops the writer thread; what is still queued is dropped.
  ~TabInput();
  TabInput(const TabInput&) = delete;
  TabInput& operator=(const TabInput&) = delete;

  fw::Status push(std::string bytes);
  // Bytes queued or partly written (tests, diagnostics).
  size_t pending() const;

  struct Shared;

 private:
  explicit TabInput(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  std::shared_ptr<Shared> s_;
};

}  // namespace terminal
