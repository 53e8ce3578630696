#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "platform/keychain.h"
#include "terminal/company_worker.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& s, mode_t mode = 0600) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
  ::chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<fs::path> kept_folders(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(name + ".before-shared-", 0) == 0) out.push_back(e.path());
  return out;
}

class CompanyWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    home_ = fs::canonical(::mkdtemp(t));
    old_home_ = ::getenv("HOME") ? std::optional<std::string>(::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home_.c_str(), 1);
    old_bus_ = ::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::optional<std::string>(::getenv("DBUS_SESSION_BUS_ADDRESS"))
                                                     : std::nullopt;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    if (old_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
    fs::remove_all(home_);
  }
  fs::path token_file() const {
    return home_ / ".zeb-korvane/credentials" /
           platform::keychain::credential_file_name(company_worker::kKeychainService, company_worker::kKeychainAccount);
  }
  fs::path home_;
  std::optional<std::string> old_home_, old_bus_;
};

}  // namespace

TEST(CompanyWorkerToken, FormCheck) {
  const std::string bad = "회사 작업자 토큰 형식을 확인하세요";
  struct Case {
    std::string raw;
    std::optional<std::string> token;  // nothing: refused
    std::string error = "회사 작업자 토큰 형식을 확인하세요";
  };
  std::string long_tail(5000, 'k');
  std::vector<Case> cases = {
      {"sk-ant-oat01-abcDEF_123\n", "sk-ant-oat01-abcDEF_123"},
      {" \t sk-ant-oat01-abc \r\n", "sk-ant-oat01-abc"},
      {"\xE3\x80\x80sk-ant-oat01-abc\xC2\xA0", "sk-ant-oat01-abc"},  // Unicode spaces at the ends are trimmed
      {"sk-ant-oat01-", "sk-ant-oat01-"},
      {"sk-ant-oat01-ab c", std::nullopt},
      {"sk-ant-oat01-ab\xC2\xA0" "c", std::nullopt},  // a no-break space inside
      {"sk-ant-oat01-ab\xE2\x80\x83" "c", std::nullopt},
      {"sk-ant-api03-abcdef", std::nullopt},
      {"sk-ant-oat01", std::nullopt},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"sk-ant-oat01-\xff", std::nullopt, "키링 읽기 실패"},
      // Only the first 4,096 bytes are read.
      {"sk-ant-oat01-" + long_tail, "sk-ant-oat01-" + long_tail.substr(0, 4096 - 13)},
  };
  for (const auto& c : cases) {
    auto r = company_worker::check_token(c.raw);
    if (c.token) {
      ASSERT_TRUE(r.ok()) << c.raw << ": " << r.error();
      EXPECT_EQ(*r, *c.token);
    } else {
      ASSERT_FALSE(r.ok()) << c.raw;
      EXPECT_EQ(r.error(), c.error) << c.raw;
    }
  }
}

TEST_F(CompanyWorker, TokenFromTheKeychainFileStore) {
  auto r = company_worker::keychain_token();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "회사 작업자 토큰이 키링에 없습니다");

  write(token_file(), "sk-ant-oat01-secret\n", 0644);
  r = company_worker::keychain_token();
  ASSERT_FALSE(r.ok()) << "a token file others can read is refused";
  EXPECT_EQ(r.error(), "회사 작업자 자격증명을 읽을 수 없습니다");

  ::chmod(token_file().c_str(), 0600);
  r = company_worker::keychain_token();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "sk-ant-oat01-secret");

  write(token_file(), "sk-ant-oat01-has space\n");
  r = company_worker::keychain_token();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "회사 작업자 토큰 형식을 확인하세요");
}

TEST_F(CompanyWorker, KeyringThatHangsEndsAsATimeout) {
  // A "session bus" that accepts connections and never answers, in front of
  // a valid token in the file store.
  int srv = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(srv, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (home_ / "bus").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 8), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  write(token_file(), "sk-ant-oat01-behind-the-keyring\n");

  auto start = std::chrono::steady_clock::now();
  auto r = company_worker::keychain_token();
  auto waited = std::chrono::steady_clock::now() - start;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (r.ok()) GTEST_SKIP() << "built without the Secret Service store";
  EXPECT_EQ(r.error(), "회사 작업자 키링 조회 시간 초과");
  EXPECT_GE(waited, std::chrono::seconds(4)) << "more than four whole seconds are given to the keyring";
  // The socket stays open: the abandoned look-up may still wait on it.
}

TEST_F(CompanyWorker, SharingHistoryLinksKeepsAndCopiesMissingFiles) {
  fs::path account = home_ / ".claude-company-worker";
  fs::path shared = home_ / ".claude";
  write(account / "projects/p1/a.jsonl", "worker a");
  write(account / "projects/p1/only-worker.jsonl", "worker only");
  write(shared / "projects/p1/a.jsonl", "shared a");
  fs::create_directory_symlink("/etc", account / "projects/link-to-etc");

  ASSERT_TRUE(company_worker::share_history_at(account, shared).ok());
  for (const char* name : {"projects", "sessions"}) {
    EXPECT_TRUE(fs::is_symlink(account / name)) << name;
    EXPECT_EQ(fs::read_symlink(account / name), shared / name);
    EXPECT_TRUE(fs::is_directory(shared / name));
  }
  EXPECT_EQ(read(shared / "projects/p1/a.jsonl"), "shared a") << "the shared copy wins";
  EXPECT_EQ(read(shared / "projects/p1/only-worker.jsonl"), "worker only");
  EXPECT_EQ(mode_of(shared / "projects/p1/only-worker.jsonl"), 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "projects/link-to-etc"))) << "links are never copied";
  auto kept = kept_folders(account, "projects");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0] / "p1/a.jsonl"), "worker a");
  EXPECT_EQ(mode_of(kept[0]), 0700u);
  EXPECT_TRUE(kept_folders(account, "sessions").empty()) << "a missing folder is linked without keeping anything";

  // Linking twice changes nothing.
  ASSERT_TRUE(company_worker::share_history_at(account, shared).ok());
  EXPECT_EQ(kept_folders(account, "projects").size(), 1u);
}

TEST_F(CompanyWorker, SomethingElseInPlaceOfAFolderIsRefused) {
  fs::path shared = home_ / ".claude";
  struct Case {
    const char* name;
    const char* folder;
    std::function<void(const fs::path& sessions)> make;
  };
  std::vector<Case> cases = {
      {"a regular file", ".claude-file", [](const fs::path& p) { write(p, "x"); }},
      {"a dangling link", ".claude-link", [](const fs::path& p) { fs::create_symlink("/nonexistent/target", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path account = home_ / c.folder;
    fs::create_directories(account);
    c.make(account / "sessions");
    auto r = company_worker::share_history_at(account, shared);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "회사 대화 저장소 경로를 확인하세요");
    EXPECT_TRUE(fs::is_symlink(account / "projects")) << "projects was linked before sessions was looked at";
  }
}

TEST_F(CompanyWorker, EnsureSharedHistoryOnlyForTheWorkerFolder) {
  fs::create_directories(home_ / ".claude-other");
  fw::Status other = company_worker::ensure_shared_history(home_ / ".claude-other");
  EXPECT_TRUE(other.ok());
  EXPECT_FALSE(fs::exists(home_ / ".claude-other/projects"));

  fs::create_directories(home_ / ".claude-company-worker");
  fw::Status worker = company_worker::ensure_shared_history(home_ / ".claude-company-worker/");
  ASSERT_TRUE(worker.ok()) << worker.error();
  EXPECT_TRUE(fs::is_symlink(home_ / ".claude-company-worker/projects"));

  company_worker::ensure_shared_history::LOCK.lock_ignore_poison().poison();
  fw::Status poisoned = company_worker::ensure_shared_history(home_ / ".claude-company-worker");
  company_worker::ensure_shared_history::LOCK.clear_poison();
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "회사 대화 저장소 준비 실패");
}
