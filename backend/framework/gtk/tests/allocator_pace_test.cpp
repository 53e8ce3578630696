#include "framework/gtk/allocator_pace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using fw::gtk::PaceResult;
using fw::gtk::slow_allocator_scavenger;

// Sixteen bytes stand for the library's data around the symbol, so a
// value of another width shows whether the neighbours were touched.
struct Case {
  const char* name;
  bool present;
  double as_double;      // used when `is_double`
  uint32_t as_u32;       // otherwise: a 4-byte value at the symbol
  bool is_double;
  PaceResult want;
  double want_after;     // when `is_double`
};

TEST(AllocatorPace, ChangesOnlyTheUsualDoublePace) {
  const Case cases[] = {
      {"the usual 100 ms", true, 100.0, 0, true, PaceResult::Slowed, 1000.0},
      {"already another pace", true, 250.0, 0, true, PaceResult::Unexpected, 250.0},
      {"already slowed", true, 1000.0, 0, true, PaceResult::Unexpected, 1000.0},
      {"an integer 100", true, 0, 100, false, PaceResult::Unexpected, 0},
      {"no such symbol", false, 100.0, 0, true, PaceResult::NoSymbol, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char data[16];
    std::memset(data, 0xA5, sizeof data);
    if (c.is_double) std::memcpy(data, &c.as_double, sizeof c.as_double);
    else std::memcpy(data, &c.as_u32, sizeof c.as_u32);
    unsigned char before[16];
    std::memcpy(before, data, sizeof data);
    std::string asked;
    auto lookup = [&](const char* name) -> void* {
      asked = name;
      return c.present ? data : nullptr;
    };
    EXPECT_EQ(slow_allocator_scavenger(lookup), c.want);
    EXPECT_EQ(asked, "pas_scavenger_period_in_milliseconds");
    // The bytes past the value are never written.
    EXPECT_EQ(std::memcmp(data + 8, before + 8, 8), 0);
    if (c.want != PaceResult::Slowed) {
      EXPECT_EQ(std::memcmp(data, before, sizeof data), 0);
    } else {
      double after = 0;
      std::memcpy(&after, data, sizeof after);
      EXPECT_EQ(after, c.want_after);
    }
  }
}

}  // namespace
