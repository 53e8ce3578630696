/*
 * Reads the system clock through one shared template, so seconds, milliseconds and nanoseconds are
 * clamped alike.
 */
#include "framework/clock.h"

#include <chrono>

namespace fw {
namespace {

template <class Unit>
uint64_t since_epoch() {
  // The cast drops the fraction: 1999 ms reads as 1 second.
  const auto n = std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

}  // namespace

uint64_t unix_seconds() { return since_epoch<std::chrono::seconds>(); }
uint64_t unix_ms() { return since_epoch<std::chrono::milliseconds>(); }
uint64_t unix_ns() { return since_epoch<std::chrono::nanoseconds>(); }

}  // namespace fw
