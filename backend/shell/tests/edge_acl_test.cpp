// The command edge as the harness runs it: the same capability check, page-call
// parser and origin guard as a page in the window, one JSON line per call.
#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"

namespace {

using zk_test::run_ipc;

// These tests talk to a separate program, so where it was not built they are skipped in SetUp and
// the test bodies do not run. The temporary home keeps the runs away from the user's own files.
class Edge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  }
  zk_test::TempHome home_;
};

// Builds one input line. A null label or origin is left out of the JSON instead of being sent as
// null: leaving it out means the main window and its own page, which is a different case from a
// value of the wrong type.
std::string line(int id, const std::string& cmd, const fw::Json& args, const char* label, const char* origin) {
  fw::Json l = {{"id", id}, {"cmd", cmd}, {"args", args}};
  if (label) l["label"] = label;
  if (origin) l["origin"] = origin;
  return l.dump() + "\n";
}

// Who may call what: the main window's own page, a remote page in it,
// another window, and the hosted service (granted the framework's default
// plugin commands, never the application's).
TEST_F(Edge, TheCapabilityTableDecidesBeforeDispatch) {
  const fw::Json listen = {{"event", "term-output"}, {"target", {{"kind", "Any"}}}, {"handler", 7}};
  // No tab with this id is opened here, so a write that passes the capability check may still
  // answer an error of its own.
  const fw::Json write = {{"id", "term:none"}, {"data", ""}};
  const std::string acl = " not allowed by ACL";
  // The rows vary window, page and command independently. Another window on its own page may call
  // an application command but not the plugin one, and the hosted service has it the other way
  // round. A host that merely begins with the hosted service's name is refused, so a prefix match
  // on the host would fail here.
  struct Case {
    // Plain pointers, so that null can mean "leave the field out" in line().
    const char* label;
    const char* origin;
    std::string cmd;
    fw::Json args;
    std::string refused;  // empty: the call passes the check
  } cases[] = {
      {nullptr, nullptr, "plugin:event|listen", listen, ""},
      {"main", "zk://localhost/settings", "term_write", write, ""},
      {"main", "http://localhost:3002/", "term_write", write, "Command term_write" + acl},
      {"main", "http://localhost:3002/", "plugin:event|listen", listen, "Command plugin:event|listen" + acl},
      {"main", "https://evil.example/", "hot_status", fw::Json::object(), "Command hot_status" + acl},
      {"other", nullptr, "plugin:event|listen", listen, "Command plugin:event|listen" + acl},
      {"other", nullptr, "term_write", write, ""},
      {"main", "https://app.zebkorvane.com/board", "plugin:event|listen", listen, ""},
      {"main", "https://app.zebkorvane.com/board", "term_write", write, "Command term_write" + acl},
      {"main", "https://app.zebkorvane.com.evil.example/", "plugin:event|listen", listen,
       "Command plugin:event|listen" + acl},
      {"main", "not a url", "term_write", write, "Command term_write" + acl},
  };
  std::string input;
  int id = 0;
  // Ids count from 1 in row order, so the third row is sent as id 3. The loop that checks the
  // answers restarts the count to find the same rows again.
  for (const auto& c : cases) input += line(++id, c.cmd, c.args, c.label, c.origin);
  auto r = run_ipc(input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  id = 0;
  for (const auto& c : cases) {
    fw::Json a = r.answer(++id);
    std::string where = std::string(c.label ? c.label : "main") + " " + (c.origin ? c.origin : "(own page)") + " " + c.cmd;
    if (c.refused.empty()) {
      // Passing the check does not mean success, because the call may still fail for lack of a tab
      // or a window. Only two errors are ruled out: the ACL refusal, and an unknown command, which
      // would let a row pass without having tested anything.
      if (a.contains("err")) {
        EXPECT_EQ(a["err"].get<std::string>().find("not allowed by ACL"), std::string::npos) << where << ": " << a;
        EXPECT_NE(a["err"], "Command " + c.cmd + " not found") << where;
      }
    } else {
      // Comparing the whole object also fails on an unexpected extra member, such as a result
      // beside the error.
      EXPECT_EQ(a, (fw::Json{{"id", id}, {"err", c.refused}})) << where;
    }
  }
}

// Malformed lines are answered with what is wrong and the harness goes on.
TEST_F(Edge, EveryFieldOfALineIsChecked) {
  // 48000 opening brackets go far beyond the limit of 512 levels, so the parser must stop by
  // counting depth and not by running out of stack.
  const std::string deep = std::string(48000, '[') + std::string(48000, ']');
  struct Case {
    std::string in;
    // The id is echoed once it has been read as a number or a string. It is null where the line
    // has none, where it is of another kind, and where the text did not parse: the broken line
    // with id 7 is answered with null.
    fw::Json id;
    std::string err;
  } cases[] = {
      {R"({"id":1,"cmd":5})", 1, "invalid IPC message: missing command name"},
      {R"({"id":2})", 2, "invalid IPC message: missing command name"},
      {R"({"sleep":null})", nullptr, "harness: sleep must be a whole number of milliseconds from 0 to 60000"},
      {R"({"sleep":-1})", nullptr, "harness: sleep must be a whole number of milliseconds from 0 to 60000"},
      {R"({"id":3,"cmd":"hot_status","label":7})", 3, "harness: label must be a string"},
      {R"({"id":4,"cmd":"hot_status","origin":["zk://localhost/"]})", 4, "harness: origin must be a string"},
      {R"({"id":5,"cmd":"term_write","bytes":"abc"})", 5, "invalid IPC message: bytes must be a list"},
      {R"({"id":6,"cmd":"term_write","bytes":[1,256]})", 6, "invalid IPC message: bytes must be integers from 0 to 255"},
      {R"({"id":{"a":1},"cmd":"hot_status"})", nullptr, "harness: id must be a number or a string"},
      {R"([1,2])", nullptr, "harness: not a JSON object"},
      {R"({"id":7,)", nullptr, "invalid IPC message: not JSON"},
      {R"({"id":8,"cmd":"term_write","args":)" + deep + "}", nullptr,
       "invalid IPC message: nested deeper than 512 levels"},
  };
  std::string input;
  for (const auto& c : cases) input += c.in + "\n";
  // An unknown name has a fixed answer that needs no command body, which makes it a simple sign
  // that the harness still reads after the bad lines.
  input += R"({"id":99,"cmd":"Term_write"})" "\n";
  auto r = run_ipc(input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One answer per line, the last call included. The count is asserted first because the loop
  // below indexes the answers.
  ASSERT_EQ(r.lines.size(), std::size(cases) + 1) << r.err;
  // Answers are matched by position, since several rows share the null id and cannot be looked up
  // by it. The failure message is cut to 80 characters because one row is about 96000 long.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(r.lines[i], (fw::Json{{"id", cases[i].id}, {"err", cases[i].err}})) << cases[i].in.substr(0, 80);
  EXPECT_EQ(r.answer(99), (fw::Json{{"id", 99}, {"err", "Command Term_write not found"}})) << "the harness goes on";
}

// Argument types are declared for every command, bodies built or not: a
// wrong type is an argument error before anything else.
TEST_F(Edge, ArgumentTypesOfEveryCommandAreChecked) {
  // Numbers are tried just outside their range: 256 is one above the u8 maximum of 255, and -1 is
  // below an unsigned minimum. A wrong element inside a list is reported under the list's own key.
  // Scalars are quoted with their value, while objects and arrays are named only as map and
  // sequence.
  struct Case {
    std::string cmd;
    fw::Json args;
    std::string err;
  } cases[] = {
      {"set_dock_badge", fw::Json::object(),
       "invalid args `count` for command `set_dock_badge`: command set_dock_badge missing required key count"},
      {"mcp_hub_reconnect_log", {{"sent", -1}, {"queued", 0}},
       "invalid args `sent` for command `mcp_hub_reconnect_log`: invalid value: integer `-1`, expected u64"},
      {"mcp_hub_reconnect_log", {{"sent", 3}, {"queued", "0"}},
       "invalid args `queued` for command `mcp_hub_reconnect_log`: invalid type: string \"0\", expected u64"},
      {"game_mode_level", {{"level", "limit"}, {"pct", 256}},
       "invalid args `pct` for command `game_mode_level`: invalid value: integer `256`, expected u8"},
      {"game_mode_level", {{"level", "pause"}},
       "invalid args `pct` for command `game_mode_level`: command game_mode_level missing required key pct"},
      {"api_cost_key_set_status", {{"provider", "anthropic"}, {"keyId", "k"}, {"active", true}},
       "invalid args `confirmed` for command `api_cost_key_set_status`: command api_cost_key_set_status missing "
       "required key confirmed"},
      {"term_transcript", {{"id", "term:a"}, {"cursor", "x"}},
       "invalid args `cursor` for command `term_transcript`: invalid type: string \"x\", expected u64"},
      {"create_skill", {{"payload", fw::Json::object()}},
       "invalid args `payload` for command `create_skill`: invalid type: map, expected a string"},
      {"setup_progress_save", {{"body", 1}},
       "invalid args `body` for command `setup_progress_save`: invalid type: integer `1`, expected a string"},
      {"sys_memory_action", {{"action", true}},
       "invalid args `action` for command `sys_memory_action`: invalid type: boolean `true`, expected a string"},
      {"dot_profiles", {{"ids", {"a", 1}}},
       "invalid args `ids` for command `dot_profiles`: invalid type: integer `1`, expected a string"},
      {"remote_unseal", {{"data", fw::Json::array()}},
       "invalid args `data` for command `remote_unseal`: invalid type: sequence, expected a string"},
  };
  std::string input;
  int id = 0;
  // With no label or origin the calls come from the main window's own page, so the capability
  // check cannot answer in place of the argument check.
  for (const auto& c : cases) input += line(++id, c.cmd, c.args, nullptr, nullptr);
  auto r = run_ipc(input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Turns the row index back into the id given above: index 0 was sent as id 1.
    const int n = static_cast<int>(i) + 1;
    EXPECT_EQ(r.answer(n), (fw::Json{{"id", n}, {"err", cases[i].err}})) << cases[i].cmd;
  }
}

}  // namespace
