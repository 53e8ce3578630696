// The Antigravity model list over a fake `agy` on the PATH.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agents/agy_models.h"

namespace fs = std::filesystem;
using agy_models::AgyModel;

namespace {

// A temporary HOME whose ~/.local/bin (a folder every child's PATH holds)
// has a scripted `agy`: it counts its runs, prints `out`, waits `delay`
// seconds and exits with `status`.
struct FakeAgy {
  fs::path home;
  std::string old_home;
  FakeAgy() {
    char t[] = "/tmp/zk.XXXXXX";
    home = mkdtemp(t);
    fs::create_directories(home / ".local/bin");
    if (const char* h = getenv("HOME")) old_home = h;
    setenv("HOME", home.c_str(), 1);
    agy_models::clear_cache();
  }
  ~FakeAgy() {
    setenv("HOME", old_home.c_str(), 1);
    agy_models::clear_cache();
    agy_models::set_test_clock([] { return std::chrono::steady_clock::now(); });
    agy_models::set_test_limit(std::chrono::seconds(10));
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  void script(const std::string& out, int status = 0, const std::string& delay = "0") {
    fs::path p = home / ".local/bin/agy";
    std::ofstream(p) << "#!/bin/sh\n"
                     << "[ \"$1\" = models ] || exit 9\n"
                     << "[ \"" << delay << "\" = 0 ] || echo $$ > \"$HOME/pid\"\n"
                     << "echo run >> \"$HOME/runs\"\n"
                     << "printf '" << out << "'\n"
                     << "[ \"" << delay << "\" = 0 ] || exec sleep " << delay << "\n"
                     << "exit " << status << "\n";
    chmod(p.c_str(), 0755);
  }
  int runs() const {
    std::ifstream f(home / "runs");
    int n = 0;
    std::string l;
    while (std::getline(f, l)) ++n;
    return n;
  }
};

}  // namespace

TEST(AgyModels, ParsingTable) {
  std::string label100(100, 'L');
  std::string text = "MODEL\tName\n"
                     "gemini-3-pro\tGemini 3 Pro\r\n"
                     "a\tone char\n"
                     "bad_id\tx\n"
                     "bad/id\tx\n"
                     "-lead\tx\n"
                     "no tab here\n"
                     "  opus-4.5  \t\t\n"
                     "three\tsecond\tthird\n"
                     "long\t" + label100 + "\n"
                     "gemini-3-pro\tDuplicate\n"
                     "ctl\t\x01x\x7f" "y\xc2\x85z";
  std::vector<AgyModel> want = {{"gemini-3-pro", "Gemini 3 Pro"},
                                {"opus-4.5", "opus-4.5"},
                                {"three", "secondthird"},
                                {"long", std::string(80, 'L')},
                                {"ctl", "xyz"}};
  EXPECT_EQ(agy_models::parse(text), want);
  EXPECT_TRUE(agy_models::parse("").empty());
}

TEST(AgyModels, CacheFailuresAndTimeLimit) {
  FakeAgy f;
  auto now = std::chrono::steady_clock::now();
  agy_models::set_test_clock([&] { return now; });

  // A failing CLI gives [] and leaves nothing cached.
  f.script("m1\\tOne\\n", 1);
  EXPECT_TRUE(agy_models::load().empty());
  EXPECT_TRUE(agy_models::load().empty());
  EXPECT_EQ(f.runs(), 2);

  f.script("m1\\tOne\\n", 0);
  std::vector<AgyModel> one = {{"m1", "One"}};
  EXPECT_EQ(agy_models::load(), one);
  EXPECT_EQ(f.runs(), 3);
  now += std::chrono::minutes(5);
  f.script("m2\\tTwo\\n", 0);
  EXPECT_EQ(agy_models::load(), one);
  EXPECT_EQ(f.runs(), 3);
  now += std::chrono::minutes(6);
  std::vector<AgyModel> two = {{"m2", "Two"}};
  EXPECT_EQ(agy_models::load(), two);
  EXPECT_EQ(f.runs(), 4);

  // An empty list is not cached either.
  agy_models::clear_cache();
  f.script("header only\\n", 0);
  EXPECT_TRUE(agy_models::load().empty());
  EXPECT_TRUE(agy_models::load().empty());
  EXPECT_EQ(f.runs(), 6);

  // A CLI that never ends is killed at the limit, and its process is gone.
  agy_models::clear_cache();
  agy_models::set_test_limit(std::chrono::milliseconds(300));
  f.script("m3\\tThree\\n", 0, "1000");
  EXPECT_TRUE(agy_models::load().empty());
  // On a busy machine the kill may come before the script noted its pid;
  // whenever it did, that process must be gone.
  std::ifstream pidf(f.home / "pid");
  pid_t pid = 0;
  if (pidf >> pid) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "agy still runs";

  // Missing CLI.
  fs::remove(f.home / ".local/bin/agy");
  EXPECT_TRUE(agy_models::load().empty());
}
