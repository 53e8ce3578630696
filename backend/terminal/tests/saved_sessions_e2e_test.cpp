// Tabs across a restart, through the zebk-ipc harness: the exit sequence of
// one run saves a tab's exact scrollback, and the next run's term_open of the
// same id hands it back once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "terminal/scrollback.h"
#include "terminal/session_base64.h"
#include "testing/ipc_client.h"

using namespace zk_test;
namespace fs = std::filesystem;

namespace {

std::string b64(const std::string& s) { return terminal::base64_encode(s); }
// Terminal bytes travel as base64 because JSON strings can't carry arbitrary bytes. `v` must hold
// valid base64.
std::string unb64(const Json& v) { return *terminal::base64_decode(v.get<std::string>()); }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Keeps the permission bits and drops the file type, so the result compares directly with 0700 or
// 0600.
unsigned mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// One home folder serves a whole test, and each start() is a new run on it, so what one run leaves
// behind is what the next one finds.
class Restart : public ::testing::Test {
 protected:
  fs::path home;

  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    home = ::mkdtemp(t);
    fs::create_directories(home / ".claude");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path folder() const { return home / ".local/share/com.zeb-works.korvane/terminal-sessions"; }

  // One run of the application.
  std::unique_ptr<IpcClient> start() {
    IpcClient::Options o;
    // HOME, the data folder and temporary files all point into the test's home, and the shell is
    // fixed. CLAUDE_CONFIG_DIR is removed so that the caller's own setting can't leak in.
    o.set_env = {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"TMPDIR", home.string()},
                 {"SHELL", "/bin/bash"}};
    o.unset_env = {"CLAUDE_CONFIG_DIR"};
    return std::make_unique<IpcClient>(std::move(o));
  }
  static Json open(IpcClient& ipc, const std::string& id, std::optional<bool> restore = std::nullopt) {
    Json args = {{"id", id}, {"cwd", "/"}, {"cols", 80}, {"rows", 24}};
    // Left out, the argument takes the command's default, which restores.
    if (restore) args["restore"] = *restore;
    return ipc.call("term_open", args);
  }
  // Quits as the menu does, which runs the exit sequence, then ends the run.
  static void quit(IpcClient& ipc) {
    Json q = ipc.call("quit_app");
    EXPECT_TRUE(q.contains("ok")) << q.dump();
    ipc.shutdown();
  }
  static std::string output_of(const std::vector<Json>& events, const std::string& id) {
    // Output comes in chunks, so a marker can be split between events; callers search for it in
    // the joined text.
    std::string all;
    for (const auto& e : events)
      if (e.value("event", "") == "term-output" && e["payload"]["id"] == id) all += unb64(e["payload"]["data"]);
    return all;
  }
};

TEST_F(Restart, ATabsScrollbackIsSavedAtExitAndHandedBackOnce) {
  const std::string id = "term:t1";
  std::string saved_bytes;
  {
    auto ipc = start();
    Json opened = open(*ipc, id);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    // The shell falls silent after the marker (no echo, no prompt), so the
    // output seen so far is the whole scrollback.
    ipc->call("term_write", {{"id", id}, {"data", b64("stty -echo; printf 'ZK%s\\n' _done; exec sleep 600\n")}});
    // The command spells the marker as ZK%s and _done, so an echo of the typed line can't match;
    // what printf prints does contain ZK_done.
    ASSERT_TRUE(ipc->wait_until([&](const std::vector<Json>& ev) {
      return output_of(ev, id).find("ZK_done") != std::string::npos;
    }));
    Json snap = ipc->call("term_snapshot", {{"id", id}});
    saved_bytes = unb64(snap["ok"]["snapshot"]);
    // Live output and snapshot must agree byte for byte here, as the saved file is compared with
    // these bytes after the exit.
    ASSERT_EQ(saved_bytes, output_of(ipc->events(), id));
    quit(*ipc);
  }
  // The id's colon becomes an underscore in the file name. A plain shell gets a .json too, with a
  // null agent.
  EXPECT_EQ(read(folder() / "term_t1.bin"), saved_bytes);
  EXPECT_EQ(read(folder() / "term_t1.json"), R"({"agent":null})");
  EXPECT_EQ(mode(folder()), 0700u);
  EXPECT_EQ(mode(folder() / "term_t1.bin"), 0600u);
  EXPECT_EQ(mode(folder() / "term_t1.json"), 0600u);

  {
    // restore:false neither reads nor deletes, and an exit without open tabs
    // leaves the folder alone.
    auto ipc = start();
    Json opened = open(*ipc, id, false);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(opened["ok"]["restored"], "");
    EXPECT_TRUE(opened["ok"]["resume"].is_null());
    ipc->call("term_close", {{"id", id}});
    quit(*ipc);
  }
  EXPECT_EQ(read(folder() / "term_t1.bin"), saved_bytes);
  EXPECT_TRUE(fs::exists(folder() / "term_t1.json"));

  {
    // Without the restore argument this run takes the saved tab: opening returns the old bytes and
    // deletes both files at once, so a second open finds nothing.
    auto ipc = start();
    Json opened = open(*ipc, id);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(unb64(opened["ok"]["restored"]), saved_bytes);
    EXPECT_TRUE(opened["ok"]["resume"].is_null());
    EXPECT_EQ(opened["ok"]["snapshot"], "") << "the old output is not part of the new tab";
    EXPECT_FALSE(fs::exists(folder() / "term_t1.bin"));
    EXPECT_FALSE(fs::exists(folder() / "term_t1.json"));
    ipc->call("term_close", {{"id", id}});
    Json again = open(*ipc, id);
    EXPECT_EQ(again["ok"]["restored"], "") << "handed back once";
    ipc->call("term_close", {{"id", id}});
    quit(*ipc);
  }
}

TEST_F(Restart, RestoredTextIsSavedAgainWithTheNewOutputAtEveryExit) {
  const std::string id = "term:t2";
  const std::string mark(terminal::kRestoredMark);
  // Each run prints its own line; the shell then falls silent.
  auto run = [&](const std::string& line) {
    auto ipc = start();
    Json opened = open(*ipc, id);
    EXPECT_TRUE(opened.contains("ok")) << opened.dump();
    std::string restored = opened.contains("ok") ? unb64(opened["ok"]["restored"]) : "";
    ipc->call("term_write", {{"id", id}, {"data", b64("stty -echo; printf '%s\\n' " + line + "; exec sleep 600\n")}});
    // The terminal turns the newline into CR LF. In an echoed command the line is followed by a
    // semicolon, so this waits for the printed one.
    EXPECT_TRUE(ipc->wait_until([&](const std::vector<Json>& ev) { return output_of(ev, id).find(line + "\r\n") != std::string::npos; }));
    std::string output = output_of(ipc->events(), id);
    // A page that joins the tab again sees the restored text as well.
    Json snap = ipc->call("term_snapshot", {{"id", id}});
    // The mark goes in only where there is restored text, so the first run's snapshot is its plain
    // output.
    EXPECT_EQ(unb64(snap["ok"]["snapshot"]), restored.empty() ? output : restored + mark + output);
    quit(*ipc);
    return std::pair{restored, output};
  };
  auto [none, first] = run("RUN-ONE");
  EXPECT_EQ(none, "");
  auto [back1, second] = run("RUN-TWO");
  EXPECT_EQ(back1, first);
  auto [back2, third] = run("RUN-THREE");
  // The first run's text came back after two restarts, marked where each later run began.
  EXPECT_EQ(back2, first + mark + second);
  // What was restored is saved as it came, marks included, and each later run adds one: run two
  // leaves first + mark + second, run three puts mark + third behind that.
  EXPECT_EQ(read(folder() / "term_t2.bin"), first + mark + second + mark + third);
}

TEST_F(Restart, ASavedAgentMovesTheTabToItsFolderAndIsNotOfferedAgainFromTheQueue) {
  const std::string sid = "0123abcd-4567";
  fs::create_directories(home / "proj");
  fs::create_directories(folder());
  // The same agent is in the tab's file and in the queue, so opening the tab has to take it off
  // the queue.
  Json agent = {{"kind", "claude"}, {"sessionId", sid}, {"cwd", (home / "proj").string()}, {"flags", {"--model", "opus"}}};
  std::ofstream(folder() / "term_a.json") << Json{{"agent", agent}}.dump();
  std::ofstream(folder() / "term_a.bin") << "old screen";
  std::ofstream(folder() / "resume-queue.pending") << Json::array({agent}).dump();

  auto ipc = start();
  Json opened = open(*ipc, "term:a");
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  // The open call asked for "/", but the saved agent's folder, which exists here, takes its place.
  EXPECT_EQ(opened["ok"]["cwd"], (home / "proj").string());
  EXPECT_EQ(unb64(opened["ok"]["restored"]), "old screen");
  EXPECT_EQ(opened["ok"]["resume"]["sessionId"], sid);
  EXPECT_EQ(opened["ok"]["resume"]["flags"], Json({"--model", "opus"}));

  Json queue = ipc->call("term_take_pending_resume");
  ASSERT_TRUE(queue.contains("ok")) << queue.dump();
  EXPECT_EQ(queue["ok"], Json::array()) << "resumed by the tab already";
  // The queue file goes even though nothing was offered.
  EXPECT_FALSE(fs::exists(folder() / "resume-queue.pending"));
  ipc->call("term_close", {{"id", "term:a"}});
  quit(*ipc);
}

}  // namespace
