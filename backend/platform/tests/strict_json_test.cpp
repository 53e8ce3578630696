/*
 * Checks that the parser takes a repeated key only in objects that is_map picks by path, where the
 * later entry wins, and refuses text after the document.
 */
#include "platform/strict_json.h"

#include <gtest/gtest.h>

namespace {

TEST(StrictJson, RepeatedKeysOfMapsKeepTheLaterEntryOnly) {
  strict_json::Options opts;
  // The path leads to the object holding the keys, with "*" for an array element. So "days" inside
  // an element is a map, but the element itself is not, and its repeated "x" fails.
  opts.is_map = [](const std::vector<std::string>& path) {
    return (path.size() == 1 && path[0] == "services") ||
           (path.size() == 3 && path[0] == "list" && path[1] == "*" && path[2] == "days");
  };
  struct Case {
    const char* text;
    const char* want;  // compact result, or nullptr for an error
  } cases[] = {
      {R"({"services":{"a":{"n":1},"a":{"n":2}}})", R"({"services":{"a":{"n":2}}})"},
      {R"({"services":{"a":{"n":1,"n":2}}})", nullptr},
      {R"({"services":{},"services":{}})", nullptr},
      {R"({"list":[{"days":{"d":1,"d":2}}]})", R"({"list":[{"days":{"d":2}}]})"},
      {R"({"list":[{"days":{}, "x":1, "x":2}]})", nullptr},
      {R"({"other":{"a":1,"a":2}})", nullptr},
      {R"({"services":{"a":1}} x)", nullptr},
  };
  for (const auto& c : cases) {
    auto got = strict_json::parse(c.text, opts);
    if (!c.want) {
      EXPECT_FALSE(got.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(got->dump(), c.want);
  }
  // Without is_map, no object may repeat a key.
  EXPECT_FALSE(strict_json::parse(R"({"services":{"a":1,"a":2}})").ok());
}

}  // namespace
