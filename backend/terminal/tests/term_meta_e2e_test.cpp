// term_foreground through the zebk-ipc harness, with real tabs running small
// stand-ins for the agents' CLIs.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures/detect/fake_system.h"
#include "fixtures/detect/transcript_lines.h"
#include "fixtures/detect/harness_client.h"
#include "terminal/term_meta_context.h"
#include "testing/source_dir.h"

using namespace zk_test;

namespace {

const fs::path kBin = zk_test::source_path("backend/terminal/tests/fixtures/detect/bin");
const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const std::string kCodexId = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";

// Turns three bytes into four characters and pads the rest. The 5 bytes of "busy\r" give one full
// group and one ending in a single =, while the lone byte 0x04 gives "BA==". Empty input gives
// empty output.
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes above 0x7f from being sign-extended into the upper bits, which would
    // spoil the other bytes and push the index v >> 18 outside the table.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// One temporary home per test, with a harness process client using it. The order of the members
// matters: work is built from home, and the client starts in the constructor body, once the
// folders exist.
struct Harness {
  fs::path home = make_temp_dir();
  fs::path work = home / "work";
  std::optional<HarnessClient> ipc;

  Harness() {
    fs::create_directories(work);
    fs::create_directories(home / ".claude");  // tabs open only with an existing account folder
    ipc.emplace(std::map<std::string, std::optional<std::string>>{{"HOME", home.string()},
                                                                  {"XDG_DATA_HOME", (home / ".local/share").string()},
                                                                  {"SHELL", "/bin/bash"},
                                                                  {"CLAUDE_CONFIG_DIR", std::nullopt}});
  }
  ~Harness() {
    // The client goes first, so that the home is not removed while it is still in use. Removal
    // reports into ec instead of throwing, because an exception leaving a destructor would end the
    // test program.
    ipc.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well. Without an account the claudeConfigDir key is not sent at all.
  void open(const std::string& id, const std::optional<fs::path>& account = std::nullopt) {
    fw::Json args = {{"id", id}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}};
    if (account) args["claudeConfigDir"] = account->string();
    fw::Json r = ipc->call("term_open", args);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  // The data travels as base64, which lets control bytes through: \r acts as the Enter key and
  // \x04 as the end of input.
  void type(const std::string& id, const std::string& text) {
    fw::Json r = ipc->call("term_write", {{"id", id}, {"data", base64(text)}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  fw::Json foreground(const std::string& id, std::optional<std::string> origin = std::nullopt) {
    return ipc->call("term_foreground", {{"id", id}}, origin);
  }
  // Asks again until the answer satisfies `pred` (the tab's programs start
  // and write their files asynchronously); returns the last answer.
  fw::Json poll(const std::string& id, const std::function<bool(const fw::Json&)>& pred) {
    fw::Json last;
    for (int i = 0; i < 300; ++i) {
      last = foreground(id);
      if (last.contains("ok") && pred(last["ok"])) return last["ok"];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "last answer: " << last.dump();
    return last;
  }
};

bool is_null(const fw::Json& v) { return v.is_null(); }

}  // namespace

TEST(ForegroundEndToEnd, ClaudeTab) {
  Harness h;
  fs::path account = h.home / ".claude-work";
  fs::create_directories(account);
  // The transcript lies in the account's folder, not in the default .claude, so the token count is
  // found only if the tab's own account is used. Its folder name comes from the cwd the tab is
  // opened with.
  write_file(account / "projects" / term_meta::project_dir_name(h.work.string()) / (kSid + ".jsonl"),
             usage_line(10, 2000, 300));
  ASSERT_NO_FATAL_FAILURE(h.open("term:a", account));
  h.poll("term:a", is_null);  // a plain shell

  ASSERT_NO_FATAL_FAILURE(h.type("term:a", (kBin / "claude").string() + " " + kSid + " idle --model opus\r"));
  fw::Json a = h.poll("term:a", [](const fw::Json& v) { return v.is_object() && v["kind"] == "claude"; });
  EXPECT_EQ(a["configDir"], account.string());
  EXPECT_EQ(a["sessionId"], kSid);
  EXPECT_EQ(a["status"], "idle");
  EXPECT_EQ(a["cwd"], h.work.string());
  EXPECT_EQ(a["contextTokens"], 2310);
  EXPECT_EQ(a["version"], "2.0.0");
  EXPECT_EQ(a["flags"], fw::Json::array({"--model", "opus"}));
  EXPECT_FALSE(a.contains("busyCause"));

  // The CLI updates its record: the next answer follows it.
  ASSERT_NO_FATAL_FAILURE(h.type("term:a", "busy\r"));
  a = h.poll("term:a", [](const fw::Json& v) { return v.is_object() && v["status"] == "busy"; });
  // busyCause is present only now: the idle answer above had no such key.
  EXPECT_EQ(a["busyCause"], "turn");
  // The compaction line follows the usage line, so the count moves from 2310 to 5000 while the
  // program keeps running.
  append_file(account / "projects" / term_meta::project_dir_name(h.work.string()) / (kSid + ".jsonl"), compact_line(5000));
  h.poll("term:a", [](const fw::Json& v) { return v.is_object() && v["contextTokens"] == 5000; });

  // End of input ends the stand-in: back to a plain shell.
  ASSERT_NO_FATAL_FAILURE(h.type("term:a", "\x04"));
  h.poll("term:a", is_null);

  // Unknown tabs are not an error; foreign content is refused.
  EXPECT_TRUE(h.foreground("term:nope")["ok"].is_null());
  fw::Json refused = h.foreground("term:a", "https://example.com/");
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"], "Command term_foreground not allowed by ACL");
}

TEST(ForegroundEndToEnd, CodexTab) {
  Harness h;
  fs::path rollout = h.home / ".codex" / "sessions" / "2025" / "01" / "01" / ("rollout-2025-01-01T00-00-00-" + kCodexId + ".jsonl");
  write_file(rollout, line({{"type", "session_meta"}, {"payload", {{"id", kCodexId}, {"cwd", h.work.string()}}}}) +
                          line({{"type", "event_msg"}, {"payload", {{"type", "task_started"}}}}));
  ASSERT_NO_FATAL_FAILURE(h.open("term:c"));
  h.poll("term:c", is_null);
  ASSERT_NO_FATAL_FAILURE(h.type("term:c", (kBin / "codex").string() + " " + rollout.string() + "\r"));
  // Waiting for the kind alone would be too early: a codex process without an open rollout is
  // already named codex, with a null sessionId.
  fw::Json a = h.poll("term:c", [](const fw::Json& v) { return v.is_object() && v["kind"] == "codex" && !v["sessionId"].is_null(); });
  EXPECT_EQ(a["sessionId"], kCodexId);
  EXPECT_EQ(a["cwd"], h.work.string());
  EXPECT_EQ(a["status"], "busy");
  EXPECT_FALSE(a.contains("configDir"));

  append_file(rollout, line({{"type", "event_msg"}, {"payload", {{"type", "task_complete"}}}}));
  h.poll("term:c", [](const fw::Json& v) { return v.is_object() && v["status"] == "idle"; });
  ASSERT_NO_FATAL_FAILURE(h.type("term:c", "\x04"));
  h.poll("term:c", is_null);
}

// Several tabs in one call: each id gets what term_foreground answers for it
// alone, unknown and plain-shell tabs included.
TEST(ForegroundEndToEnd, SeveralTabsInOneCall) {
  Harness h;
  fs::path rollout = h.home / ".codex" / "sessions" / "2025" / "01" / "01" / ("rollout-2025-01-01T00-00-00-" + kCodexId + ".jsonl");
  write_file(rollout, line({{"type", "session_meta"}, {"payload", {{"id", kCodexId}, {"cwd", h.work.string()}}}}) +
                          line({{"type", "event_msg"}, {"payload", {{"type", "task_started"}}}}));
  ASSERT_NO_FATAL_FAILURE(h.open("term:c"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:plain"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:c", (kBin / "codex").string() + " " + rollout.string() + "\r"));
  // Serves as the reference for the combined call. Nothing is written to the rollout between the
  // two, so id, cwd and status must agree.
  fw::Json alone = h.poll("term:c", [](const fw::Json& v) { return v.is_object() && !v["sessionId"].is_null(); });

  fw::Json many = h.ipc->call("term_foregrounds", {{"ids", {"term:c", "term:plain", "term:nope"}}});
  ASSERT_TRUE(many.contains("ok")) << many.dump();
  // The answer is an object keyed by tab id, and the unknown tab counts too.
  EXPECT_EQ(many["ok"].size(), 3u) << many.dump();
  fw::Json codex = many["ok"]["term:c"];
  ASSERT_TRUE(codex.is_object()) << many.dump();
  EXPECT_EQ(codex["kind"], "codex");
  EXPECT_EQ(codex["sessionId"], alone["sessionId"]);
  EXPECT_EQ(codex["cwd"], alone["cwd"]);
  EXPECT_EQ(codex["status"], alone["status"]);
  EXPECT_TRUE(many["ok"]["term:plain"].is_null()) << many.dump();
  // The key is checked apart from its value, because a missing entry must not pass for an entry
  // that is null.
  EXPECT_TRUE(many["ok"].contains("term:nope") && many["ok"]["term:nope"].is_null()) << many.dump();

  // No ids, no tabs asked about: an empty answer, not an error.
  fw::Json none = h.ipc->call("term_foregrounds", {{"ids", fw::Json::array()}});
  EXPECT_EQ(none["ok"], fw::Json::object()) << none.dump();
  // The ids must be texts, and foreign content is refused as for one tab.
  fw::Json bad = h.ipc->call("term_foregrounds", {{"ids", "term:c"}});
  EXPECT_TRUE(bad.contains("err")) << bad.dump();
  fw::Json refused = h.ipc->call("term_foregrounds", {{"ids", {"term:c"}}}, "https://example.com/");
  EXPECT_EQ(refused["err"], "Command term_foregrounds not allowed by ACL") << refused.dump();

  ASSERT_NO_FATAL_FAILURE(h.type("term:c", "\x04"));
  h.poll("term:c", is_null);
}
