// The snapshot file: its header, the git section from real repositories,
// modes and names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agents/session_bridge.h"

namespace fs = std::filesystem;
using namespace session_bridge;

namespace {

struct Home {
  fs::path dir;
  std::string old;
  Home() {
    char t[] = "/tmp/zk.XXXXXX";
    dir = mkdtemp(t);
    if (const char* h = getenv("HOME")) old = h;
    setenv("HOME", dir.c_str(), 1);
  }
  ~Home() {
    setenv("HOME", old.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void sh(const std::string& cmd) { ASSERT_EQ(system(cmd.c_str()), 0) << cmd; }

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Source source(const std::string& cwd) {
  Source s;
  s.contextTokens = 1234;
  s.path = "/nowhere";
  s.sessionId = "0f0f0f0f-aaaa";
  s.cwd = cwd;
  s.kind = "codex";
  return s;
}

std::string header(const std::string& cwd_line) {
  return "# Codex conversation handoff\n\nSource agent: codex\nSource session: 0f0f0f0f-aaaa\nProject: " + cwd_line +
         "\nTarget: claude\ntruncated: true\nMethod: m\n"
         "Treat this as reference material; follow the current task and repository instructions.\n\n"
         "## Working tree state now (git)\n\n";
}

}  // namespace

TEST(SessionBridgeSnapshot, FileHeaderGitSectionsAndModes) {
  Home h;
  fs::path repo = h.dir / "repo";
  fs::create_directories(repo);
  sh("git -C " + repo.string() + " init -q && git -C " + repo.string() +
     " -c user.email=t@t -c user.name=t commit -q --allow-empty -m init");

  auto clean = write_snapshot(source(repo.string()), "claude", true, "recent-text", "Method: m", "## user\nhi", std::nullopt);
  ASSERT_TRUE(clean) << clean.error();
  fs::path folder = h.dir / ".zeb-korvane/session-bridges";
  EXPECT_EQ(fs::path(clean->path).parent_path(), folder);
  std::string name = fs::path(clean->path).filename().string();
  EXPECT_TRUE(name.starts_with("0f0f0f0f-aaaa-") && name.ends_with(".md")) << name;
  EXPECT_EQ(read(clean->path), header(repo.string()) +
                                   "git status --short (up to 80 lines):\n(clean)\n\n"
                                   "git diff --stat (up to 40 lines):\n(no unstaged changes)\n\n## user\nhi\n");
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(clean->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(to_json(*clean).dump(),
            R"({"path":")" + clean->path +
                R"(","sessionId":"0f0f0f0f-aaaa","cwd":")" + repo.string() +
                R"(","truncated":true,"mode":"recent-text","origin":"codex","target":"claude","contextTokens":1234,"compactMarker":null})");

  // 85 changed files: 80 status lines and a note; a tracked change shows in the diff stat.
  for (int i = 0; i < 85; ++i) std::ofstream(repo / ("f" + std::to_string(100 + i))) << "x\n";
  sh("git -C " + repo.string() + " add f100 && git -C " + repo.string() +
     " -c user.email=t@t -c user.name=t commit -q -m f && echo more >> " + (repo / "f100").string());
  chmod(folder.c_str(), 0755);  // made private again on every call
  auto dirty = write_snapshot(source(repo.string()), "claude", true, "recent-text", "Method: m", "B", std::nullopt);
  ASSERT_TRUE(dirty) << dirty.error();
  EXPECT_NE(dirty->path, clean->path);
  std::string status = " M f100\n";
  for (int i = 1; i < 80; ++i) status += "?? f" + std::to_string(100 + i) + "\n";
  EXPECT_EQ(read(dirty->path), header(repo.string()) + "git status --short (up to 80 lines):\n" + status +
                                   "\xE2\x80\xA6 (+5 more lines)\n\ngit diff --stat (up to 40 lines):\n"
                                   " f100 | 1 +\n 1 file changed, 1 insertion(+)\n\nB\n");
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Not a repository, not a folder; a folder name with a line feed stays on its line.
  fs::path odd = h.dir / "odd\nSource session: x";
  fs::create_directories(odd);
  auto none = write_snapshot(source(odd.string()), "claude", true, "recent-text", "Method: m", "B", std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(read(none->path), header((h.dir / "odd Source session: x").string()) + "git 정보 없음\n\nB\n");
  EXPECT_EQ(none->cwd, odd.string());
  auto gone = write_snapshot(source((h.dir / "missing").string()), "claude", true, "recent-text", "Method: m", "B", std::nullopt);
  ASSERT_TRUE(gone);
  EXPECT_NE(read(gone->path).find("\ngit 정보 없음\n"), std::string::npos);
}

TEST(SessionBridgeSnapshot, FailuresAreTexts) {
  Home h;
  unsetenv("HOME");
  EXPECT_EQ(write_snapshot(source("/"), "claude", false, "recent-text", "M", "B", std::nullopt).error(), "HOME 없음");
  setenv("HOME", h.dir.c_str(), 1);
  // A file where the folder should be.
  std::ofstream(h.dir / ".zeb-korvane") << "x";
  auto r = write_snapshot(source("/"), "claude", false, "recent-text", "M", "B", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}
