/*
 * Runs the credit listing and the enable switch against real credit.json files below a temporary
 * home directory. Each test lays out folders, calls the API, and compares the returned JSON, the
 * error code or the bytes left on disk. A folder that cannot be used is left out of the listing
 * without failing it, while switching the same folder returns an error code, so broken input is
 * checked from both sides. The later tests cover a missing home, a write that runs out of space,
 * and temporary files left by a process that has ended.
 */
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "apikeys/credit.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using zk_test::slurp;
using zk_test::TempHome;

// An ofstream does not create folders, so the parent comes first. Binary mode keeps the bytes
// exact for the size limits, and the temporary stream closes within the statement, so the file is
// complete on return.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Directory order is unspecified, hence the sort. Dot files are included, which is how a stray
// temporary file shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class CreditWorkers : public ::testing::Test {
 protected:
  fs::path base() const { return home_.dir() / ".zeb-korvane"; }
  void worker(const std::string& name, const std::string& cfg) { write(base() / name / "credit.json", cfg); }
  // A failed call records a test failure and yields a default Json, so that the error result is
  // not dereferenced.
  fw::Json listed() {
    auto r = api_credit::api_credit_workers();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : fw::Json();
  }
  fw::Json listed_one(const std::string& cfg) {
    fs::remove_all(base());
    worker("api-worker", cfg);
    auto l = listed();
    return l.size() == 1 ? l[0] : fw::Json();
  }
  TempHome home_;
};

TEST_F(CreditWorkers, FolderNames) {
  // Thirty characters are the longest suffix accepted after "api-worker-"; the row that appends
  // "b" makes 31 and is refused.
  const std::string thirty(30, 'a');
  struct Case {
    std::string name;
    bool listed;
  } cases[] = {
      {"api-worker", true},           {"api-worker-team-2", true},   {"api-worker-" + thirty, true},
      {"api-worker-", false},         {"api-worker-Team", false},    {"api-worker_x", false},
      {"api-workerx", false},         {"api-worker-" + thirty + "b", false}, {"other", false},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    EXPECT_EQ(api_credit::valid_worker_name(c.name), c.listed) << c.name;
    worker(c.name, "{}");
    if (c.listed) want.push_back(c.name);
  }
  // Only the expected names are sorted here. The listing is compared in the order it came, so it
  // has to be sorted by name itself.
  std::sort(want.begin(), want.end());
  std::vector<std::string> got;
  for (const auto& w : listed()) got.push_back(w["worker"]);
  EXPECT_EQ(got, want);
}

TEST_F(CreditWorkers, MembersAsRead) {
  EXPECT_EQ(listed_one("{}").dump(),
            R"({"worker":"api-worker","mcp":"api-worker","org":null,"monthlyUsd":null,"renewDay":null,)"
            R"("received":true,"enabled":true})");
  // A value of the wrong type falls back to the default instead of dropping the worker: only a
  // JSON false switches a flag off. A renewal day of 31 is kept, but 0, 32 and 1.5 become null.
  // Blanks around an org survive, a line feed inside is removed, and blanks alone give null.
  struct Case {
    const char* cfg;
    const char* member;
    fw::Json want;
  } cases[] = {
      {R"({"enabled":"no"})", "enabled", true},
      {R"({"enabled":null})", "enabled", true},
      {R"({"enabled":0})", "enabled", true},
      {R"({"enabled":false})", "enabled", false},
      {R"({"received":"no"})", "received", true},
      {R"({"received":false})", "received", false},
      {R"({"monthly_usd":-5})", "monthlyUsd", nullptr},
      {R"({"monthly_usd":200})", "monthlyUsd", 200},
      {R"({"monthly_usd":"200"})", "monthlyUsd", nullptr},
      {R"({"renew_day":0})", "renewDay", nullptr},
      {R"({"renew_day":32})", "renewDay", nullptr},
      {R"({"renew_day":1.5})", "renewDay", nullptr},
      {R"({"renew_day":31})", "renewDay", 31},
      {R"({"org":"   "})", "org", nullptr},
      {R"({"org":"Acme\nLabs"})", "org", "AcmeLabs"},
      {R"({"org":" Acme "})", "org", " Acme "},
      {R"({"org":5})", "org", nullptr},
      {R"({"mcp":"team-mcp"})", "mcp", "team-mcp"},
      {R"({"mcp":"Team"})", "mcp", "api-worker"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_one(c.cfg)[c.member], c.want) << c.cfg;
}

TEST_F(CreditWorkers, BrokenFilesAreLeftOutAndRefused) {
  // The text around the padding is 10 bytes, 8 before and 2 after, so 65,527 letters make 65,537
  // bytes, one over the limit.
  const std::string big = R"({"pad":")" + std::string(65'537 - 10, 'x') + R"("})";
  ASSERT_EQ(big.size(), 65'537u);
  const std::string fits = R"({"pad":")" + std::string(65'536 - 10, 'x') + R"("})";
  struct Case {
    const char* name;
    std::string cfg;
    const char* error;  // of set_enabled; nullptr when it works
  } cases[] = {
      {"65,536 bytes", fits, nullptr},
      {"65,537 bytes", big, "invalid_config"},
      {"array", "[]", "invalid_config"},
      {"not JSON", "{", "invalid_config"},
      {"invalid UTF-8", "{\"org\":\"\xff\"}", "read_failed"},
  };
  for (const auto& c : cases) {
    fs::remove_all(base());
    worker("api-worker", c.cfg);
    EXPECT_EQ(listed().size(), c.error ? 0u : 1u) << c.name;
    auto r = api_credit::api_credit_set_enabled("api-worker", false);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      // A refused switch must leave the file byte for byte as it was.
      EXPECT_EQ(slurp(base() / "api-worker" / "credit.json"), c.cfg) << c.name;
    } else {
      EXPECT_TRUE(r.ok()) << c.name;
    }
  }

  // Symbolic links, for the folder and for the file.
  fs::remove_all(base());
  // "real" is no valid worker name, so it is not listed itself and serves only as the target of
  // both links.
  worker("real", "{}");
  fs::create_directory_symlink(base() / "real", base() / "api-worker-linked");
  worker("api-worker-file", "{}");
  // The link below takes this path, and creating it would fail while the regular file is there.
  fs::remove(base() / "api-worker-file" / "credit.json");
  fs::create_symlink(base() / "real" / "credit.json", base() / "api-worker-file" / "credit.json");
  EXPECT_TRUE(listed().empty());
  for (const char* w : {"api-worker-linked", "api-worker-file", "api-worker-missing"}) {
    auto r = api_credit::api_credit_set_enabled(w, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "not_found") << w;
  }
  auto bad = api_credit::api_credit_set_enabled("../api-worker", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid_worker");
}

TEST_F(CreditWorkers, SetEnabledKeepsOtherMembersSortedAndCompact) {
  // Keys come out sorted at every depth while the array keeps its order. "Extra" precedes
  // "enabled" because capitals have lower byte values, and the Korean text is written unescaped.
  worker("api-worker-a", R"({ "z": {"b": 1, "a": [ 2, {"d":1,"c":2} ]}, "enabled": true, "mcp": "x", "Extra": "가" })");
  auto r = api_credit::api_credit_set_enabled("api-worker-a", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(slurp(base() / "api-worker-a" / "credit.json"),
            R"({"Extra":"가","enabled":false,"mcp":"x","z":{"a":[2,{"c":2,"d":1}],"b":1}})");
  EXPECT_EQ((*r)[0]["enabled"], false);
  EXPECT_EQ(names_in(base() / "api-worker-a"), std::vector<std::string>{"credit.json"});
  worker("api-worker-b", "{}");
  r = api_credit::api_credit_set_enabled("api-worker-b", true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(slurp(base() / "api-worker-b" / "credit.json"), R"({"enabled":true})");
  EXPECT_EQ(r->size(), 2u);
}

TEST_F(CreditWorkers, NoFolderAndNoHome) {
  EXPECT_EQ(listed(), fw::Json::array());
  const char* old = std::getenv("HOME");
  // Copied because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  for (const char* home : {"", "relative/home"}) {
    ::setenv("HOME", home, 1);
    auto r = api_credit::api_credit_workers();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no_home");
  }
  ::unsetenv("HOME");
  EXPECT_FALSE(api_credit::base_dir().ok());
  ::setenv("HOME", saved.c_str(), 1);
}

// A disk with no room left: the write fails whole, the old file stays and
// no temporary file is left behind.
TEST_F(CreditWorkers, FullDiskLeavesTheFileAsItWas) {
  fs::create_directories(base());
  // Mounting needs privileges, so the test is skipped without them. The worker is written after
  // the mount, as files made earlier would be hidden beneath it.
  if (::mount("tmpfs", base().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string before = R"({"enabled":true,"org":"Acme"})";
  worker("api-worker", before);
  {
    std::ofstream fill(base() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // 64 blocks of 4,096 bytes are 262,144, four times the size of the mount, so the loop ends on
    // a failed write. The scope closes the stream before the switch is tried.
    for (int i = 0; i < 64 && fill; ++i) fill.write(block.data(), block.size());
  }
  auto r = api_credit::api_credit_set_enabled("api-worker", false);
  // Read before the unmount, which discards the files. The assertions wait until after it, since a
  // failing ASSERT would return with the tmpfs still mounted.
  std::string after = slurp(base() / "api-worker" / "credit.json");
  auto left = names_in(base() / "api-worker");
  ::umount(base().c_str());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "write_failed");
  EXPECT_EQ(after, before);
  EXPECT_EQ(left, std::vector<std::string>{"credit.json"});
}

// A writer that died between creating its temporary file and renaming it
// leaves the file behind; the next write of the same file sweeps it.
TEST_F(CreditWorkers, LeftoversOfADeadWriterAreSweptByTheNextWrite) {
  worker("api-worker", R"({"enabled":true,"org":"Acme"})");
  // The child exists only to supply the id of a process that has ended. It must be reaped by
  // waitpid, because a zombie still holds its id and would look alive.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string leftover = ".credit.json.tmp." + std::to_string(child) + ".0.1";
  write(base() / "api-worker" / leftover, "half");
  ASSERT_TRUE(api_credit::api_credit_set_enabled("api-worker", false).ok());
  EXPECT_EQ(names_in(base() / "api-worker"), std::vector<std::string>{"credit.json"});
  EXPECT_EQ(::access((base() / "api-worker" / "credit.json").c_str(), F_OK), 0);
}

}  // namespace
