/*
 * Checks how a one-shot daemon's output becomes a reply and how the folder chooser's answer is
 * passed on. The line picker is tested on plain strings first; then small shell scripts stand in
 * for the daemon to cover arguments, exit codes and the deadline.
 */
#include "terminal/daemon_oneshot.h"

#include <sys/stat.h>

#include "temp_home.h"
#include "terminal/pick_directory.h"

namespace files_test {
namespace {

using inventory::last_json_line;

// The search runs from the end and takes the first line that parses by itself, so a cut-off last
// line falls back to the one before it. An object spread over several lines is no reply, because
// none of its lines is a JSON value. An error object counts as a reply, and the byte E9, invalid
// as UTF-8 there, becomes U+FFFD.
TEST(DaemonOutput, TheLastParseableLineIsTheReply) {
  struct Case {
    std::string out;
    std::string want;  // the reply dumped, or the failure
  };
  const Case cases[] = {
      {"scanning servers...\n{\"servers\":[1]}\n\n", R"({"servers":[1]})"},
      {"{\"a\":1}\n{\"b\":2}\n", R"({"b":2})"},
      {"{\"a\":1}\n{\"b\":\n", R"({"a":1})"},
      {"{\"a\":1}\r\n   \r\n", R"({"a":1})"},
      {"  {\"a\":1}  ", R"({"a":1})"},
      {"{\n  \"a\": 1\n}\n", inventory::kNoJson},
      {"", inventory::kNoJson},
      {"\n\n  \n", inventory::kNoJson},
      {"{\"error\":\"no such skill\"}\n", R"({"error":"no such skill"})"},
      {"[1,2]\ndone\n", "[1,2]"},
      {"{\"name\":\"caf\xe9\"}\n", "{\"name\":\"caf\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) {
    auto r = last_json_line(c.out);
    EXPECT_EQ(r ? r->dump() : r.error(), c.want) << c.out;
  }
}

class DaemonRun : public TempHome {
 protected:
  // The script goes to one fixed path, so a test has one fake daemon at a time.
  fs::path fake(const std::string& body) {
    auto p = write(root_ / "korvane-daemon", "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

// A reply counts even though the script exits with 3 and writes to standard error. The count of 2
// shows that the path with a space arrives as one argument.
TEST_F(DaemonRun, ArgumentsReachTheDaemonAndFailuresStillAnswer) {
  auto exe = fake(
      "echo 'loading' \n"
      "echo 'noise' >&2\n"
      "printf '{\"args\":\"%s\",\"n\":%d}\\n' \"$*\" $#\n"
      "exit 3\n");
  auto r = inventory::run_daemon_json({exe, {"git-status", "/some where"}, "/usr/bin:/bin"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["args"], "git-status /some where");
  EXPECT_EQ((*r)["n"], 2);

  auto none = inventory::run_daemon_json({fake("echo 'not json'\n"), {"usage"}, "/usr/bin:/bin"});
  EXPECT_EQ(none.error(), "daemon produced no parseable JSON output");

  auto missing = inventory::run_daemon_json({root_ / "absent", {"usage"}, "/usr/bin:/bin"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("daemon invocation failed: ")) << missing.error();
}

TEST_F(DaemonRun, AHangingDaemonIsStoppedAtTheDeadline) {
  auto marker = root_ / "child.pid";
  auto exe = fake("echo 'working'\nsleep 1000 &\necho $! > " + marker.string() + "\nwait\n");
  auto r = inventory::run_daemon_json({exe, {"mcp-list"}, "/usr/bin:/bin", std::chrono::milliseconds(500)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("daemon timed out")) << r.error();
  // The daemon's own child went with it (the whole group was stopped).
  std::ifstream in(marker);
  pid_t child = 0;
  in >> child;
  ASSERT_GT(child, 0);
  // Signal 0 only asks whether the process exists. The wait lasts at most 6000 times 10 ms, a
  // minute, and ends early once the state field after the command name reads Z, a zombie.
  for (int i = 0; i < 6000 && ::kill(child, 0) == 0; ++i) {
    // Reaped by init once killed; wait for it to disappear.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string s;
    std::getline(stat, s);
    if (s.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Read afresh, since the loop may also have run out; an empty line means that the process is
  // gone.
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string s;
  std::getline(stat, s);
  EXPECT_TRUE(s.empty() || s.find(") Z ") != std::string::npos) << s;
}

// Bytes that are not UTF-8 are replaced in the answer, and a missing chooser counts as choosing
// nothing.
TEST(PickDirectory, AnswersOfTheChooser) {
  EXPECT_EQ(pick_directory::pick(pick_directory::stand_in(std::string("/home/u/proj"))), "/home/u/proj");
  EXPECT_EQ(pick_directory::pick(pick_directory::stand_in(std::string("/x/caf\xe9"))), "/x/caf\xef\xbf\xbd");
  EXPECT_EQ(pick_directory::pick(pick_directory::stand_in(std::nullopt)), std::nullopt);
  EXPECT_EQ(pick_directory::pick(nullptr), std::nullopt);
  // A chooser that drops its callback without answering closes the channel.
  auto dropping = std::make_shared<fw::desktop::Dialogs>();
  fw::desktop::FileDialog seen;
  // The callback is destroyed uncalled when this returns, and pick must then return instead of
  // waiting for good. The copied request shows what was asked for: a folder, with no title and no
  // start folder.
  dropping->pick = [&](fw::desktop::FileDialog d, std::function<void(std::optional<std::string>)>) { seen = d; };
  EXPECT_EQ(pick_directory::pick(dropping), std::nullopt);
  EXPECT_TRUE(seen.directory);
  EXPECT_FALSE(seen.save);
  EXPECT_EQ(seen.title, "");
  EXPECT_EQ(seen.start_dir, std::nullopt);
}

}  // namespace
}  // namespace files_test
