// The memory the page's script engine is told to plan with.
#include <gtest/gtest.h>

#include <string>

#include "framework/gtk/script_heap.h"

using namespace fw::gtk;

TEST(ScriptHeap, CappedOnlyWhereTheMachineHasMoreAndNobodyChose) {
  const uint64_t gib = 1ull << 30;
  struct Case {
    const char* chosen;
    uint64_t ram;
    std::optional<uint64_t> told;
  } cases[] = {
      {nullptr, 24 * gib, kScriptHeapRam},  // a large machine: capped
      {nullptr, kScriptHeapRam + 1, kScriptHeapRam},
      {nullptr, kScriptHeapRam, std::nullopt},  // not larger: the engine's own figure
      {nullptr, gib, std::nullopt},
      {nullptr, 0, std::nullopt},              // unknown: left alone
      {"", 24 * gib, kScriptHeapRam},          // an empty setting is no choice
      {"4000000000", 24 * gib, std::nullopt},  // whoever started us chose
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chosen ? c.chosen : "-") + " " + std::to_string(c.ram));
    EXPECT_EQ(script_heap_ram(c.chosen, c.ram), c.told);
  }
}

TEST(ScriptHeap, OneMarkerUnlessWhoeverStartedUsChose) {
  struct Case {
    const char* chosen;
    std::optional<std::string> told;
  } cases[] = {
      {nullptr, "1"},
      {"", "1"},  // an empty setting is no choice
      {"4", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen ? c.chosen : "-");
    auto told = script_markers(c.chosen);
    EXPECT_EQ(told ? std::optional<std::string>(*told) : std::nullopt, c.told);
  }
}
