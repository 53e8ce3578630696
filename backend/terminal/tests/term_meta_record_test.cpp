#include <gtest/gtest.h>

#include "terminal/term_meta_record.h"

using term_meta::ForegroundAgent;

TEST(ForegroundAgentJson, KindOnlyRecordIsWrittenInFixedOrderWithNulls) {
  ForegroundAgent a;
  a.kind = "claude";
  EXPECT_EQ(term_meta::to_json(a).dump(),
            R"({"kind":"claude","sessionId":null,"name":null,"cwd":null,"status":null,"waitingFor":null,)"
            R"("flags":[],"bridged":false,"contextTokens":null,"lastActiveMs":null,"version":null,"backgroundTasks":0})");
  EXPECT_EQ(term_meta::to_json(term_meta::unknown_foreground()).dump(),
            R"({"kind":"unknown","sessionId":null,"name":null,"cwd":null,"status":"unknown","waitingFor":null,)"
            R"("flags":[],"bridged":false,"contextTokens":null,"lastActiveMs":null,"version":null,"backgroundTasks":0})");
}

TEST(ForegroundAgentJson, FullRecordRoundTripsAndKeepsKeyOrder) {
  ForegroundAgent a;
  a.kind = "claude";
  a.config_dir = "/h/.claude-work";
  a.session_id = "0123abcd-0000";
  a.name = "세션";
  a.cwd = "/h/app";
  a.status = "busy";
  a.status_since_ms = 1700000000000;
  a.waiting_for = "permission";
  a.flags = {"--model", "opus"};
  a.bridged = true;
  a.context_tokens = 2310;
  a.last_active_ms = 1700000000001;
  a.version = "2.1.3";
  a.background_tasks = 2;
  a.busy_cause = "heavy";
  a.heavy_position = 3;
  a.last_tool = "Bash";
  a.last_tool_at = 5;
  a.last_tool_end_at = 6;
  fw::OJson j = term_meta::to_json(a);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "configDir", "sessionId", "name", "cwd", "status", "statusSinceMs",
                                            "waitingFor", "flags", "bridged", "contextTokens", "lastActiveMs", "version",
                                            "backgroundTasks", "busyCause", "heavyPosition", "lastTool", "lastToolAt",
                                            "lastToolEndAt"}));
  auto back = term_meta::parse_foreground_agent(j.dump());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, a);
  auto kind_only = term_meta::parse_foreground_agent(term_meta::to_json(term_meta::unknown_foreground()).dump());
  ASSERT_TRUE(kind_only.ok());
  EXPECT_EQ(*kind_only, term_meta::unknown_foreground());
}

TEST(ForegroundAgentJson, Reading) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;
  } cases[] = {
      {R"({"kind":"claude","extra":1})", true, ""},
      {R"({"kind":"codex","sessionId":null,"statusSinceMs":null,"heavyPosition":null,"lastTool":null})", true, ""},
      {R"({"status":"idle"})", false, "missing field `kind`"},
      {R"({"kind":"claude","kind":"codex"})", false, "duplicate field `kind`"},
      {R"({"kind":"claude","status":"idle","status":"busy"})", false, "duplicate field `status`"},
      {R"({"kind":5})", false, "invalid type: integer `5`, expected a string"},
      {R"({"kind":"claude","flags":"--model"})", false, "invalid type: string \"--model\", expected a sequence"},
      {R"({"kind":"claude","flags":[1]})", false, "invalid type: integer `1`, expected a string"},
      {R"({"kind":"claude","bridged":"yes"})", false, "invalid type: string \"yes\", expected a boolean"},
      {R"({"kind":"claude","contextTokens":-1})", false, "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"claude","contextTokens":1.5})", false, "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"claude","backgroundTasks":4294967296})", false, "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"claude","backgroundTasks":null})", false, "invalid type: null, expected u32"},
      {R"(["claude"])", false, "invalid type: sequence, expected struct ForegroundAgent"},
      {R"(null)", false, "invalid type: null, expected struct ForegroundAgent"},
  };
  for (const auto& c : cases) {
    auto r = term_meta::parse_foreground_agent(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  auto r = term_meta::parse_foreground_agent(R"({"kind":"claude","extra":{"a":1}})");
  ASSERT_TRUE(r.ok());
  ForegroundAgent empty;
  empty.kind = "claude";
  EXPECT_EQ(*r, empty);
}

TEST(ClaudeSessionFile, RecordRules) {
  auto ok = term_meta::parse_claude_session_file(
      R"({"pid":42,"sessionId":"abc","status":"idle","waitingFor":null,"updatedAt":200,"other":{"x":[1]},"startedAt":7})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->pid, 42u);
  EXPECT_EQ(ok->session_id, "abc");
  EXPECT_EQ(ok->updated_at, 200u);
  EXPECT_EQ(ok->started_at, 7u);
  EXPECT_FALSE(ok->waiting_for.has_value());

  const char* not_records[] = {
      R"({"sessionId":"abc"})",
      R"({"pid":1})",
      R"({"pid":1,"sessionId":"a","pid":2})",
      R"({"pid":"1","sessionId":"a"})",
      R"({"pid":-1,"sessionId":"a"})",
      R"({"pid":4294967296,"sessionId":"a"})",
      R"({"pid":1,"sessionId":"a","updatedAt":"200"})",
      R"({"pid":1,"sessionId":"a","name":3})",
      R"({"pid":1,"sessionId":"a"} trailing)",
      R"([1])",
  };
  for (const char* t : not_records) EXPECT_FALSE(term_meta::parse_claude_session_file(t).ok()) << t;
}
