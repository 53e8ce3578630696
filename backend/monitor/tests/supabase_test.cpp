/*
 * Checks how a stored secret becomes a token, how project and backup replies become widget items,
 * and what a request reports when it cannot be made. The widget cases need no network: a map of
 * canned replies stands behind a callback that also records the paths asked for, so a case can
 * check what was not requested. The request cases use a real HttpClient over a lookup that answers
 * with a private address, and there the number 0 stands for no answer.
 */
#include "monitor/supabase.h"

#include <gtest/gtest.h>

#include "monitor/cloud.h"
#include "monitor/health.h"

namespace {

using monitor::Level;
using monitor::SupaReply;

TEST(SupabaseToken, SecretForms) {
  const std::string token = "sbp_0123456789abcdef0123";
  // "sbp_0123456789abcdef0123" in standard Base64.
  EXPECT_EQ(monitor::supabase_token_from_secret("go-keyring-base64:c2JwXzAxMjM0NTY3ODlhYmNkZWYwMTIz\n"), token);
  EXPECT_EQ(monitor::supabase_token_from_secret("  " + token + "\n"), token);
  // In order: a prefix followed by broken Base64, 19 characters where 20 pass below, an inner
  // space, 301 characters, and a byte outside ASCII.
  for (std::string bad : {std::string("go-keyring-base64:not base64!"), std::string(19, 'a'),
                          std::string("sbp_0123456789 abcdef0123"), std::string(301, 'a'), std::string("\xff") + token})
    EXPECT_EQ(monitor::supabase_token_from_secret(bad), std::nullopt) << bad;
  EXPECT_EQ(monitor::supabase_token_from_secret(std::string(20, 'a')), std::string(20, 'a'));
}

TEST(SupabaseWidget, StatusesBackupsAndFailures) {
  const uint64_t now = static_cast<uint64_t>(*monitor::parse_iso8601("2026-03-03T12:00:00Z"));
  // The newest readable entry is 24 h before `now` and the oldest 60 h, so a value of 24 proves
  // that the newest counts and that the unreadable and undated entries are passed over.
  const fw::Json backups = {{"backups",
                             {{{"inserted_at", "2026-03-01T00:00:00Z"}},
                              {{"inserted_at", "2026-03-02T12:00:00Z"}},
                              {{"inserted_at", "garbage"}},
                              {{"other", 1}}}}};
  // A JSON value is a successful reply; a long is the HTTP status of a failed one, with 0 for no
  // answer at all.
  std::map<std::string, SupaReply> replies{
      {"/v1/projects/a", fw::Json{{"status", "ACTIVE_HEALTHY 2"}}},
      {"/v1/projects/a/database/backups", backups},
      {"/v1/projects/b", fw::Json{{"status", "active_healthy"}}},
      {"/v1/projects/b/database/backups", fw::Json{{"backups", fw::Json::array()}}},
      {"/v1/projects/c", 401L},
      {"/v1/projects/d", 404L},
      {"/v1/projects/e", 429L},
      {"/v1/projects/f", 0L},
      {"/v1/projects/g", fw::Json{{"status", "PAUSED"}}},
      {"/v1/projects/g/database/backups", fw::Json{{"backups", {{{"inserted_at", "2026-03-04T00:00:00Z"}}}}}},
  };
  std::vector<std::string> asked;
  auto get = [&](const std::string& path) -> SupaReply {
    asked.push_back(path);
    auto it = replies.find(path);
    // A path missing from the map answers 500, so an unplanned request shows up as a failed item.
    return it == replies.end() ? SupaReply(500L) : it->second;
  };
  std::vector<monitor::SupabaseTarget> targets;
  for (const char* r : {"a", "b", "c", "d", "e", "f", "g"}) targets.push_back({std::string("L") + r, r});
  auto out = monitor::collect_supabase_with(get, targets, std::string("tok"), 48, now);
  // The single 401, for project c, is enough to set the flag for the whole collection.
  EXPECT_TRUE(out.auth_failed);
  const auto& items = out.widget.items;
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(*items[0].facts[0].text, "ACTIVE_HEALTHY");
  EXPECT_EQ(items[0].facts[0].level, Level::normal);
  EXPECT_EQ(*items[0].facts[1].value, 24);
  EXPECT_EQ(items[0].facts[1].level, Level::normal);
  // Of "active_healthy" only the underscore is left, and the empty backup list gives no age, yet
  // the item itself still counts as "ok".
  EXPECT_EQ(*items[1].facts[0].text, "_");
  EXPECT_EQ(items[1].facts[0].level, Level::unknown);
  EXPECT_FALSE(items[1].facts[1].value);
  EXPECT_EQ(items[1].state, "ok");
  const std::tuple<size_t, const char*, const char*, Level> failed[] = {
      {2, "error", "auth", Level::warn},
      {3, "error", "not_found", Level::warn},
      {4, "unknown", "rate_limit", Level::unknown},
      {5, "unknown", "http", Level::unknown},
  };
  for (const auto& [i, state, code, level] : failed) {
    EXPECT_EQ(items[i].state, state) << i;
    EXPECT_EQ(items[i].code, code) << i;
    EXPECT_EQ(items[i].level, level) << i;
  }
  // The backup lies 12 h ahead of `now`; its age is held at 0 and must not wrap round as an
  // unsigned difference would.
  EXPECT_EQ(*items[6].facts[1].value, 0);  // a backup in the future
  EXPECT_EQ(items[6].level, Level::warn);
  // A refused project asks nothing about its backups.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/v1/projects/c/database/backups"), 0);

  // With 30 hours the same 24 h old backup is warn (24 >= 0.8 x 30).
  auto tighter = monitor::collect_supabase_with(get, {{"La", "a"}}, std::string("tok"), 30, now);
  EXPECT_EQ(*tighter.widget.items[0].facts[1].value, 24);
  EXPECT_EQ(tighter.widget.items[0].facts[1].level, Level::warn);
  EXPECT_FALSE(tighter.auth_failed);

  asked.clear();
  // With targets but no token the widget says so; with no targets either, "empty" wins. `asked`
  // was cleared just before, so its staying empty covers both calls.
  auto no_token = monitor::collect_supabase_with(get, targets, std::nullopt, 48, now);
  EXPECT_EQ(no_token.widget.code, "no_token");
  EXPECT_EQ(monitor::collect_supabase_with(get, {}, std::nullopt, 48, now).widget.state, "empty");
  EXPECT_TRUE(asked.empty());
}

class PrivateLookup : public monitor::Lookup {
 public:
  fw::Result<std::vector<monitor::IpAddr>> lookup(const std::string&, uint16_t) const override {
    return std::vector<monitor::IpAddr>{monitor::Ipv4{10, 0, 0, 5}};
  }
};

TEST(SupabaseWidget, RefusedAddressIsNoAnswer) {
  monitor::HttpClient client{std::make_shared<PrivateLookup>(), "", [] { return std::chrono::steady_clock::now(); }};
  auto reply = monitor::supa_get(client, "https://api.example.com", "tok", "/v1/projects/x");
  ASSERT_TRUE(std::holds_alternative<long>(reply));
  EXPECT_EQ(std::get<long>(reply), 0);
}

TEST(SupabaseWidget, ATokenThatWouldSplitTheHeaderIsNeverSent) {
  // `calls` is mutable because the overridden lookup is const.
  struct Counting : monitor::Lookup {
    mutable int calls = 0;
    fw::Result<std::vector<monitor::IpAddr>> lookup(const std::string&, uint16_t) const override {
      ++calls;
      return std::vector<monitor::IpAddr>{monitor::Ipv4{10, 0, 0, 5}};
    }
  };
  auto lookup = std::make_shared<Counting>();
  monitor::HttpClient client{lookup, "", [] { return std::chrono::steady_clock::now(); }};
  // The explicit length 9 keeps the bytes after the NUL; built from the literal alone, the string
  // would stop at "sbp".
  for (const std::string& token :
       {std::string("sbp_token\r\nX-Evil: 1"), std::string("sbp_token\n"), std::string("sbp\0token", 9)}) {
    auto reply = monitor::supa_get(client, "https://api.example.com", token, "/v1/projects/x");
    ASSERT_TRUE(std::holds_alternative<long>(reply));
    EXPECT_EQ(std::get<long>(reply), 0);
  }
  // A refused address also replies 0, as the test above shows, so only the count proves that the
  // token was turned down before the lookup.
  EXPECT_EQ(lookup->calls, 0) << "a refused token reached the network";
  monitor::supa_get(client, "https://api.example.com", "sbp_token\twith_tab", "/v1/projects/x");
  EXPECT_GT(lookup->calls, 0) << "the lookup counter never counts";
}

}  // namespace
