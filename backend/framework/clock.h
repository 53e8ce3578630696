// The wall clock as whole units since the Unix epoch. A clock set before 1970
// reads as 0 rather than wrapping around.
#pragma once
#include <cstdint>

namespace fw {

uint64_t unix_seconds();
uint64_t unix_ms();
uint64_t unix_ns();

}  // namespace fw
