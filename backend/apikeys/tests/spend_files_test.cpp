/*
 * Pins down how the settings file and the cache file are read and written. Settings are strict: a
 * missing file means defaults, while malformed content is a kStorage error. The cache is tolerant
 * in its result only: content that does not fit gives an empty Cache and no error. The cache
 * fixture serves twice, as the exact bytes save_cache must produce and as the good text from which
 * the bad variants are cut by one replacement each, so a change of format has to go into the
 * fixture too. The file tests work below a TempHome directory of their own.
 */
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "apikeys/spend_files.h"
#include "testing/source_dir.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace api_cost;
using zk_test::slurp;
using zk_test::TempHome;

// Makes the parent directories first, because a stream does not create them. Binary mode keeps the
// bytes as given, and truncation lets one path be reused from case to case.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Fixtures bear the names of the real files, so kSettingsFile and kCacheFile serve both as the
// path to write and as the fixture to compare with.
std::string fixture(const char* name) {
  return slurp(zk_test::source_path("backend/apikeys/tests/fixtures") / name);
}

TEST(SpendFiles, SettingsAreReadStrictly) {
  TempHome home;
  const auto dir = home.dir() / "data";
  const auto path = dir / kSettingsFile;
  // Nothing has been created below the temporary home yet, so this covers a missing directory as
  // well as a missing file.
  auto missing = load_settings(dir);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, Settings{});

  // Padding inside a string keeps the JSON valid at any length.
  auto sized = [](size_t total) {
    // The frame is 8 + 2 characters, so a total of 100 gets 90 of filler. A total below 10 would
    // wrap around in size_t.
    const std::string head = R"({"pad":")", tail = R"("})";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  // Unknown members pass, but a known member with the wrong type, a member given twice or anything
  // after the object refuses the whole file.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty object", "{}", true},
      {"only unknown members", R"({"theme":"dark","services2":[]})", true},
      {"exactly the limit", sized(kMaxSpendFile), true},
      {"one byte more", sized(kMaxSpendFile + 1), false},
      {"text after the object", R"({} x)", false},
      {"second object", R"({}{})", false},
      {"member repeated in a record", R"({"services":{"a":{"notify":true,"notify":false}}})", false},
      {"top member repeated", R"({"services":{},"services":{}})", false},
      {"text for a boolean", R"({"services":{"a":{"notify":"yes"}}})", false},
      {"null for a boolean", R"({"services":{"a":{"notify":null}}})", false},
      {"null for a map", R"({"mapping":null})", false},
      {"service not an object", R"({"services":{"a":5}})", false},
      {"negative alert time", R"({"alertsSent":{"a|2024-03|80":-1}})", false},
      {"fractional alert time", R"({"alertsSent":{"a|2024-03|80":1.5}})", false},
      {"not JSON", "{", false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    write(path, c.text);
    auto got = load_settings(dir);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    if (!got.ok()) {
      EXPECT_EQ(got.error(), kStorage) << c.name;
    }
  }

  // An empty record takes the defaults: no budget, notify on. In contrast to a repeated member of
  // a record, a repeated map key is accepted, and "w1" from the first "a" must not survive into
  // the second. The key "x" shows that alert keys are not checked for their form.
  write(path, R"({"services":{"a":{},"b":{"monthlyBudgetUsd":50}},)"
              R"("mapping":{"a":{"anthropic":"w1"},"a":{"openai":"p2","extra":1}},"alertsSent":{"x":5}})");
  auto got = load_settings(dir);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->services.at("a"), (ServiceSettings{std::nullopt, true, false}));
  EXPECT_EQ(got->services.at("b").monthlyBudgetUsd, 50.0);
  // A repeated slug keeps the later entry whole.
  EXPECT_EQ(got->mapping.at("a"), (Mapping{std::nullopt, "p2", std::nullopt}));
  EXPECT_EQ(got->alertsSent.at("x"), 5u);
}

TEST(SpendFiles, CacheIsReadTolerantly) {
  TempHome home;
  const auto dir = home.dir() / "data";
  const auto path = dir / kCacheFile;
  EXPECT_EQ(load_cache(dir), Cache{});
  const std::string good = fixture(kCacheFile);
  std::string no_scopes = good;
  // 12 is the length of the text searched for. The first empty list belongs to openai, since the
  // fixture's anthropic part has a scope.
  no_scopes.replace(no_scopes.find(R"(,"scopes":[])"), 12, "");
  const std::string broken[] = {
      "not json", no_scopes, R"({"anthropic":{"connected":true,"failed":false,"scopes":[]}})",
      R"({"fetchedAt":1.5,"anthropic":{"connected":true,"failed":false,"scopes":[]},"openai":{"connected":true,"failed":false,"scopes":[]}})",
      good + " x",
  };
  for (const auto& text : broken) {
    write(path, text);
    EXPECT_EQ(load_cache(dir), Cache{}) << text;
  }
  // Scope members as the fixture has them, with one change each.
  auto with_scope = [&](const std::string& from, const std::string& to) {
    // Changes the first occurrence in a copy. If the fixture no longer holds the text, find gives
    // npos and replace throws, so a stale case fails loudly instead of testing the unchanged file.
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // One bad value deep inside a scope, a model or a key costs the whole cache: no partly filled
  // result is expected.
  const std::string refused[] = {
      with_scope(R"("id":"wrkspc_01")", R"("id":"wrkspc_01","id":"x")"),
      with_scope(R"("id":"wrkspc_01")", R"("id":5)"),
      with_scope(R"("usd":12.25)", R"("usd":null)"),
      with_scope(R"("usd":12.25)", R"("usd":"12.25")"),
      with_scope(R"("2024-03-01":12.0)", R"("2024-03-01":{})"),
      with_scope(R"("tokens":1234)", R"("tokens":-1)"),
      with_scope(R"("lastUsed":null)", R"("lastUsed":1.5)"),
      with_scope(R"("models":[)", R"("models":[5,)"),
      with_scope(R"("keys":[{"id":"key_1",)", R"("keys":[{)"),
      with_scope(R"("connected":true)", R"("connected":1)"),
      with_scope(R"("fetchedAt":1709300000)", R"("fetchedAt":{})"),
      "[]",
      "",
  };
  for (const auto& text : refused) {
    write(path, text);
    EXPECT_EQ(load_cache(dir), Cache{}) << text;
  }
  // A repeated day keeps the later amount; unknown members of any shape are skipped.
  write(path, with_scope(R"("2024-03-01":12.0)", R"("2024-03-01":1.0,"2024-03-01":12.0)"));
  EXPECT_EQ(load_cache(dir).anthropic.scopes.at(0).days.at("2024-03-01"), 12.0);
  // The skipped value holds an "id" of its own, which must not be taken for the scope's.
  write(path, with_scope(R"("id":"wrkspc_01")", R"("x":{"y":[1,{"id":[]}]},"id":"wrkspc_01","z":[[{}]])"));
  auto skipped = load_cache(dir);
  ASSERT_EQ(skipped.anthropic.scopes.size(), 1u);
  EXPECT_EQ(skipped.anthropic.scopes[0].id, "wrkspc_01");

  write(path, good);
  auto c = load_cache(dir);
  ASSERT_EQ(c.anthropic.scopes.size(), 1u);
  EXPECT_EQ(c.anthropic.scopes[0].days.at("2024-03-01"), 12.0);
  EXPECT_EQ(c.openai.error, "no_key");
}

TEST(SpendFiles, WrittenFilesMatchTheirFixturesByteForByte) {
  TempHome home;
  // Neither "new" nor "data" exists, so saving has to create both levels.
  const auto dir = home.dir() / "new" / "data";
  Settings s;
  s.services["web-2"] = {std::nullopt, false, true};
  s.services["api"] = {100.0, true, false};
  s.mapping["api"] = {"wrkspc_01", std::nullopt, "g-scope"};
  s.alertsSent["api|2024-03|80"] = 1'709'200'000;
  s.alertsSent["api|2024-03|100"] = 1'709'300'000;
  ASSERT_FALSE(save_settings(dir, s));
  EXPECT_EQ(slurp(dir / kSettingsFile), fixture(kSettingsFile));
  struct stat st{};
  ASSERT_EQ(::stat((dir / kSettingsFile).c_str(), &st), 0);
  // Only the owner may read or write the file; the mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = load_settings(dir);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);

  Cache c;
  c.fetchedAt = 1'709'300'000;
  c.anthropic = {true, false, std::nullopt, 1'709'300'000, {}};
  Scope scope{"wrkspc_01", "api", {{"2024-03-01", 12.0}, {"2024-02-29", 0.25}}, {}, {}};
  scope.models = {{"claude-x", 12.25, 1234}, {"other", 0.1, std::nullopt}};
  // The second key's name is outside ASCII, so the byte comparison also fixes how such text is
  // written.
  scope.keys = {{"key_1", "main", "active", std::nullopt}, {"key_2", "(이름 없음)", std::nullopt, 1'709'000'000}};
  c.anthropic.scopes.push_back(scope);
  c.openai = {false, false, "no_key", std::nullopt, {}};
  ASSERT_FALSE(save_cache(dir, c));
  EXPECT_EQ(slurp(dir / kCacheFile), fixture(kCacheFile));
  EXPECT_EQ(load_cache(dir), c);

  // Amounts that are not finite are written as null (and then read as no cache).
  c.anthropic.scopes[0].days["2024-03-02"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(cache_json(c).dump().find(R"("2024-03-02":null)"), std::string::npos);
}

TEST(SpendFiles, WriteFailureIsStorage) {
  TempHome home;
  // A regular file stands where a directory is needed. This fails for every user, root included,
  // which a directory without write permission would not.
  write(home.dir() / "file", "x");
  auto e = save_settings(home.dir() / "file" / "data", Settings{});
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, kStorage);
}

// A slug has 1 to 40 characters, takes lower-case letters, digits and dashes, and may begin with a
// digit but not with a dash.
TEST(SpendFiles, Slugs) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"a", true},  {"1-a", true}, {std::string(40, 'a'), true}, {std::string(41, 'a'), false},
      {"-a", false}, {"aB", false}, {"a_b", false}, {"", false}, {"a b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_slug(c.text), c.ok) << c.text;
}

}  // namespace
