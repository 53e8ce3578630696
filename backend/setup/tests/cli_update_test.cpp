/*
 * Checks how the versions of installed command-line tools are read and compared, and how a pass
 * updates the tools and reports a row for each. Small shell scripts stand in for the tools and for
 * npm: they answer from version files, so an update is simulated by rewriting such a file, and
 * their log shows which commands were run. The search path, the deadline and the RUNNING flag
 * belong to the whole process, so tests set and reset them and cannot share a process in parallel.
 * The last test reads versions from real npm packages and is skipped when they are absent.
 */
#include "setup/cli_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A folder of fake CLIs, the only thing on the children's PATH. Each fake
// keeps its version in <name>.ver and appends its arguments to calls.log.
class CliUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    dir_ = fs::canonical(::mkdtemp(t));
    // Only the temporary folder is searched, so a real claude or npm on the machine can neither be
    // found nor updated by a test.
    cli_update::testing::set_path(dir_.string());
    cli_update::testing::set_deadline(std::chrono::minutes(5));
  }
  void TearDown() override {
    // Both overrides are process-wide. Left in place, they would point later tests at a deleted
    // folder or keep the three second deadline of the hanging test.
    cli_update::testing::set_path(std::nullopt);
    cli_update::testing::set_deadline(std::chrono::minutes(10));
    fs::remove_all(dir_);
  }

  // The stream is closed before this returns. That matters for scripts, since Linux refuses to
  // start a file that is still open for writing.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  // A file that does not exist reads as empty, so an empty calls.log means that no fake was ever
  // started.
  std::string read(const std::string& name) {
    std::ifstream f(dir_ / name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // A fake program: prints "<name> <version> (x)" for --version, and runs
  // `update_body` for its other arguments.
  void fake(const std::string& name, const std::string& version, const std::string& update_body) {
    write(name + ".ver", version + "\n");
    std::string d = dir_.string();
    // The version file is read on every call, so an update body that rewrites it changes the next
    // --version answer. Only shell builtins are used, because the search path holds nothing but
    // the fakes; other programs need a full path, such as /bin/sleep.
    write(name,
          "#!/bin/sh\n"
          "echo \"" + name + " $*\" >> " + d + "/calls.log\n"
          "if [ \"$1\" = --version ]; then read v < " + d + "/" + name + ".ver; echo \"" + name +
              " $v (fake)\"; exit 0; fi\n" + update_body + "\n");
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }
  // Changes the reported version without rewriting the script, so its update behaviour stays as it
  // was.
  void set_version(const std::string& name, const std::string& v) { write(name + ".ver", v + "\n"); }

  fs::path dir_;
};

// The expected shape of a result row; a nullptr argument becomes a JSON null, which is how an
// unknown version or an absent detail is reported.
fw::Json row(const char* tool, fw::Json from, fw::Json to, const char* status, fw::Json detail) {
  return fw::Json{{"tool", tool}, {"from", from}, {"to", to}, {"status", status}, {"detail", detail}};
}

// The first run of digits and dots with at least three numbers counts, without its outer dots. In
// the second case 1.2 is passed over for having two numbers, and ..3.4.5.. gives 3.4.5.
TEST(CliUpdateVersions, ParseVersion) {
  EXPECT_EQ(cli_update::parse_version("claude 2.0.14 (Claude Code)"), "2.0.14");
  EXPECT_EQ(cli_update::parse_version("v1.2 then ..3.4.5.."), "3.4.5");
  EXPECT_EQ(cli_update::parse_version("codex-cli 0.46.0\n"), "0.46.0");
  EXPECT_EQ(cli_update::parse_version("only 1.2 here"), std::nullopt);
  EXPECT_EQ(cli_update::parse_version("1..2"), std::nullopt);
  EXPECT_EQ(cli_update::parse_version(""), std::nullopt);
}

// Parts are compared as numbers, so 1.10.0 is newer than 1.9.9 because 10 > 9. If all shared parts
// are equal, the longer version is newer, even when the extra part is 0. A part that is empty, not
// a number or too large for an integer makes the answer false on either side, so no update is
// started on a guess.
TEST(CliUpdateVersions, IsNewer) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.9", true},   {"1.9.9", "1.10.0", false}, {"1.2.3", "1.2.3.0", false},
      {"1.2.3.0", "1.2.3", true},  {"1.2.3.1", "1.2.3", true}, {"1.2.3", "1.2.3", false},
      {"1.2.x", "1.2.3", false},   {"1.2.4", "1.2.x", false},  {"1..4", "1.2.3", false},
      {"99999999999999999999.0.0", "1.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_update::is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST_F(CliUpdateTest, NothingInstalledGivesFourMissingRowsAndStartsNoChild) {
  // This npm would work and log its call, so the empty log below shows that a missing tool is not
  // even looked up in the registry.
  write("npm", "#!/bin/sh\necho \"npm $*\" >> " + dir_.string() + "/calls.log\n");
  fs::permissions(dir_ / "npm", fs::perms::owner_all);
  auto r = cli_update::run_pass();
  ASSERT_TRUE(r) << r.error();
  fw::Json want = fw::Json::array();
  for (auto t : {"claude", "codex", "gemini", "agy"}) want.push_back(row(t, nullptr, nullptr, "missing", nullptr));
  EXPECT_EQ(*r, want);
  EXPECT_EQ(read("calls.log"), "");
  EXPECT_FALSE(cli_update::RUNNING.load());
}

// The steps build on each other: the fakes, their version files and calls.log carry over from one
// to the next, so their order matters.
TEST_F(CliUpdateTest, NpmToolRows) {
  // codex without npm on the PATH.
  fake("codex", "0.40.0", "exit 1");
  // The new version is null because it was never learned: without npm the look-up of the published
  // version already fails.
  EXPECT_EQ(cli_update::update_npm("codex", "codex", "@openai/codex").to_json(),
            row("codex", "0.40.0", nullptr, "failed", "npm view 실패"));

  // npm installs by rewriting the version file named by the package.
  std::string d = dir_.string();
  // What view announces and what install really puts in place come from separate files, so an
  // install can report success and still leave the wrong version.
  write("npm",
        "#!/bin/sh\necho \"npm $*\" >> " + d + "/calls.log\n"
        "if [ \"$1\" = view ]; then read v < " + d + "/published; echo \"$v\"; exit 0; fi\n"
        "if [ \"$1\" = install ]; then read v < " + d + "/after; echo \"$v\" > " + d + "/codex.ver; exit 0; fi\n"
        "exit 9\n");
  fs::permissions(dir_ / "npm", fs::perms::owner_all);

  write("published", "0.40.0\n");
  EXPECT_EQ(cli_update::update_npm("codex", "codex", "@openai/codex").to_json(),
            row("codex", "0.40.0", "0.40.0", "current", nullptr));
  // Has to be checked before the next step, which does install and adds to the same log.
  EXPECT_EQ(read("calls.log").find("npm install"), std::string::npos);

  write("published", "0.41.0\n");
  // The install exits with 0 but leaves 0.40.0 behind. The version is read again afterwards, so
  // the row is failed and shows the version found, not the one wanted.
  write("after", "0.40.0\n");
  EXPECT_EQ(cli_update::update_npm("codex", "codex", "@openai/codex").to_json(),
            row("codex", "0.40.0", "0.40.0", "failed", "설치 후 버전 확인 불일치"));
  // The install names the exact version that view gave, rather than whatever is the latest by
  // then.
  EXPECT_NE(read("calls.log").find("npm install -g @openai/codex@0.41.0"), std::string::npos);

  write("after", "0.41.0\n");
  EXPECT_EQ(cli_update::update_npm("codex", "codex", "@openai/codex").to_json(),
            row("codex", "0.40.0", "0.41.0", "updated", nullptr));

  // A failing install reports its last lines, last first.
  set_version("codex", "0.40.0");
  // Overwriting keeps the file's execute permission, so it need not be set again. When the install
  // itself fails, the row shows the version that was wanted, 0.41.0.
  write("npm", "#!/bin/sh\nif [ \"$1\" = view ]; then echo 0.41.0; exit 0; fi\necho a; echo b >&2; exit 1\n");
  EXPECT_EQ(cli_update::update_npm("codex", "codex", "@openai/codex").to_json(),
            row("codex", "0.40.0", "0.41.0", "failed", "b | a"));
}

// A native tool updates itself and no published version is asked for, so the outcome comes from
// its exit code and from its version before and after: unchanged is current, changed is updated.
TEST_F(CliUpdateTest, NativeToolRows) {
  std::string d = dir_.string();
  fake("claude", "2.0.14", "exit 0");
  EXPECT_EQ(cli_update::update_native("claude", "claude").to_json(),
            row("claude", "2.0.14", "2.0.14", "current", nullptr));

  fake("claude", "2.0.14", "echo 2.0.15 > " + d + "/claude.ver; exit 0");
  EXPECT_EQ(cli_update::update_native("claude", "claude").to_json(),
            row("claude", "2.0.14", "2.0.15", "updated", nullptr));

  // Four lines are printed and the last three are kept, newest first: w is dropped, the carriage
  // return after y is removed, and the result is z | y | x.
  fake("agy", "1.0.0", "printf 'w\\nx\\ny\\r\\nz\\n'; exit 3");
  EXPECT_EQ(cli_update::update_native("agy", "agy").to_json(), row("agy", "1.0.0", nullptr, "failed", "z | y | x"));
}

TEST_F(CliUpdateTest, SecondCallDuringAPassAnswersEmptyAndAHangingToolIsEnded) {
  std::string d = dir_.string();
  // The update marks that it started, then hangs in its own child.
  fake("claude", "2.0.14", "echo started > " + d + "/started; exec /bin/sleep 1000");
  // Short enough to end the hanging update soon, yet it leaves time for the second call below to
  // arrive while the first pass is still running.
  cli_update::testing::set_deadline(std::chrono::seconds(3));
  auto first = std::async(std::launch::async, [] { return cli_update::run_pass(); });
  // Waits up to 6000 * 10 ms = 60 s for the mark. Calling sooner could let the second call win the
  // race and run the pass itself.
  for (int i = 0; i < 6000 && !fs::exists(dir_ / "started"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir_ / "started"));
  auto second = cli_update::run_pass();
  ASSERT_TRUE(second);
  // The second call neither waits nor fails: an empty list tells it apart from a finished pass,
  // which has four rows.
  EXPECT_EQ(*second, fw::Json::array());

  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  // All four rows are present although the first tool was ended by the deadline, so one failure
  // does not stop the pass.
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0]["tool"], "claude");
  EXPECT_EQ((*r)[0]["status"], "failed");
  EXPECT_FALSE(cli_update::RUNNING.load());

  // The next call runs a pass again.
  fake("claude", "2.0.14", "exit 0");
  auto next = cli_update::run_pass();
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 4u);
  EXPECT_EQ((*next)[0], row("claude", "2.0.14", "2.0.14", "current", nullptr));
}

// The published CLIs answer --version offline; installed with npm into
// /tmp/zk-npmcli (or ZK_NPM_CLI_PREFIX) beforehand.
TEST(CliUpdateRealPeers, InstalledVersionReadsTheNpmClis) {
  const char* env = std::getenv("ZK_NPM_CLI_PREFIX");
  fs::path bin = fs::path(env ? env : "/tmp/zk-npmcli") / "node_modules" / ".bin";
  if (!fs::exists(bin / "claude") || !fs::exists(bin / "codex") || !fs::exists(bin / "gemini"))
    GTEST_SKIP() << "the npm CLIs are not installed under " << bin
                 << " (npm install --prefix /tmp/zk-npmcli @anthropic-ai/claude-code @openai/codex "
                    "@google/gemini-cli)";
  // The npm folder comes first so that its copies are the ones found. The system folders follow
  // because npm's command scripts usually need node from the search path.
  cli_update::testing::set_path(bin.string() + ":/usr/local/bin:/usr/bin:/bin");
  for (auto p : {"claude", "codex", "gemini"}) {
    auto v = cli_update::installed_version(p);
    // Only the presence of a version is checked, since the number depends on what was installed.
    EXPECT_TRUE(v.has_value()) << p;
  }
  // This test has no fixture, so it must take its own override away.
  cli_update::testing::set_path(std::nullopt);
}

}  // namespace
