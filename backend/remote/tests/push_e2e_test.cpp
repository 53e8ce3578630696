// phone_push end to end through the zebk-ipc harness: two paired phones, a
// real tab running the Claude stand-in over a transcript, and the loopback
// push service receiving one message per phone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "testing/ipc_client.h"
#include "testing/push_fake.h"
#include "testing/source_dir.h"

namespace {

namespace fs = std::filesystem;
using push_test::PushService;
using zk_test::IpcClient;
using Json = nlohmann::ordered_json;

const fs::path kBin = zk_test::source_path("backend/terminal/tests/fixtures/detect/bin");
const std::string kSid = "5b2f0c1e-3d4a-4b5c-9d6e-7f8091a2b3c4";

// term_write takes its data as base64. The single byte "M" (77) gives 77 >> 2 = 19, "T", then its
// last two bits shifted up by four, 16, "Q", and padding to "TQ==".
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    // Old bits run off the top of the 32-bit value. That is harmless, because only the lowest
    // `bits` bits are still waiting to be written.
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) out += t[(v >> (bits -= 6)) & 63];
  }
  // Two or four bits may be left over; they are moved to the top of a last group of six and filled
  // with zeros.
  if (bits) out += t[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}
// Creates no directories, so write_file has to have made the transcript first.
void append_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::app) << s; }

// Maps a working directory to its folder name under projects: /tmp/zk.Ab1/work becomes
// -tmp-zk-Ab1-work.
std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

// Shared by all calls of said, so no two assistant lines of a run have the same uuid.
int g_uuid = 0;
// One transcript line in which the assistant says a text. Like the other builders it ends in a
// newline, so lines can be joined and appended directly.
std::string said(const std::string& text) {
  return Json({{"type", "assistant"}, {"uuid", "a" + std::to_string(++g_uuid)}, {"timestamp", "t"},
               {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}})
             .dump() +
         "\n";
}
Json question(const std::string& text, std::vector<std::string> labels, bool multi = false) {
  Json options = Json::array();
  for (const auto& l : labels) options.push_back({{"label", l}, {"description", "d"}});
  return {{"question", text}, {"header", "h"}, {"multiSelect", multi}, {"options", options}};
}
// A question stays pending until answer is appended with the same id, which also comes back as
// toolUseId in the notification.
std::string ask(const std::string& id, Json questions) {
  return Json({{"type", "assistant"}, {"uuid", id}, {"timestamp", "t"},
               {"message",
                {{"content", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", "AskUserQuestion"},
                                           {"input", {{"questions", questions}}}}})}}}})
             .dump() +
         "\n";
}
// Closes the question with this id. The "r-" keeps the line's own uuid apart from that of the
// question.
std::string answer(const std::string& id) {
  return Json({{"type", "user"}, {"uuid", "r-" + id}, {"timestamp", "t"},
               {"message", {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "ok"}}})}}}})
             .dump() +
         "\n";
}

std::string registration(const std::string& device, const std::string& token, bool hide) {
  return R"({"deviceId":")" + device + R"(","token":")" + token +
         R"(","platform":"ios","deviceName":"P","preferences":{"waiting":true,"done":true,"blocked":true,"hidePreview":)" +
         (hide ? "true" : "false") + "}}";
}

class PushEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/zk.XXXXXX";
    home_ = ::mkdtemp(tmpl);
    work_ = home_ / "work";
    fs::create_directories(work_);
    fs::create_directories(home_ / ".claude");
    // The certificates must exist before the service starts with them, and the service before the
    // harness, whose environment carries the service's origin.
    push_test::make_certificates(home_ / "certs");
    service_.emplace(home_ / "fake", home_ / "certs");
    service_->script({PushService::ok_ticket()});
    const fs::path data = home_ / ".local/share/com.zeb-works.korvane";
    write_file(data / "remote/devices.json", R"([
      {"deviceId":"ph-A","name":"A","pub":"cA==","pairedAt":1},
      {"deviceId":"ph-B","name":"B","pub":"cB==","pairedAt":2}])");
    // The order decides which message is which: ph-A, with previews, is the first one received and
    // ph-B, hiding them, the second.
    write_file(data / "push-tokens.json", "[" + registration("ph-A", "ExpoPushToken[a]", false) + "," +
                                              registration("ph-B", "ExpoPushToken[b]", true) + "]");
    IpcClient::Options o;
    o.set_env = {{"HOME", home_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"SHELL", "/bin/bash"},
                 {"ZK_TEST_PUSH_ORIGIN", service_->origin()},
                 {"ZK_TEST_PUSH_CA", (home_ / "certs/ca.pem").string()}};
    // Values inherited from the developer's shell could point the agents' directories outside the
    // temporary home.
    o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
    o.keep_events = false;
    ipc_.emplace(std::move(o));
  }
  void TearDown() override {
    // The harness stops first, so nothing is still using the service or the files when they go.
    // The removal reports errors through ec instead of throwing.
    ipc_.reset();
    service_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  fs::path transcript() const {
    return home_ / ".claude" / "projects" / project_dir(work_.string()) / (kSid + ".jsonl");
  }
  Json call(const std::string& cmd, Json args) { return ipc_->call(cmd, args); }
  void open_claude(const std::string& id) {
    Json r = call("term_open", {{"id", id}, {"cwd", work_.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    r = call("term_write", {{"id", id}, {"data", base64((kBin / "claude").string() + " " + kSid + " busy\r")}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    // The agent starts asynchronously: wait until the tab's transcript resolves.
    Json last;
    // Up to 300 rounds with 50 ms of sleep, at least 15 seconds before giving up. Each round also
    // moves the transcript clock on by 3000 ms.
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(call("test_transcript_clock", {{"advanceMs", 3000}}).contains("ok"));
      last = call("term_transcript", {{"id", id}});
      if (last.contains("ok") && last["ok"]["sessionId"] == kSid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the agent was not seen: " << last.dump();
  }
  // Sends one notification (the repeat window moved out of the way first)
  // and answers the messages the push service received, in order.
  std::vector<Json> push(const std::string& panel, const std::string& kind, const std::string& title = "빌드 작업") {
    EXPECT_TRUE(call("test_push_hooks", {{"advanceMs", 60'000}}).contains("ok"));
    // Forgets earlier messages, so the result holds this notification's only.
    service_->clear();
    Json r = call("phone_push", {{"panelId", panel}, {"title", title}, {"kind", kind}});
    // Success is an "ok" of null. The default is a text because a missing "ok" would otherwise
    // look just like null.
    EXPECT_EQ(r.value("ok", Json("not ok")), Json()) << r.dump();
    std::vector<Json> out;
    // Read straight after the answer with no waiting, so this relies on the command having
    // delivered its messages by then.
    for (const auto& b : service_->bodies()) out.push_back(Json::parse(b));
    return out;
  }

  fs::path home_;
  fs::path work_;
  std::optional<PushService> service_;
  std::optional<IpcClient> ipc_;
};

TEST_F(PushEndToEnd, TabNotificationsFollowTheTranscript) {
  // The transcript is in place before the agent starts, with a question pending for the first
  // notification.
  write_file(transcript(), said("배포 설정을 바꿨어요") +
                               ask("toolu_q1", Json::array({question("어느 환경에 배포할까요?", {"스테이징", "운영"})})));
  ASSERT_NO_FATAL_FAILURE(open_claude("term:p"));

  // A pending single-select question with options.
  auto sent = push("p", "waiting");
  ASSERT_EQ(sent.size(), 2u);
  // The whole text is compared, which fixes the key order as well. With one single-select question
  // the first option is given as the recommendation, and the category is zeb_question.
  EXPECT_EQ(sent[0].dump(),
            R"({"to":"ExpoPushToken[a]","title":"빌드 작업","body":"질문에 답을 기다려요 · 어느 환경에 배포할까요? · 권장: 스테이징",)"
            R"("sound":"default","channelId":"tabs","data":{"panelId":"p","kind":"question","toolUseId":"toolu_q1"},)"
            R"("ttl":3600,"categoryId":"zeb_question"})");
  // The phone that hides previews gets the heading alone.
  EXPECT_EQ(sent[1].dump(),
            R"({"to":"ExpoPushToken[b]","title":"빌드 작업","body":"질문에 답을 기다려요",)"
            R"("sound":"default","channelId":"tabs","data":{"panelId":"p","kind":"question","toolUseId":"toolu_q1"},)"
            R"("ttl":3600,"categoryId":"zeb_question"})");

  // The rows are steps, not separate cases: what one appends to the transcript stays for those
  // after it. The permission row therefore still previews the sentence written at the very start,
  // and once the Latin line is the newest, the remaining rows have no preview.
  const struct {
    const char* name;
    std::string append;
    const char* kind;
    std::string title;
    // What the first phone (previews on) receives.
    std::string out_title, heading, detail, category;
    Json data;
  } rows[] = {
      {"two questions: no recommendation, an open question",
       answer("toolu_q1") + ask("toolu_q2", Json::array({question("첫 질문?", {"가"}), question("둘째 질문?", {"나"})})),
       "waiting", "빌드 작업", "빌드 작업", "질문에 답을 기다려요", "첫 질문?", "zeb_question_open",
       {{"panelId", "p"}, {"kind", "question"}, {"toolUseId", "toolu_q2"}}},
      {"a multi-select question is open too",
       answer("toolu_q2") + ask("toolu_q3", Json::array({question("고를 것?", {"가", "나"}, true)})),
       "waiting", "빌드 작업", "빌드 작업", "질문에 답을 기다려요", "고를 것?", "zeb_question_open",
       {{"panelId", "p"}, {"kind", "question"}, {"toolUseId", "toolu_q3"}}},
      {"no pending question: a permission wait with the newest answer as preview",
       answer("toolu_q3"), "waiting", "빌드 작업", "빌드 작업", "승인을 기다려요", "배포 설정을 바꿨어요",
       "zeb_permission", {{"panelId", "p"}, {"kind", "permission"}}},
      {"done: the newest assistant line as preview", said("테스트를 모두 통과했어요\n자세한 내용은 아래에"), "done",
       "빌드 작업", "빌드 작업", "응답 끝", "테스트를 모두 통과했어요", "", {{"panelId", "p"}}},
      {"blocked", "", "blocked", "빌드 작업", "빌드 작업", "막힘 · 확인해 주세요", "테스트를 모두 통과했어요", "",
       {{"panelId", "p"}}},
      {"a mostly Latin preview is left out", said("All tests passed and the build is green"), "done", "빌드 작업",
       "빌드 작업", "응답 끝", "", "", {{"panelId", "p"}}},
      {"an empty title", "", "done", "", "Zeb Korvane", "응답 끝", "", "", {{"panelId", "p"}}},
      {"a fully redacted title", "", "done", "password 1234", "Zeb Korvane", "응답 끝", "", "", {{"panelId", "p"}}},
      {"the title is made safe", "", "done", "빌드 ~/work 끝남\n둘째", "빌드 끝남", "응답 끝", "", "", {{"panelId", "p"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.append.empty()) append_file(transcript(), row.append);
    // The row's append has to be on disk before the notification is sent, because the preview and
    // the kind of wait are taken from the transcript.
    sent = push("p", row.kind, row.title);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["title"], row.out_title);
    // Without a detail the separator must be absent too, not left hanging after the heading.
    EXPECT_EQ(sent[0]["body"], row.detail.empty() ? row.heading : row.heading + " · " + row.detail);
    EXPECT_EQ(sent[0]["data"], row.data);
    // Some rows expect no category at all; the empty default lets them share this check with the
    // others.
    EXPECT_EQ(sent[0].value("categoryId", ""), row.category);
    // The other phone: the heading only, the same data and category.
    EXPECT_EQ(sent[1]["body"], row.heading);
    EXPECT_EQ(sent[1]["data"], row.data);
    EXPECT_EQ(sent[1].value("categoryId", ""), row.category);
  }
}

// Nothing can be asked where no agent runs, so a wait is taken as one for permission.
TEST_F(PushEndToEnd, NoAgentMeansAPermissionWait) {
  Json r = call("term_open", {{"id", "term:shell"}, {"cwd", work_.string()}, {"cols", 80}, {"rows", 24}, {"restore", false}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  // "shell" is an open tab without an agent, while no tab was opened for "closed"; both must give
  // the same message.
  for (const char* panel : {"shell", "closed"}) {
    SCOPED_TRACE(panel);
    auto sent = push(panel, "waiting");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["body"], "승인을 기다려요");
    EXPECT_EQ(sent[0]["categoryId"], "zeb_permission");
    EXPECT_EQ(sent[0]["data"], (Json{{"panelId", panel}, {"kind", "permission"}}));
  }
  // Done without an agent: the kind's heading, nothing more.
  auto sent = push("shell", "done");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["body"], "응답 끝");
  EXPECT_FALSE(sent[0].contains("categoryId"));
}

}  // namespace
