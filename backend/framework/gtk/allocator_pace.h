#pragma once
// WebKit's allocator hands freed memory back to the system from a thread of
// its own that wakes every 100 ms for as long as anything was freed in the
// last ten seconds. The page asks the host something every few seconds even
// at rest, so in both the host and the web process that thread never stops:
// ten wakes a second, a fifth of a point of a core on a small machine, for
// nothing anybody sees. Once a second gives the same memory back a second
// later.
//
// The pace is a global the allocator's library exports but does not
// document. It is changed only where it is what this was written against: a
// double holding the usual 100 ms. Anything else (no such symbol, another
// value or type) is left alone, and the allocator keeps its own pace.
//
// Header-only: the web process's module includes it without the framework.
#include <dlfcn.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace fw::gtk {

inline constexpr const char* kScavengerPeriodSymbol = "pas_scavenger_period_in_milliseconds";
inline constexpr double kUsualScavengerPeriodMs = 100.0;
inline constexpr double kRestScavengerPeriodMs = 1000.0;

enum class PaceResult { Slowed, NoSymbol, Unexpected };

/** Sets the allocator's pace through `lookup` (a symbol name to its address). */
template <class Lookup>
PaceResult slow_allocator_scavenger(Lookup&& lookup) {
  void* at = lookup(kScavengerPeriodSymbol);
  if (!at) return PaceResult::NoSymbol;
  uint64_t bits = 0;
  std::memcpy(&bits, at, sizeof bits);
  if (bits != std::bit_cast<uint64_t>(kUsualScavengerPeriodMs)) return PaceResult::Unexpected;
  const double rest = kRestScavengerPeriodMs;
  std::memcpy(at, &rest, sizeof rest);
  return PaceResult::Slowed;
}

/** The same over the symbols of the libraries this process has loaded. */
inline PaceResult slow_allocator_scavenger() {
  return slow_allocator_scavenger([](const char* name) { return ::dlsym(RTLD_DEFAULT, name); });
}

}  // namespace fw::gtk
