// The listing reader and the small helpers of the Claude CLI module.
#include <gtest/gtest.h>

#include "agents/claude_cli.h"

using namespace claude_cli;

namespace {
// Builds arrays inside one another: nested(2) is "[[]]", so the outermost array holds one element
// for any depth above 1.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

// Text before the first bracket and whitespace after the array are accepted, but a second array is
// an error. Nesting passes at 128 levels and fails at 129.
TEST(ClaudeCli, ParseSessionsTakesExactlyOneArrayFromTheFirstBracket) {
  struct Case {
    std::string text;
    std::string want;  // "ok:<n rows>" or the start of the error
  } cases[] = {
      {"[]", "ok:0"},
      {"note: x\n[{\"id\":\"a\"},2] \n\t", "ok:2"},
      {"", "err:claude agents --json produced no JSON array"},
      {"{\"id\":1}", "err:claude agents --json produced no JSON array"},
      {"[1] [2]", "err:claude agents --json unparseable: "},
      {"[1", "err:claude agents --json unparseable: "},
      {nested(128), "ok:1"},
      {nested(129), "err:claude agents --json unparseable: "},
  };
  for (const auto& c : cases) {
    auto r = parse_sessions(c.text);
    std::string got = r ? "ok:" + std::to_string(r->size()) : "err:" + r.error();
    // Only as many characters as `want` has are compared, so the parser's own detail after
    // "unparseable: " may vary.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.text.substr(0, 40);
  }
}

TEST(ClaudeCli, ActionsIdsAndNewestSession) {
  EXPECT_EQ(action_argv("rm", "x"), (std::vector<std::string>{"rm", "x"}));
  // Action names match exactly: a change of case or a trailing space is refused.
  EXPECT_FALSE(action_argv("RM", "x"));
  EXPECT_FALSE(action_argv("stop ", "x"));
  // The largest signed 64-bit value, which still counts as a time; the next row's is the unsigned
  // maximum, which doesn't fit.
  std::vector<fw::Json> rows = {
      {{"kind", "background"}, {"id", "a"}, {"cwd", "/p"}, {"startedAt", 9223372036854775807LL}},
      {{"kind", "background"}, {"id", "b"}, {"cwd", "/p"}, {"startedAt", 18446744073709551615ULL}},
      {{"kind", "background"}, {"id", "c"}, {"cwd", "/p"}, {"startedAt", 1.5}},
      {{"kind", "interactive"}, {"id", "d"}, {"cwd", "/p"}, {"startedAt", 1}},
      {{"kind", "background"}, {"id", 5}, {"cwd", "/p"}},
      "not an object",
  };
  // A bad startedAt doesn't drop a row here, but an interactive kind, a numeric id or a non-object
  // does.
  EXPECT_EQ(background_ids(rows), (std::vector<std::string>{"a", "b", "c"}));
  // Out-of-range and fractional times count as absent: "a" stays newest.
  EXPECT_EQ(newest_background_at(rows, "/p"), std::optional<std::string>("a"));
  EXPECT_EQ(newest_background_at(rows, "/q"), std::nullopt);
}
