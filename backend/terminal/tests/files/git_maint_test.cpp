#include "terminal/git_maint.h"

#include <sys/stat.h>

#include <sstream>

#include "temp_home.h"

namespace files_test {
namespace {

// Runs a shell command line; true on exit status 0.
bool sh(const std::string& line) { return std::system(("(" + line + ") >/dev/null 2>&1").c_str()) == 0; }

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// A temporary HOME with a bare origin and a clone of it, and a git on PATH
// that logs every run (its arguments and the prompt-related environment)
// before it hands over to the real git.
class GitMaint : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (auto [k, v] : {std::pair{"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                        {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.invalid"},
                        {"GIT_CONFIG_NOSYSTEM", "1"}})
      ::setenv(k, v, 1);
    ::unsetenv("GIT_SSH_COMMAND");
    ::unsetenv("GIT_SSH");
    log_ = root_ / "git.log";
    ::setenv("ZK_GIT_LOG", log_.c_str(), 1);
    write(root_ / "bin/git",
          "#!/bin/sh\n"
          "printf '%s|%s|%s|%s\\n' \"$*\" \"$GIT_TERMINAL_PROMPT\" \"$SSH_ASKPASS_REQUIRE\" \"$GIT_SSH_COMMAND\" >> \"$ZK_GIT_LOG\"\n"
          "case \" $* \" in *\" push \"*\" feature-21 \"*) echo 'refused by the test origin' >&2; exit 1;; esac\n"
          "case \" $* \" in *\" fetch \"*) [ -n \"$ZK_GIT_HANG\" ] && exec sleep 1000;; esac\n"
          "exec /usr/bin/git \"$@\"\n");
    ::chmod((root_ / "bin/git").c_str(), 0755);
    env_.path = (root_ / "bin").string() + ":/usr/bin:/bin";

    origin_ = home_ / "origin.git";
    repo_ = home_ / "work/repo";
    ASSERT_TRUE(sh("git init -q --bare -b main " + origin_.string()));
    ASSERT_TRUE(sh("git clone -q " + origin_.string() + " " + repo_.string()));
    write(repo_ / "a.txt", "one\n");
    ASSERT_TRUE(git_here("add a.txt && git commit -q -m one && git push -q origin HEAD:main"));
    ASSERT_TRUE(git_here("fetch -q origin && git branch -q -u origin/main"));
  }
  void TearDown() override {
    ::unsetenv("ZK_GIT_HANG");
    TempHome::TearDown();
  }
  bool git_here(const std::string& rest) { return sh("cd " + repo_.string() + " && git " + rest); }
  std::vector<std::string> logged(const std::string& first_arg) {
    std::vector<std::string> out;
    for (auto& l : lines_of(read_all(log_))) {
      auto args = l.substr(0, l.find('|'));
      // "-C <repo> <command> ..."
      std::stringstream ss(args);
      std::string c, r, cmd;
      ss >> c >> r >> cmd;
      if (cmd == first_arg) out.push_back(l);
    }
    return out;
  }

  git_maint::GitEnv env_;
  fs::path log_, origin_, repo_;
};

TEST_F(GitMaint, RepositoryCheck) {
  fs::create_directories(root_ / "outside/.git");
  fs::create_directories(home_ / "plain");
  fs::create_directories(home_ / ".git");
  fs::create_symlink(repo_, root_ / "link-in");
  fs::create_symlink(root_ / "outside", home_ / "link-out");
  struct Case {
    fs::path path;
    std::string want;
  };
  const Case cases[] = {
      {repo_, "ok"},
      {home_, "ok"},
      {root_ / "link-in", "ok"},
      {home_ / "link-out", "홈 폴더 밖의 저장소는 다루지 않는다"},
      {root_ / "outside", "홈 폴더 밖의 저장소는 다루지 않는다"},
      {home_ / "plain", "git 저장소가 아니다"},
  };
  for (const auto& c : cases) {
    auto r = git_maint::repo(c.path.string());
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.want) << c.path;
  }
  auto missing = git_maint::repo((home_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("경로 없음: ")) << missing.error();

  // A home reached through a link is still home.
  fs::create_symlink(home_, root_ / "homelink");
  ::setenv("HOME", (root_ / "homelink").c_str(), 1);
  EXPECT_TRUE(git_maint::repo(repo_.string()));
  ::unsetenv("HOME");
  EXPECT_EQ(git_maint::repo(repo_.string()).error(), "HOME 없음");
}

TEST_F(GitMaint, UpdatePullsOnlyACleanFastForward) {
  // Someone else pushes a commit: a clean clone fast-forwards.
  const fs::path other = home_ / "other";
  ASSERT_TRUE(sh("git clone -q " + origin_.string() + " " + other.string()));
  write(other / "b.txt", "two\n");
  ASSERT_TRUE(sh("cd " + other.string() + " && git add b.txt && git commit -q -m two && git push -q origin HEAD:main"));
  auto r = git_maint::update(env_, repo_);
  EXPECT_TRUE(r.ok) << r.detail;
  EXPECT_EQ(r.summary, "최신화 완료");
  EXPECT_TRUE(fs::exists(repo_ / "b.txt"));
  for (const auto& l : logged("fetch")) EXPECT_TRUE(l.ends_with("|0|never|ssh -o BatchMode=yes")) << l;

  // Uncommitted changes: fetched, never pulled.
  write(other / "c.txt", "three\n");
  ASSERT_TRUE(sh("cd " + other.string() + " && git add c.txt && git commit -q -m three && git push -q origin HEAD:main"));
  write(repo_ / "a.txt", "changed\n");
  size_t pulls = logged("pull").size();
  r = git_maint::update(env_, repo_);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.summary, "가져오기만 함 — 커밋 안 된 변경이 있어 당기지 않았다");
  EXPECT_EQ(logged("pull").size(), pulls);
  EXPECT_FALSE(fs::exists(repo_ / "c.txt"));

  // Diverged: a local commit beside the remote one cannot fast-forward.
  ASSERT_TRUE(git_here("commit -q -am local"));
  r = git_maint::update(env_, repo_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "당기기 실패(fast-forward 불가 — 직접 병합 필요)");
  EXPECT_NE(r.detail.find("fast-forward"), std::string::npos) << r.detail;
}

TEST_F(GitMaint, FetchFailureAndMissingOrigin) {
  const fs::path lone = home_ / "lone";
  ASSERT_TRUE(sh("git init -q " + lone.string()));
  auto list = git_maint::remote_list(env_, lone);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("fetch 실패: ")) << list.error();
  EXPECT_GT(list.error().size(), std::string("fetch 실패: ").size());
  auto del = git_maint::delete_remote_branches(env_, lone, {"x"});
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().starts_with("fetch 실패: "));

  ASSERT_TRUE(git_here("remote set-url origin " + (home_ / "gone.git").string()));
  auto r = git_maint::update(env_, repo_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "fetch 실패");
  EXPECT_FALSE(r.detail.empty());
}

TEST_F(GitMaint, ListedBranchesNeverHoldProtectedOrOddNames) {
  for (const char* b : {"develop", "master", "feature/x", "fix-1", "é-accent"})
    ASSERT_TRUE(git_here(std::string("push -q origin HEAD:refs/heads/") + b)) << b;
  auto list = git_maint::remote_list(env_, repo_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<std::string>{"feature/x", "fix-1"}));
  auto r = git_maint::delete_remote_branches(env_, repo_, {"main", "develop", "HEAD", "é-accent", "nope"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->summary, "지울 브랜치 없음");
  EXPECT_EQ(r->detail, "");
  EXPECT_TRUE(logged("push").empty());
}

TEST_F(GitMaint, DeletesInBatchesOfTwentyAndCountsFailedBatches) {
  std::vector<std::string> names;
  std::string refspecs;
  for (int i = 1; i <= 45; ++i) {
    names.push_back("feature-" + std::to_string(i));
    refspecs += " HEAD:refs/heads/" + names.back();
  }
  ASSERT_TRUE(git_here("push -q origin" + refspecs));
  ASSERT_TRUE(sh("truncate -s 0 " + log_.string()));
  auto r = git_maint::delete_remote_branches(env_, repo_, names);
  ASSERT_TRUE(r) << r.error();
  auto pushes = logged("push");
  ASSERT_EQ(pushes.size(), 3u);
  auto count_names = [](const std::string& l) {
    std::string args = l.substr(0, l.find('|'));
    size_t n = 0;
    for (size_t p = 0; (p = args.find(" feature-", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  EXPECT_EQ(count_names(pushes[0]), 20u);
  EXPECT_EQ(count_names(pushes[1]), 20u);
  EXPECT_EQ(count_names(pushes[2]), 5u);
  EXPECT_NE(pushes[0].find("push origin --delete feature-1 feature-2 "), std::string::npos) << pushes[0];
  // The second batch holds feature-21, which the test origin refuses.
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->summary, "원격 브랜치 25개 삭제, 20개 실패");
  EXPECT_NE(r->detail.find("refused by the test origin"), std::string::npos);
  auto left = git_maint::remote_list(env_, repo_);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 20u);
  for (const auto& n : *left) {
    int i = std::stoi(n.substr(8));
    EXPECT_TRUE(i >= 21 && i <= 40) << n;
  }
}

TEST_F(GitMaint, UsersOwnSshCommandIsKept) {
  ASSERT_TRUE(git_here("config core.sshCommand 'ssh -i /nowhere'"));
  (void)git_maint::remote_list(env_, repo_);
  auto fetches = logged("fetch");
  ASSERT_FALSE(fetches.empty());
  for (const auto& l : fetches) EXPECT_TRUE(l.ends_with("|0|never|")) << l;
}

TEST_F(GitMaint, AHangingFetchIsStoppedAtItsDeadline) {
  ::setenv("ZK_GIT_HANG", "1", 1);
  env_.network_deadline = std::chrono::milliseconds(500);
  auto r = git_maint::update(env_, repo_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.summary, "fetch 실패");
  EXPECT_NE(r.detail.find("중단했다"), std::string::npos) << r.detail;
}

}  // namespace
}  // namespace files_test
