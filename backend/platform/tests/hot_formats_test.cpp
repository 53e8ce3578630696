// SemVer order, the strict JSON reader and the store's path and version rules.
#include <gtest/gtest.h>

#include "platform/hot_store.h"
#include "platform/semver.h"
#include "platform/strict_json.h"

namespace {

TEST(HotVersion, LengthAndCharacterRulesComeBeforeTheParser) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"1.0.0", ""},
      {"1.2.3-rc.1+build.7", ""},
      {"1.0.0-" + std::string(123, 'a'), "invalid hot version"},  // 129 bytes
      {"1.0.0_beta", "invalid hot version"},
      {"", "invalid hot version"},
      {"1.0", "invalid version: unexpected end of input after minor version number"},
      {"01.0.0", "invalid version: invalid leading zero in major version number"},
      {"1.0.0-01", "invalid version: invalid leading zero in pre-release identifier"},
      {"1.0.0+", "invalid version: empty identifier segment in build metadata"},
  };
  for (const auto& c : cases) {
    auto v = hot_update::version(c.text);
    if (c.error.empty()) EXPECT_TRUE(v.ok()) << c.text << ": " << v.error();
    else EXPECT_EQ(v.ok() ? "" : v.error(), c.error) << c.text;
  }
  EXPECT_TRUE(hot_update::version("1.0.0-" + std::string(122, 'a')).ok()) << "128 bytes pass";
}

TEST(HotVersion, OrderRanksPreReleaseThenBuildMetadata) {
  // Each is strictly older than the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2", "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+1.2",    "1.0.0+2",
                             "1.0.0+10",    "1.0.0+a",       "1.0.0+b.1",        "1.0.1",        "1.10.0",
                             "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = semver::parse(ascending[i]), b = semver::parse(ascending[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << ascending[i];
    EXPECT_TRUE(semver::older(*a, *b)) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(semver::older(*b, *a)) << ascending[i + 1] << " !< " << ascending[i];
  }
  auto x = semver::parse("1.0.0+x");
  EXPECT_FALSE(semver::older(*x, *x)) << "equal versions are never older";
}

TEST(HotVersion, FloorRefusesOlderThanShellAndThanActiveContent) {
  EXPECT_EQ(hot_update::validate_floor("1.0.0", "1.0.1", std::nullopt).error(), "hot version is older than shell");
  EXPECT_TRUE(hot_update::validate_floor("1.0.1", "1.0.1", std::nullopt).ok());
  EXPECT_EQ(hot_update::validate_floor("1.0.2", "1.0.0", std::filesystem::path("/x/hot/1.0.3")).error(),
            "hot version is older than active content");
  EXPECT_TRUE(hot_update::validate_floor("1.0.3", "1.0.0", std::filesystem::path("/x/hot/1.0.3")).ok());
  EXPECT_EQ(hot_update::validate_floor("1.0.3", "1.0.0", std::filesystem::path("/x/hot/\xff")).error(),
            "invalid active version");
}

TEST(HotSafePath, OnlyNormalRelativePiecesPass) {
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"web/index.html", ""},
      {"./web/./a.js", ""},
      {"web/", ""},
      {"", ""},
      {"/etc/passwd", "unsafe hot archive path"},
      {"..", "unsafe hot archive path"},
      {"web/../../x", "unsafe hot archive path"},
      {"a/..", "unsafe hot archive path"},
      {"a\\b", "unsafe hot archive path"},
      {"c:x", "unsafe hot archive path"},
      {"a/\xc3\x28", "non-UTF8 hot path"},
      {"..a/b..", ""},
  };
  for (const auto& c : cases) {
    auto r = hot_update::safe_relative(c.path);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.path;
  }
}

TEST(StrictJson, RepeatedKeysAtAnyDepthAndTrailingTextAreErrors) {
  EXPECT_TRUE(strict_json::parse(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})").ok());
  EXPECT_EQ(strict_json::parse(R"({"a":1,"a":2})").error(), "duplicate key `a`");
  EXPECT_EQ(strict_json::parse(R"({"o":{"k":1,"k":1}})").error(), "duplicate key `k`");
  EXPECT_EQ(strict_json::parse(R"([{"k":1,"k":1}])").error(), "duplicate key `k`");
  EXPECT_FALSE(strict_json::parse(R"({"a":1} x)").ok());
  EXPECT_TRUE(strict_json::parse("{\"a\":1} \n\t").ok());
}

}  // namespace
