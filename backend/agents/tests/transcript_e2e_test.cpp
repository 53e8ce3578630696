// term_transcript and term_claude_queue through the zebk-ipc harness, on real
// tabs running small stand-ins for the agents' CLIs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/ipc_client.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

namespace {

// The detection tests' stand-ins for the agents' CLIs.
const fs::path kBin = zk_test::source_path("backend/terminal/tests/fixtures/detect/bin");
const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const std::string kCodexId = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) out += t[(v >> (bits -= 6)) & 63];
  }
  if (bits) out += t[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}
void append_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::app) << s; }

std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

std::string user(const std::string& uuid, const std::string& text) {
  return Json({{"type", "user"}, {"uuid", uuid}, {"timestamp", "t"}, {"message", {{"content", text}}}}).dump() + "\n";
}

struct Harness {
  fs::path home;
  fs::path work;
  std::optional<IpcClient> ipc;

  Harness() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    home = mkdtemp(tmpl);
    work = home / "work";
    fs::create_directories(work);
    fs::create_directories(home / ".claude");
    IpcClient::Options o;
    o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"}};
    o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
    o.keep_events = false;
    ipc.emplace(std::move(o));
  }
  ~Harness() {
    ipc.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path transcript() const { return home / ".claude" / "projects" / project_dir(work.string()) / (kSid + ".jsonl"); }

  void open(const std::string& id) {
    Json r = ipc->call("term_open", {{"id", id}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  void type(const std::string& id, const std::string& text) {
    Json r = ipc->call("term_write", {{"id", id}, {"data", base64(text)}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  Json call(const std::string& cmd, Json args, std::optional<std::string> origin = std::nullopt) {
    return ipc->call(cmd, args, origin);
  }
  Json page(Json args) {
    Json r = call("term_transcript", args);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"] : Json();
  }
  void expire_cache() { ASSERT_TRUE(call("test_transcript_clock", {{"advanceMs", 3000}}).contains("ok")); }
  // Asks until the page satisfies `pred` (the tab's program starts
  // asynchronously), moving the cache's clock past each remembered answer.
  Json poll(const std::string& id, const std::function<bool(const Json&)>& pred) {
    Json last;
    for (int i = 0; i < 300; ++i) {
      expire_cache();
      last = page({{"id", id}});
      if (pred(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "last page: " << last.dump();
    return last;
  }
  void wait_foreground_gone(const std::string& id) {
    for (int i = 0; i < 300; ++i) {
      Json r = call("term_foreground", {{"id", id}});
      if (r.contains("ok") && r["ok"].is_null()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the agent did not end";
  }
};

bool unsupported_is(const Json& p, const std::string& text) { return p.value("unsupported", "") == text; }

}  // namespace

TEST(TranscriptEndToEnd, RefusalsAndTabsWithoutAChatAgent) {
  Harness h;
  Json closed = h.page({{"id", "term:none"}});
  EXPECT_EQ(closed.dump(), R"({"sessionId":null,"entries":[],"cursor":0,"hasMore":false,"reset":false,"unsupported":"터미널이 열려 있지 않습니다"})");
  EXPECT_EQ(h.call("term_claude_queue", {{"id", "term:none"}})["err"], "터미널이 열려 있지 않습니다");
  EXPECT_EQ(h.call("term_transcript", {{"id", "term:none"}, {"sessionId", "bad id!"}})["err"], "세션 id 가 올바르지 않습니다");
  EXPECT_EQ(h.call("term_claude_queue", {{"id", "term:none"}, {"sessionId", std::string(65, 'a')}})["err"], "세션 id 가 올바르지 않습니다");
  EXPECT_EQ(h.call("term_transcript", {{"id", "term:none"}}, "https://example.com/")["err"],
            "Command term_transcript not allowed by ACL");

  ASSERT_NO_FATAL_FAILURE(h.open("term:s"));
  h.poll("term:s", [](const Json& p) { return unsupported_is(p, "에이전트가 돌고 있지 않습니다") && p["sessionId"].is_null(); });
  EXPECT_EQ(h.call("term_claude_queue", {{"id", "term:s"}})["err"], "에이전트가 돌고 있지 않습니다");

  // Claude whose session id the detector does not take.
  ASSERT_NO_FATAL_FAILURE(h.type("term:s", (kBin / "claude").string() + " zz-not-a-session idle\r"));
  h.poll("term:s", [](const Json& p) { return unsupported_is(p, "세션을 확인하지 못했습니다"); });
  ASSERT_NO_FATAL_FAILURE(h.type("term:s", "\x04"));
  h.wait_foreground_gone("term:s");

  // Claude with a session whose transcript does not exist.
  ASSERT_NO_FATAL_FAILURE(h.type("term:s", (kBin / "claude").string() + " " + kSid + " idle\r"));
  h.poll("term:s", [](const Json& p) { return unsupported_is(p, "대화 기록을 찾지 못했습니다"); });
  ASSERT_NO_FATAL_FAILURE(h.type("term:s", "\x04"));
  h.wait_foreground_gone("term:s");

  // Something else in the foreground.
  fs::path bin = h.home / "bin";
  write_file(bin / "gemini", "#!/bin/sh\nread x\n");
  fs::permissions(bin / "gemini", fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(h.type("term:s", (bin / "gemini").string() + "\r"));
  h.poll("term:s", [](const Json& p) { return unsupported_is(p, "Claude/Codex 탭에서 대화를 볼 수 있습니다"); });
}

TEST(TranscriptEndToEnd, ClaudeTabPagesQueueAndCache) {
  Harness h;
  write_file(h.transcript(), user("u1", "first") + user("u2", "second") +
                                 Json({{"type", "queue-operation"}, {"operation", "enqueue"}, {"content", "later"}, {"timestamp", "q1"}}).dump() + "\n" +
                                 R"({"type":"user","uuid":"u3","message":{"content":"thi)");
  ASSERT_NO_FATAL_FAILURE(h.open("term:c"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:c", (kBin / "claude").string() + " " + kSid + " busy\r"));
  Json p = h.poll("term:c", [](const Json& p) { return p["sessionId"] == kSid; });
  ASSERT_EQ(p["entries"].size(), 2u);
  EXPECT_EQ(p["entries"][1]["text"], "second");
  EXPECT_EQ(p["before"], 0);
  EXPECT_EQ(p["hasMore"], false);
  EXPECT_EQ(p["pendingQuestions"], Json::array());
  uint64_t cursor = p["cursor"];
  EXPECT_EQ(cursor, fs::file_size(h.transcript()) - std::string(R"({"type":"user","uuid":"u3","message":{"content":"thi)").size());

  Json q = h.call("term_claude_queue", {{"id", "term:c"}, {"sessionId", kSid}});
  EXPECT_EQ(q["ok"].dump(), R"([{"content":"later","at":"q1"}])");
  EXPECT_EQ(h.call("term_claude_queue", {{"id", "term:c"}, {"sessionId", "0000aaaa"}})["err"], "Claude 세션이 바뀌었습니다");

  // The half-written line: nothing until its line feed arrives.
  Json same = h.page({{"id", "term:c"}, {"cursor", cursor}});
  EXPECT_EQ(same["entries"].size(), 0u);
  EXPECT_EQ(same["cursor"], cursor);
  append_file(h.transcript(), "rd\"}}\n");
  Json next = h.page({{"id", "term:c"}, {"cursor", cursor}, {"sessionId", kSid}});
  ASSERT_EQ(next["entries"].size(), 1u);
  EXPECT_EQ(next["entries"][0]["text"], "third");
  EXPECT_EQ(next["entries"][0]["id"], "u3");
  EXPECT_FALSE(next.contains("before"));
  EXPECT_EQ(q = h.call("term_claude_queue", {{"id", "term:c"}}), q);

  // An older session, a cursor and a before beyond the file.
  Json old = h.page({{"id", "term:c"}, {"cursor", 5}, {"sessionId", "0000aaaa-old"}});
  EXPECT_EQ(old["reset"], true);
  EXPECT_EQ(old["sessionId"], kSid);
  EXPECT_EQ(old["entries"].size(), 3u);
  EXPECT_EQ(h.page({{"id", "term:c"}, {"cursor", 1 << 30}})["reset"], true);
  Json back = h.page({{"id", "term:c"}, {"before", 1 << 30}});
  EXPECT_EQ(back["entries"].size(), 3u);
  EXPECT_EQ(back["cursor"], 0);
  EXPECT_EQ(back["reset"], false);
  EXPECT_EQ(h.call("term_transcript", {{"id", "term:c"}, {"cursor", "x"}}).contains("err"), true);

  // 300 KiB appended: read forward in pages of at most 160 KiB.
  uint64_t at = next["cursor"];
  for (int i = 0; i < 30; ++i) append_file(h.transcript(), user("n" + std::to_string(i), std::string(10 * 1024, 'n')));
  size_t got = 0;
  for (int step = 0; step < 10 && got < 30; ++step) {
    Json f = h.page({{"id", "term:c"}, {"cursor", at}});
    ASSERT_GT(f["entries"].size(), 0u);
    EXPECT_LE(f["entries"].dump().size(), 163840u + 2 + f["entries"].size());
    got += f["entries"].size();
    at = f["cursor"];
  }
  EXPECT_EQ(got, 30u);
  EXPECT_EQ(at, fs::file_size(h.transcript()));

  // The resolution is remembered for 3 s: with the clock held, the agent's
  // end is not seen until the clock moves on.
  ASSERT_NO_FATAL_FAILURE(h.type("term:c", "\x04"));
  h.wait_foreground_gone("term:c");
  EXPECT_EQ(h.page({{"id", "term:c"}})["sessionId"], kSid);
  ASSERT_TRUE(h.call("test_transcript_clock", {{"advanceMs", 2999}}).contains("ok"));
  EXPECT_EQ(h.page({{"id", "term:c"}})["sessionId"], kSid);
  ASSERT_TRUE(h.call("test_transcript_clock", {{"advanceMs", 1}}).contains("ok"));
  Json after = h.page({{"id", "term:c"}});
  EXPECT_TRUE(unsupported_is(after, "에이전트가 돌고 있지 않습니다")) << after.dump();
}

TEST(TranscriptEndToEnd, CodexTab) {
  Harness h;
  fs::path day = h.home / ".codex" / "sessions" / "2025" / "01";
  std::string meta = Json({{"type", "session_meta"}, {"payload", {{"id", kCodexId}, {"cwd", h.work.string()}}}}).dump() + "\n";
  fs::path older = day / "01" / ("rollout-2025-01-01T00-00-00-" + kCodexId + ".jsonl");
  fs::path newer = day / "02" / ("rollout-2025-01-02T00-00-00-" + kCodexId + ".jsonl");
  std::string said = Json({{"type", "response_item"}, {"timestamp", "t"},
                           {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", Json::array({{{"type", "output_text"}, {"text", "hello"}}})}}}}).dump() + "\n";
  write_file(older, meta);
  write_file(newer, meta + said);
  ASSERT_NO_FATAL_FAILURE(h.open("term:x"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:x", (kBin / "codex").string() + " " + older.string() + "\r"));
  Json p = h.poll("term:x", [](const Json& p) { return p["sessionId"] == kCodexId; });
  ASSERT_EQ(p["entries"].size(), 1u);  // the newer day folder wins
  EXPECT_EQ(p["entries"][0]["text"], "hello");
  EXPECT_TRUE(p["entries"][0]["id"].get<std::string>().starts_with("codex-"));
}
