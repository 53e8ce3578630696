// Game mode's status files, the script runs and the three commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agents/agent_activity.h"
#include "monitor/game_mode.h"
#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using zk_test::TempHome;

// Gives each test a temporary home with the .zeb-korvane/bin folder in it. Tests write the state
// files by hand, and status() reads them afresh on each call, so a test can change a file and ask
// again.
class GameModeStatusTest : public ::testing::Test {
 protected:
  TempHome home;
  // Initialised from home, so it has to be declared after it.
  fs::path dot = home.dir() / ".zeb-korvane";
  void SetUp() override { fs::create_directories(dot / "bin"); }
  void put(const std::string& name, const std::string& text) { std::ofstream(dot / name) << text; }
  game_mode::GameModeStatus status() { return game_mode::read_status(home.dir()); }
  // A script that records its arguments and environment and applies them.
  void install_script(const std::string& body) {
    fs::path s = dot / "bin" / "game-mode";
    std::ofstream(s) << body;
    // Has to be executable, and the stream above is a temporary that is already closed here; Linux
    // would not run a script still open for writing.
    fs::permissions(s, fs::perms::owner_all);
  }
};

// The number in heavy.budget goes before the one in gamemode.level, and without either the share
// is 25. A result is held between 5 and 90: 3 becomes 5 and +95 becomes 90. 300 is not cut to 90
// but dropped, so the 50 of the level file counts. The level word is trimmed but case-sensitive,
// so "Pause" falls back to limit.
TEST_F(GameModeStatusTest, BudgetAndLevel) {
  struct Row {
    const char* budget;  // nullptr: no file
    const char* level;
    const char* want_level;
    int want_pct;
  } rows[] = {
      {"7", "limit 50", "limit", 7},      {"3", "limit 50", "limit", 5},    {"300", "limit 50", "limit", 50},
      {nullptr, "limit", "limit", 25},    {nullptr, "limit x", "limit", 25}, {nullptr, "Pause", "limit", 25},
      {nullptr, " pause\n", "pause", 25}, {"+95", nullptr, "limit", 90},     {nullptr, "limit +40", "limit", 40},
      {"12", "pause", "pause", 12},
  };
  for (const auto& r : rows) {
    // The rows share one home, so files of the row before must go, or a row without a file would
    // read the old one.
    fs::remove(dot / "heavy.budget");
    fs::remove(dot / "gamemode.level");
    if (r.budget) put("heavy.budget", r.budget);
    if (r.level) put("gamemode.level", r.level);
    auto s = status();
    EXPECT_EQ(s.level, r.want_level) << (r.budget ? r.budget : "-") << " / " << (r.level ? r.level : "-");
    EXPECT_EQ(s.budget_pct, r.want_pct) << (r.budget ? r.budget : "-") << " / " << (r.level ? r.level : "-");
  }
}

TEST_F(GameModeStatusTest, FlagsGameAndReport) {
  // The game's name is the first line, trimmed and cut to 60 characters; the second line is
  // ignored.
  put("gamemode.auto", "  " + std::string(70, 'g') + "  \nsecond line\n");
  put("gamemode.off", "");
  auto s = status();
  EXPECT_TRUE(s.auto_on);
  EXPECT_TRUE(s.held_off);
  EXPECT_EQ(s.game, std::string(60, 'g'));
  // A blank first line gives no name, but the file's existence alone keeps auto_on set.
  put("gamemode.auto", "\n");
  EXPECT_FALSE(status().game.has_value());
  EXPECT_TRUE(status().auto_on);

  nlohmann::json jobs = nlohmann::json::array();
  jobs.push_back({{"name", std::string(100, 'n')}, {"kind", "heavy"}, {"procs", 3}, {"cpu", 250.5}, {"memMb", 900},
                  {"state", "running"}});
  // Each field is repaired by itself and the job is kept: the tab is removed from the name, the
  // unknown kind becomes batch, and the out-of-range numbers become 0.
  jobs.push_back({{"name", "a\tb"}, {"kind", "x"}, {"procs", 10000}, {"cpu", -3}, {"memMb", -1}, {"state", "paused"}});
  // A name that is not text becomes "?", and too large a cpu value is cut to 10,000 instead of
  // becoming 0.
  jobs.push_back({{"name", 7}, {"cpu", 1e9}, {"state", "limited"}});
  jobs.push_back({{"name", "queued one"}, {"state", "queued"}});
  jobs.push_back("not an object");
  put("work-status.json", nlohmann::json({{"updatedAt", 1700000000}, {"queue", 1000}, {"jobs", jobs}}).dump());
  s = status();
  EXPECT_EQ(s.jobs_at, 1700000000u);
  EXPECT_EQ(s.queue, 0u) << "above 999";
  // Five entries give three jobs: the queued one and the one that is no object are left out.
  ASSERT_EQ(s.jobs.size(), 3u);
  EXPECT_EQ(s.jobs[0], (game_mode::WorkJob{std::string(60, 'n'), "heavy", 3, 250.5, 900, "running"}));
  EXPECT_EQ(s.jobs[1], (game_mode::WorkJob{"ab", "batch", 0, 0, 0, "paused"}));
  EXPECT_EQ(s.jobs[2], (game_mode::WorkJob{"?", "batch", 0, 10'000, 0, "limited"}));

  // Twenty queued jobs hide a later running one.
  nlohmann::json many = nlohmann::json::array();
  // The limit of twenty counts entries as they stand in the report, before queued ones are left
  // out, so the running job in place 21 is not reached.
  for (int i = 0; i < 20; ++i) many.push_back({{"name", "q"}, {"state", "queued"}});
  many.push_back({{"name", "late"}, {"state", "running"}});
  put("work-status.json", nlohmann::json({{"updatedAt", 1}, {"queue", 3}, {"jobs", many}}).dump());
  EXPECT_TRUE(status().jobs.empty());
  EXPECT_EQ(status().queue, 3u);
  // A link is not read.
  fs::rename(dot / "work-status.json", home.dir() / "report.json");
  fs::create_symlink(home.dir() / "report.json", dot / "work-status.json");
  EXPECT_EQ(status().jobs_at, 0u);
}

// The agents' activity view reads the same report: both stop at the same
// size and the same number of jobs.
TEST_F(GameModeStatusTest, BothReadersShareTheReportLimits) {
  const uint64_t now_ms = 1'797'141'600'000;
  // Builds a report with the given number of jobs. Each space of padding adds exactly one byte, so
  // a report without padding shows how much is needed to reach a wanted size.
  auto report = [&](int jobs, size_t pad) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < jobs; ++i) list.push_back({{"name", "job" + std::to_string(i)}, {"state", "running"}});
    nlohmann::json j = {{"updatedAt", now_ms / 1000}, {"jobs", list}, {"pad", std::string(pad, ' ')}};
    std::string text = j.dump();
    return text;
  };
  std::string twenty_one = report(21, 0);
  put("work-status.json", twenty_one);
  EXPECT_EQ(status().jobs.size(), 20u);
  EXPECT_EQ(agent_activity::read_work_status(home.dir(), now_ms).size(), 20u);
  std::string base = report(2, 0);
  // One byte over 64 KiB: both readers drop the whole report instead of using part of it. The
  // report of exactly 65,536 bytes further down is read in full.
  std::string big = report(2, 65'537 - base.size());
  ASSERT_EQ(big.size(), 65'537u);
  put("work-status.json", big);
  EXPECT_TRUE(status().jobs.empty());
  EXPECT_EQ(agent_activity::read_work_status(home.dir(), now_ms).size(), 0u);
  std::string fits = report(2, 65'536 - base.size());
  put("work-status.json", fits);
  EXPECT_EQ(status().jobs.size(), 2u);
  EXPECT_EQ(agent_activity::read_work_status(home.dir(), now_ms).size(), 2u);
}

TEST_F(GameModeStatusTest, ScriptRuns) {
  EXPECT_EQ(game_mode::run_script(home.dir(), {"on"}).error(), "게임 모드 스크립트가 없습니다");
  // A link is not an installed script.
  std::ofstream(home.dir() / "real") << "exit 0\n";
  fs::create_symlink(home.dir() / "real", dot / "bin" / "game-mode");
  EXPECT_EQ(game_mode::run_script(home.dir(), {"on"}).error(), "게임 모드 스크립트가 없습니다");
  // The link has to go first, since install_script would otherwise write through it into the file
  // it points to.
  fs::remove(dot / "bin" / "game-mode");

  ::setenv("ZK_SECRET_OF_THE_APP", "x", 1);
  // Records its arguments and environment, then creates or removes heavy.paused, from which the
  // status takes its on value. It ends with 3 to show that the exit status does not decide the
  // result.
  install_script(
      "echo \"$@\" > \"$HOME/.zeb-korvane/args\"\n"
      "env | sort > \"$HOME/.zeb-korvane/env\"\n"
      "if [ \"$1\" = on ]; then : > \"$HOME/.zeb-korvane/heavy.paused\"; else rm -f \"$HOME/.zeb-korvane/heavy.paused\"; fi\n"
      "exit 3\n");
  auto on = game_mode::run_script(home.dir(), {"on"});
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_TRUE(on->on) << "an exit status other than 0 still reads the status";
  std::ifstream args(dot / "args");
  std::string a;
  std::getline(args, a);
  EXPECT_EQ(a, "on");
  std::ifstream env(dot / "env");
  std::vector<std::string> lines;
  for (std::string line; std::getline(env, line);) lines.push_back(line);
  // The shell adds variables of its own (PWD, SHLVL, LOGNAME...); none of
  // this process's reaches the script.
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  // The script gets the home passed to run_script and a fixed PATH, not the values of this
  // process.
  EXPECT_TRUE(has("HOME=" + home.dir().string()));
  EXPECT_TRUE(has("PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
  for (const auto& l : lines) EXPECT_EQ(l.find("ZK_SECRET_OF_THE_APP"), std::string::npos) << l;
  ::unsetenv("ZK_SECRET_OF_THE_APP");
  auto off = game_mode::run_script(home.dir(), {"off"});
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->on);
}

TEST_F(GameModeStatusTest, AScriptThatHangsIsEndedWithItsChildren) {
  ::setenv("ZK_TEST_GAME_MODE_DEADLINE_MS", "1500", 1);
  // Starts a child in the background, notes its process id and then hangs too. Ending the shell
  // alone would leave the child running.
  install_script("sleep 300 &\necho $! > \"$HOME/.zeb-korvane/child\"\nsleep 300\n");
  auto r = game_mode::run_script(home.dir(), {"on"});
  ::unsetenv("ZK_TEST_GAME_MODE_DEADLINE_MS");
  ASSERT_FALSE(r.ok());
  // The text names 20 seconds even though this test shortens the deadline to 1.5 seconds.
  EXPECT_EQ(r.error(), "게임 모드 전환이 20초 안에 끝나지 않았습니다");
  std::ifstream in(dot / "child");
  pid_t child = 0;
  in >> child;
  ASSERT_GT(child, 0);
  // The group was ended: wait for the child to be gone (it may be a zombie
  // of init for a moment).
  bool gone = false;
  // Waits at most 600 times 50 ms, about 30 seconds, and stops as soon as the child is gone.
  for (int i = 0; i < 600 && !gone; ++i) {
    std::ifstream st("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(st, line);
    // The line is empty when the process no longer exists. Otherwise its state letter follows the
    // command name in parentheses, and Z marks a zombie, which has already ended.
    gone = line.empty() || line.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

TEST_F(GameModeStatusTest, CommandsThroughTheHarness) {
  if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  // Appends instead of overwriting, so the file shows each run in order.
  install_script("echo \"$@\" >> \"$HOME/.zeb-korvane/args\"\n");
  zk_test::IpcClient ipc;
  using zk_test::Json;
  // The nearest values outside the accepted 5 to 90.
  for (int p : {4, 91})
    EXPECT_EQ(ipc.call("game_mode_level", {{"level", "limit"}, {"pct", p}})["err"], "게임 모드 방식이 올바르지 않습니다");
  EXPECT_EQ(ipc.call("game_mode_level", {{"level", "fast"}, {"pct", 50}})["err"], "게임 모드 방식이 올바르지 않습니다");
  EXPECT_TRUE(ipc.call("game_mode_level", {{"level", "limit"}, {"pct", 90}}).contains("ok"));
  // Pausing needs no share: 0 is accepted here, and the script is given no number.
  EXPECT_TRUE(ipc.call("game_mode_level", {{"level", "pause"}, {"pct", 0}}).contains("ok"));
  EXPECT_TRUE(ipc.call("game_mode_level", {{"level", "limit"}, {"pct", 256}}).contains("err"));
  Json set = ipc.call("game_mode_set", {{"on", true}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  EXPECT_EQ(set["ok"]["available"], true);
  std::ifstream args(dot / "args");
  std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  // Three lines for the three accepted calls, so the refused ones did not reach the script.
  EXPECT_EQ(all, "level limit 90\nlevel pause\non\n");
  Json st = ipc.call("game_mode_status", Json::object());
  ASSERT_TRUE(st.contains("ok"));
  // This script only records its arguments and writes no gamemode.level, so the status still shows
  // the default level, even after the call with pause.
  EXPECT_EQ(st["ok"]["level"], "limit");
}

// The blocking task of both switching commands: a failure inside it reaches
// the page as a value with its own text, never as a crashed command; what the
// body answers passes through unchanged.
TEST(GameModeTask, AFailingBodyIsAnErrorWithItsDescription) {
  // An exception's text is put after a fixed prefix, whereas an error returned by the body, as in
  // the next case, keeps its text without one.
  auto thrown = game_mode::run_task([]() -> fw::Result<fw::Json> { throw std::runtime_error("state file vanished"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "게임 모드 작업 실패: state file vanished");
  auto refused = game_mode::run_task([]() -> fw::Result<fw::Json> { return fw::err("게임 모드 스크립트가 없습니다"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "게임 모드 스크립트가 없습니다");
  auto fine = game_mode::run_task([]() -> fw::Result<fw::Json> { return fw::Json{{"on", true}}; });
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, (fw::Json{{"on", true}}));
}

}  // namespace
