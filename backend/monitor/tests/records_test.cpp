/*
 * Checks how facts roll up into items and items into widgets, and the exact JSON text that
 * results. Levels travel upwards, with the worst one winning, while a widget whose items are all
 * unknown for one shared reason collapses into a single unknown state without items. The tests
 * build records in memory and touch no outside state.
 */
#include "monitor/records.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace {

using monitor::Fact;
using monitor::Item;
using monitor::Level;
using monitor::WidgetOut;

// Stands for a measurement that is not a number, which JSON cannot express.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MonitorRecords, WorstLevelTreatsUnknownAsLeastSevere) {
  // The order of severity is unknown, normal, warn, danger. An empty list gives unknown, and the
  // position in the list makes no difference.
  struct Case {
    std::vector<Level> levels;
    Level want;
  } cases[] = {
      {{}, Level::unknown},
      {{Level::unknown}, Level::unknown},
      {{Level::unknown, Level::normal}, Level::normal},
      {{Level::normal, Level::unknown}, Level::normal},
      {{Level::warn, Level::unknown}, Level::warn},
      {{Level::danger, Level::warn, Level::normal}, Level::danger},
      {{Level::normal, Level::danger, Level::unknown}, Level::danger},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor::worst_level(c.levels), c.want) << c.levels.size();
}

TEST(MonitorRecords, RollUpsAndCollapse) {
  // Each row holds a finished widget and what it must contain. The collapse needs every item
  // unknown and one code between them: two "no_tool" items become a widget with that code and 0
  // items, while "no_tool" beside "timeout" keeps both items and state "ok". Items without a code
  // collapse to the code "unknown". An error item blocks the collapse even when its code matches,
  // and an empty list is "empty", not "unknown".
  struct Case {
    const char* name;
    WidgetOut got;
    const char* state;
    Level level;
    std::optional<std::string> code;
    size_t items;
  } cases[] = {
      {"no items", WidgetOut::from_items("health", {}, 5), "empty", Level::unknown, std::nullopt, 0},
      {"all unknown, one code",
       monitor::widget_or_all_unknown(
           "lightsail", {Item::unknown("a", "A", "no_tool"), Item::unknown("b", "B", "no_tool")}, 5),
       "unknown", Level::unknown, "no_tool", 0},
      {"all unknown, two codes",
       monitor::widget_or_all_unknown(
           "lightsail", {Item::unknown("a", "A", "no_tool"), Item::unknown("b", "B", "timeout")}, 5),
       "ok", Level::unknown, std::nullopt, 2},
      {"all unknown, no code",
       monitor::widget_or_all_unknown("tls",
                                      {Item{"a", "A", Level::unknown, "unknown", std::nullopt, {}},
                                       Item{"b", "B", Level::unknown, "unknown", std::nullopt, {}}},
                                      5),
       "unknown", Level::unknown, "unknown", 0},
      {"one error among unknowns",
       monitor::widget_or_all_unknown("servers",
                                      {Item::unknown("a", "A", "key_missing"),
                                       monitor::code_item("b", "B", "key_missing")},
                                      5),
       "ok", Level::warn, std::nullopt, 2},
      {"no items through the collapse", monitor::widget_or_all_unknown("cost", {}, 5), "empty", Level::unknown,
       std::nullopt, 0},
      {"items roll up",
       WidgetOut::from_items("servers",
                             {Item::ok("a", "A", {Fact::num("disk", "%", Level::normal, 3)}),
                              Item::error("b", "B", "denied", Level::danger)},
                             5),
       "ok", Level::danger, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.state, c.state) << c.name;
    EXPECT_EQ(c.got.level, c.level) << c.name;
    EXPECT_EQ(c.got.code, c.code) << c.name;
    EXPECT_EQ(c.got.items.size(), c.items) << c.name;
    // Both the plain roll-up and the collapse must pass the collection time through unchanged.
    EXPECT_EQ(c.got.collected_at, 5u) << c.name;
  }
}

TEST(MonitorRecords, ItemLevels) {
  // An item without facts has nothing to judge, so it is unknown even though it was built as ok.
  EXPECT_EQ(Item::ok("a", "A", {}).level, Level::unknown);
  // The missing fact is unknown and must not hide the warning beside it.
  EXPECT_EQ(Item::ok("a", "A", {Fact::num("x", "MB", Level::warn, 1), Fact::missing("y", "ms")}).level, Level::warn);
  auto key = monitor::code_item("s", "S", "key_missing");
  EXPECT_EQ(key.state, "error");
  EXPECT_EQ(key.level, Level::warn);
  // Walks the whole table, so a newly added code must also map to an unknown item unless this test
  // is changed. "key_missing" is the one exception, checked above as an error with level warn.
  for (const char* code : monitor::kCodes) {
    if (std::string(code) == "key_missing") continue;
    auto item = monitor::code_item("s", "S", code);
    EXPECT_EQ(item.state, "unknown") << code;
    EXPECT_EQ(item.level, Level::unknown) << code;
    EXPECT_EQ(item.code, code);
  }
}

TEST(MonitorRecords, NineteenDistinctCodes) {
  // The set drops duplicates, so a repeated entry in kCodes lowers the count and fails the test.
  std::set<std::string> codes(std::begin(monitor::kCodes), std::end(monitor::kCodes));
  EXPECT_EQ(codes.size(), 19u);
  EXPECT_TRUE(monitor::known_code("mem_read"));
  // "unknown" appears as the code of a collapsed widget whose items had none, yet it is not in the
  // table.
  EXPECT_FALSE(monitor::known_code("unknown"));
}

TEST(MonitorRecords, JsonTextOfEveryConstructor) {
  auto nan_fact = Fact::num("memAvail", "MB", Level::normal, kNaN);
  // NaN and infinity inside a series must become null in place, so the remaining points keep their
  // positions.
  nan_fact.series = {1.5, kNaN, std::numeric_limits<double>::infinity(), 2};
  auto w = WidgetOut::from_items("servers",
                                 {Item::ok("web", "Web", {nan_fact, Fact::num("disk", "%", Level::warn, 91.5),
                                                          Fact::text_fact("state", "running", Level::normal),
                                                          Fact::missing("load", "")}),
                                  Item::error("db", "DB", "denied", Level::danger),
                                  Item::unknown("cache", "Cache", "timeout")},
                                 1700000000);
  // The comparison is on text, so key order and number format count too: the series value 2 is
  // written as 2.0. The NaN fact loses its value but keeps its level. The item "web" is warn
  // because of its disk fact, and the widget is danger because of "db".
  EXPECT_EQ(monitor::to_json(w).dump(),
            R"({"id":"servers","level":"danger","state":"ok","code":null,"collectedAt":1700000000,"items":[)"
            R"({"id":"web","label":"Web","level":"warn","state":"ok","code":null,"facts":[)"
            R"({"key":"memAvail","value":null,"text":null,"unit":"MB","level":"normal","series":[1.5,null,null,2.0]},)"
            R"({"key":"disk","value":91.5,"text":null,"unit":"%","level":"warn","series":[]},)"
            R"({"key":"state","value":null,"text":"running","unit":"","level":"normal","series":[]},)"
            R"({"key":"load","value":null,"text":null,"unit":"","level":"unknown","series":[]}]},)"
            R"({"id":"db","label":"DB","level":"danger","state":"error","code":"denied","facts":[]},)"
            R"({"id":"cache","label":"Cache","level":"unknown","state":"unknown","code":"timeout","facts":[]}]})");
  // A widget that failed as a whole keeps level unknown although its state is "error", and has an
  // empty item list.
  EXPECT_EQ(monitor::to_json(WidgetOut::failed("cost", "error", "no_file", 7)).dump(),
            R"({"id":"cost","level":"unknown","state":"error","code":"no_file","collectedAt":7,"items":[]})");
}

}  // namespace
