// conversation_action through the zebk-ipc harness, with a scripted stand-in
// for the daemon's "conversation" mode in place of the bundled daemon.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <tuple>

#include "testing/ipc_client.h"
#include "testing/source_dir.h"
#include "testing/test_support.h"
#include "testing/write_file.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;
using zk_test::write_file;

namespace {

std::vector<Json> read_lines(const fs::path& p) {
  std::ifstream f(p);
  std::vector<Json> out;
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

const std::string kId = "terminal-korvanetor-abc";
const std::string kTool = "toolu_01ABCDEF";

std::string ask_line(const std::string& uuid, const std::string& tool_use) {
  Json options = Json::array({{{"label", "A"}, {"description", "first"}}, {{"label", "B"}, {"description", "second"}}});
  Json block = {{"type", "tool_use"},
                {"id", tool_use},
                {"name", "AskUserQuestion"},
                {"input", {{"questions", Json::array({{{"question", "Which?"}, {"header", "Pick"}, {"options", options}}})}}}};
  return Json{{"type", "assistant"},
              {"uuid", uuid},
              {"timestamp", "2026-01-02T10:00:00.000Z"},
              {"message", {{"role", "assistant"}, {"content", Json::array({block})}}}}
      .dump();
}

std::string user_line(const std::string& uuid, const std::string& text) {
  return Json{{"type", "user"},
              {"uuid", uuid},
              {"timestamp", "2026-01-02T09:00:00.000Z"},
              {"message", {{"role", "user"}, {"content", text}}}}
      .dump();
}

class Conversation : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_ = temp_.dir();
    fs::create_directories(home_ / ".fake-daemon");
    auto exe = root_ / "res/daemon-dist/korvane-daemon/korvane-daemon";
    fs::create_directories(exe.parent_path());
    fs::copy_file(zk_test::source_path("backend/agents/tests/fixtures/daemon/korvane-daemon"), exe);
    ::chmod(exe.c_str(), 0755);
  }

  IpcClient::Options options(std::map<std::string, std::string> extra = {}) {
    IpcClient::Options o;
    o.set_env = {{"HOME", home_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"TMPDIR", root_.string()},
                 {"LANG", "ko_KR.UTF-8"},
                 {"ZK_SECRET_TOKEN", "not for the daemon"},
                 {"ZK_TEST_RESOURCE_DIR", (root_ / "res").string()}};
    for (auto& [k, v] : extra) o.set_env[k] = v;
    return o;
  }
  void script(const Json& s) { write_file(home_ / ".fake-daemon/conversation.json", s.dump()); }
  std::vector<Json> requests() { return read_lines(home_ / ".fake-daemon/requests.jsonl"); }

  // HOME, TMPDIR and the data folder of this process, which the harness inherits.
  zk_test::TempHome temp_;
  fs::path root_, home_;
};

Json call(IpcClient& ipc, const std::string& id, const std::string& action, const Json& payload) {
  Json args = {{"id", id}, {"action", action}};
  if (!payload.is_discarded()) args["payload"] = payload;
  return ipc.call("conversation_action", args);
}

TEST_F(Conversation, RequestChecksComeBeforeTheDaemon) {
  script({{"answers", {{"*", {{"ok", true}}}}}});
  IpcClient ipc(options());
  const std::string big(128000 - std::string(R"({"t":""})").size(), 'a');
  struct Case {
    std::string id, action;
    Json payload;
    const char* err;  // nullptr: reaches the daemon
  };
  const Case cases[] = {
      {"terminal", "get", Json::object(), nullptr},
      {"terminal:1", "get", Json::object(), "대화 ID가 올바르지 않습니다"},
      {"terminal" + std::string(101, 'x'), "get", Json::object(), "대화 ID가 올바르지 않습니다"},
      {"terminal" + std::string(100, 'x'), "get", Json::object(), nullptr},
      {"Terminal-1", "get", Json::object(), "대화 ID가 올바르지 않습니다"},
      {"termina", "get", Json::object(), "대화 ID가 올바르지 않습니다"},
      {kId, "Get", Json::object(), "허용되지 않은 대화 작업입니다"},
      {kId, "delete", Json::object(), "허용되지 않은 대화 작업입니다"},
      {kId, "delivery", Json::array({1}), "대화 요청 크기·형식 오류"},
      {kId, "input", "text", "대화 요청 크기·형식 오류"},
      {kId, "input", Json{{"t", big}}, nullptr},
      {kId, "input", Json{{"t", big + "a"}}, "대화 요청 크기·형식 오류"},
  };
  size_t reached = 0;
  for (const auto& c : cases) {
    auto r = call(ipc, c.id, c.action, c.payload);
    if (c.err) {
      EXPECT_EQ(r["err"], c.err) << c.id << " " << c.action;
    } else {
      EXPECT_EQ(r["ok"], (Json{{"ok", true}})) << c.id << " " << c.action << r.dump();
      ++reached;
    }
  }
  EXPECT_EQ(requests().size(), reached);
  // A null or absent payload is sent as an empty object.
  call(ipc, kId, "observe", nullptr);
  call(ipc, kId, "cancel", Json::value_t::discarded);
  auto sent = requests();
  ASSERT_EQ(sent.size(), reached + 2);
  EXPECT_EQ(sent[reached]["stdin"], R"({"action":"observe","id":"terminal-korvanetor-abc","payload":{}})");
  EXPECT_EQ(sent[reached + 1]["stdin"], R"({"action":"cancel","id":"terminal-korvanetor-abc","payload":{}})");
}

TEST_F(Conversation, DaemonRunsWithACuratedEnvironment) {
  script({{"answers", {{"get", {{"id", kId}, {"epoch", 1}}}}}});
  IpcClient ipc(options());
  auto r = call(ipc, kId, "get", Json{{"includeWorkers", true}});
  EXPECT_EQ(r["ok"], (Json{{"id", kId}, {"epoch", 1}}));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  const Json& env = sent[0]["env"];
  EXPECT_EQ(env["HOME"], home_.string());
  EXPECT_EQ(env["LANG"], "ko_KR.UTF-8");
  EXPECT_TRUE(env.contains("PATH"));
  EXPECT_FALSE(env.contains("ZK_SECRET_TOKEN"));
  EXPECT_FALSE(env.contains("ZK_TEST_RESOURCE_DIR"));
}

TEST_F(Conversation, DaemonFailuresBecomeOneText) {
  IpcClient ipc(options({{"ZK_TEST_CONVERSATION_MAX_BYTES", "4096"}}));
  struct Case {
    Json script;
    Json ok;
    const char* err;
  };
  const Case cases[] = {
      {{{"raw", ""}}, nullptr, "공용 대화 응답을 읽지 못했습니다"},
      {{{"raw", "{\"id\":"}}, nullptr, "공용 대화 응답을 읽지 못했습니다"},
      {{{"raw", "{\"fine\":1}"}, {"exit", 1}}, {{"fine", 1}}, nullptr},
      {{{"raw", "{\"error\":\"저장소가 잠겼습니다\"}"}}, nullptr, "저장소가 잠겼습니다"},
      {{{"raw", "{\"error\":\"\"}"}}, nullptr, "대화 작업 실행 실패"},
      {{{"raw", "{\"error\":\"  \\n\"}"}}, nullptr, "대화 작업 실행 실패"},
      {{{"raw", "{\"error\":7}"}}, {{"error", 7}}, nullptr},
      {{{"bytes", 4096}}, std::string(4094, 'x'), nullptr},
      {{{"bytes", 4097}}, nullptr, "대화 응답 크기 초과"},
  };
  for (const auto& c : cases) {
    script(c.script);
    auto r = call(ipc, kId, "observe", Json::object());
    if (c.err) EXPECT_EQ(r["err"], c.err) << c.script.dump() << r.dump();
    else EXPECT_EQ(r["ok"], c.ok) << c.script.dump() << r.dump();
  }
  // A refusal is cut to 300 characters.
  script({{"raw", Json{{"error", std::string(400, 'e')}}.dump()}});
  EXPECT_EQ(call(ipc, kId, "observe", Json::object())["err"], std::string(300, 'e'));
}

TEST_F(Conversation, ADaemonPastTheLimitIsKilled) {
  IpcClient ipc(options({{"ZK_TEST_CONVERSATION_DEADLINE_MS", "1000"}}));
  script({{"sleep", 60}, {"raw", "{}"}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call(ipc, kId, "observe", Json::object())["err"], "공용 대화 처리 시간 초과: 원본을 보존했습니다");
  // Killed, not waited for: the answer comes long before the daemon's own end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(Conversation, MissingDaemonIsTheLocatorsFailure) {
  auto exe = root_ / "res/daemon-dist/korvane-daemon/korvane-daemon";
  // A file that cannot be executed: found, but the run fails to start.
  ::chmod(exe.c_str(), 0644);
  IpcClient ipc(options());
  EXPECT_EQ(call(ipc, kId, "get", Json::object())["err"], "공용 대화 저장소를 실행하지 못했습니다");
  fs::remove(exe);
  auto r = call(ipc, kId, "get", Json::object());
  ASSERT_TRUE(r["err"].is_string()) << r.dump();
  EXPECT_TRUE(r["err"].get<std::string>().starts_with("daemon not bundled at ")) << r.dump();
}

TEST_F(Conversation, PageRecordsBecomeEntries) {
  // The active transcript holds one open card (kTool); a second card in the
  // page was answered in the native file (no longer open).
  auto native = home_ / "native.jsonl";
  write_file(native, ask_line("u-open", kTool) + "\n");
  Json records = Json::array({
      {{"segment", 0}, {"offset", 0}, {"line", user_line("u-1", "안녕")}},
      {{"segment", 1}, {"offset", 4096}, {"omitted", true}},
      {{"segment", 1}, {"offset", 8192}, {"omitted", true}, {"line", user_line("u-2", "다음")}},
      {{"segment", 2}, {"offset", 10}, {"closed", true}, {"line", ask_line("u-closed", kTool)}},
      {{"segment", 3}, {"offset", 20}, {"line", ask_line("u-open", kTool)}},
      {{"segment", 3}, {"offset", 30}, {"line", ask_line("u-old", "toolu_01ANSWERED")}},
      "not a record",
      {{"segment", -4}, {"line", user_line("u-3", "음수")}},
  });
  script({{"answers", {{"page", {{"records", records}, {"activeNativePath", native.string()}, {"cursor", 9}, {"epoch", 2}}}}}});
  IpcClient ipc(options());
  auto r = call(ipc, kId, "page", Json{{"cursor", 0}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const Json& page = r["ok"];
  EXPECT_FALSE(page.contains("records"));
  EXPECT_FALSE(page.contains("activeNativePath"));
  EXPECT_EQ(page["cursor"], 9);
  EXPECT_EQ(page["epoch"], 2);
  EXPECT_EQ(page["reset"], false);
  EXPECT_TRUE(page["unsupported"].is_null());
  ASSERT_EQ(page["pendingQuestions"].size(), 1u);
  EXPECT_EQ(page["pendingQuestions"][0]["toolUseId"], kTool);

  std::vector<std::string> ids;
  std::map<std::string, Json> by_id;
  for (const auto& e : page["entries"]) {
    ids.push_back(e["id"]);
    by_id[e["id"]] = e;
  }
  ASSERT_GE(ids.size(), 7u) << page.dump();
  EXPECT_TRUE(ids[0].starts_with("segment-0:")) << ids[0];
  EXPECT_EQ(ids[1], "segment-1:omitted-4096");
  EXPECT_EQ(ids[2], "segment-1:omitted-8192");
  EXPECT_TRUE(ids[3].starts_with("segment-1:")) << ids[3];
  EXPECT_EQ(by_id["segment-1:omitted-4096"],
            (Json{{"id", "segment-1:omitted-4096"},
                  {"role", "system"},
                  {"text", "큰 원문 항목은 화면 표시를 생략했습니다. 원본은 보존돼 있습니다."},
                  {"tool", nullptr},
                  {"ts", ""},
                  {"truncated", true}}));
  // Only the open card in a record that is not closed is pending.
  std::vector<std::tuple<std::string, std::string, bool>> cards;
  for (const auto& e : page["entries"])
    if (e.contains("question"))
      cards.emplace_back(e["id"].get<std::string>().substr(0, 10), e["question"]["toolUseId"], e["question"]["pending"]);
  using C = std::tuple<std::string, std::string, bool>;
  EXPECT_EQ(cards, (std::vector<C>{C{"segment-2:", kTool, false}, C{"segment-3:", kTool, true},
                                   C{"segment-3:", "toolu_01ANSWERED", false}}))
      << page.dump();
  EXPECT_TRUE(ids.back().starts_with("segment-0:")) << "a negative segment counts as 0";
}

TEST_F(Conversation, PageWithoutRecordsStillGetsItsMembers) {
  IpcClient ipc(options());
  script({{"answers", {{"page", {{"cursor", 0}}}}}});
  auto r = call(ipc, kId, "page", Json::object());
  EXPECT_EQ(r["ok"], (Json{{"cursor", 0}, {"entries", Json::array()}, {"reset", false}, {"unsupported", nullptr},
                           {"pendingQuestions", Json::array()}}));
  script({{"answers", {{"page", Json::array()}}}});
  EXPECT_EQ(call(ipc, kId, "page", Json::object())["err"], "대화 페이지 형식 오류");
}

TEST_F(Conversation, OtherPagesRefuseTheCommand) {
  script({{"answers", {{"*", {{"ok", true}}}}}});
  IpcClient ipc(options());
  auto r = ipc.call("conversation_action", {{"id", kId}, {"action", "get"}},
                    std::string("zebview://localhost/0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(r["err"], "blocked: terminal is available to the local app bundle only");
  EXPECT_TRUE(requests().empty());
}

}  // namespace
