#pragma once
#include <atomic>
#include <cstdint>

namespace quit_guard {

// Counts quit requests sent to the page and acknowledgements received.
struct QuitGate {
  std::atomic<uint64_t> requested{0};
  std::atomic<uint64_t> acknowledged{0};
};

}  // namespace quit_guard
