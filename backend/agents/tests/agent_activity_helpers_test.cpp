// The text and number rules the activity sources share.
#include <gtest/gtest.h>

#include "agents/agent_activity.h"

using namespace agent_activity;

// title stops at the first line break and keeps surrounding spaces, while clean also trims. The
// Hangul case shows that clean counts before trimming: two spaces, the ideographic space and two
// syllables make the five characters.
TEST(AgentActivityHelpers, TitleAndClean) {
  struct Case {
    std::string in, title, clean5;
  } cases[] = {
      {"first\r\nsecond", "first", "first"},
      {"a\tb\u0085c\u007f", "abc", "abc"},
      {"  \u3000가나다라마바  ", "  \u3000가나다라마바  ", "가나"},
      {"\u0001\u0002", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title(c.in), c.title) << c.in;
    EXPECT_EQ(clean(c.in, 5), c.clean5) << c.in;
  }
  EXPECT_EQ(title(std::string(100, 'x')).size(), 80u);
  // Characters, not bytes.
  std::string hangul;
  for (int i = 0; i < 90; ++i) hangul += "한";
  // Each syllable takes three bytes in UTF-8, so 80 characters are 240 bytes.
  EXPECT_EQ(title(hangul).size(), 80u * 3);
}

// A record needs a non-empty model or effort; a parent job id alone, or a model that is not a
// string, gives nothing. An empty parentJobId is left out of the JSON.
TEST(AgentActivityHelpers, RequestedExecution) {
  EXPECT_FALSE(execution(fw::Json{{"model", ""}, {"effort", ""}, {"parentJobId", "p"}}));
  EXPECT_FALSE(execution(fw::Json{{"model", 5}}));
  auto e = execution(fw::Json{{"model", "gpt\n5"}, {"parentJobId", ""}});
  ASSERT_TRUE(e);
  EXPECT_EQ(to_json(*e).dump(), R"({"model":"gpt","effort":"","modelEvidence":"requested"})");
  e = execution(fw::Json{{"effort", "high"}, {"parentJobId", "job-1"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(to_json(*e).dump(), R"({"model":"","effort":"high","modelEvidence":"requested","parentJobId":"job-1"})");
}

// The argument is in milliseconds and the query compares seconds, so 1700000000100 becomes
// 1700000000.1 without trailing zeros.
TEST(AgentActivityHelpers, StoreQueryWritesSinceAsTheShortestDecimal) {
  struct Case {
    uint64_t since;
    std::string text;
  } cases[] = {{0, "0"}, {1700000000000, "1700000000"}, {1700000000100, "1700000000.1"}, {1700000000123, "1700000000.123"},
               {1, "0.001"}};
  for (const auto& c : cases) {
    std::string q = job_store_query(c.since);
    EXPECT_NE(q.find("WHERE created>=" + c.text + " OR state IN ('queued','running','delivery_unknown') ORDER BY created DESC"),
              std::string::npos)
        << q;
  }
  // rfind with position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(job_store_query(0).rfind("SELECT id,cwd,source,state,provider,created,substr(CASE WHEN json_valid(spec) THEN "
                                     "json_extract(spec,'$.task') ELSE '' END,1,80) AS title,",
                                     0),
            0u);
}

TEST(AgentActivityHelpers, SafeIdsAndActiveStates) {
  EXPECT_TRUE(safe_task_id("abc123"));
  EXPECT_FALSE(safe_task_id(""));
  EXPECT_FALSE(safe_task_id("a-b"));
  EXPECT_FALSE(safe_task_id(std::string(65, 'a')));
  EXPECT_TRUE(active("queued") && active("running") && active("delivery_unknown"));
  EXPECT_FALSE(active("done") || active("limited") || active(""));
}

// Doubled and trailing slashes do not matter in config_dir, but they do in cwd; a missing pid or a
// different number of tabs also makes the lists differ.
TEST(AgentActivityHelpers, TabListsCompareAccountFoldersByComponents) {
  TabEntry a{"term:1", 7, "/home/u/.claude", "/w"};
  TabEntry b = a;
  b.config_dir = "/home/u//.claude/";
  EXPECT_TRUE(same_tabs({a}, {b}));
  b.cwd = "/w/";
  EXPECT_FALSE(same_tabs({a}, {b})) << "working folders compare byte for byte";
  b = a;
  b.pid.reset();
  EXPECT_FALSE(same_tabs({a}, {b}));
  EXPECT_FALSE(same_tabs({a}, {}));
}
