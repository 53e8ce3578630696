// The hot store: manifests, atomic writes, start-up selection and pruning,
// and the asset overlay in front of the embedded assets.
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/hot_store.h"
#include "shell/hot_update.h"
#include "shell/tests/hot_fixtures.h"
#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using hot_fixture::manifest;
using zk_test::TempHome;

// The temporary stream closes at the end of its statement, so the text is on disk before chmod
// runs. The chmod sets the exact mode whatever the umask is; the default 0600 leaves a file
// without the execute bit.
void put(const fsys::path& p, const std::string& text, unsigned mode = 0600) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// A version folder with a manifest and the files its components need.
fsys::path make_version(const fsys::path& root, const std::string& version, const std::string& page = "page") {
  fsys::path dir = root / version;
  // The folder name and the manifest carry the same version, and the index page is there because a
  // manifest with the web component is refused without it.
  put(dir / "manifest.json", manifest(version));
  put(dir / "web/index.html", page);
  return dir;
}

// `root` is built from `home`, so `home` has to be declared first. Nothing creates `root` itself:
// the first put() or create_directories() below it does.
class HotStoreTest : public ::testing::Test {
 protected:
  TempHome home;
  fsys::path root = home.dir() / "hot";
};

// An empty `error` means the manifest must be accepted. The two size cases pad valid JSON with
// trailing blanks to 65537 and 65536 bytes, so they differ by one byte around the limit and by
// nothing else.
TEST_F(HotStoreTest, ManifestChecksRefuseWhatTheyMust) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"valid", manifest("1.0.1"), ""},
      {"repeated key", R"({"version":"1.0.1","components":["web"],"shellMin":"1.0.0","version":"1.0.1"})",
       "duplicate key `version`"},
      {"web twice", manifest("1.0.1", R"(["web","web"])"), "invalid hot components"},
      {"unknown component", manifest("1.0.1", R"(["docs"])"), "invalid hot components"},
      {"no component", manifest("1.0.1", "[]"), "invalid hot components"},
      {"older than shell", manifest("0.9.0"), "hot version is older than shell"},
      {"needs a newer shell", manifest("1.0.1", R"(["web"])", "1.1.0"), "hot update requires a newer shell"},
      {"missing key", R"({"version":"1.0.1","components":["web"]})", "missing field `shellMin`"},
      {"daemon not executable", manifest("1.0.1", R"(["daemon"])"), "hot daemon is not executable"},
      {"mcp missing", manifest("1.0.1", R"(["mcp"])"), "No such file or directory"},
      {"too large", manifest("1.0.1") + std::string(65537 - manifest("1.0.1").size(), ' '), "manifest too large"},
      {"largest allowed", manifest("1.0.1") + std::string(65536 - manifest("1.0.1").size(), ' '), ""},
  };
  // Each case gets a folder named after it, so no files carry over. The index page and a daemon
  // file with mode 0600 are present in each, which leaves the manifest text as the one difference;
  // no mcp file is written, hence that case's error.
  for (const auto& c : cases) {
    fsys::path dir = home.dir() / "m" / c.what;
    put(dir / "manifest.json", c.text);
    put(dir / "web/index.html", "x");
    put(dir / "daemon/daemon-dist/korvane-daemon/korvane-daemon", "#!/bin/sh\n", 0600);
    // The shell counts as 1.0.0 here: a manifest for 0.9.0 is therefore too old, and a `shellMin`
    // of 1.1.0 asks for too much.
    auto m = hot_update::read_manifest(dir, "1.0.0");
    EXPECT_EQ(m.ok() ? "" : m.error(), c.error) << c.what;
  }
}

TEST_F(HotStoreTest, AWebManifestNeedsItsIndexInsideTheFolder) {
  fsys::path dir = root / "1.0.1";
  put(dir / "manifest.json", manifest("1.0.1"));
  // The manifest itself is fine, so this error comes from the index page that has not been written
  // yet.
  EXPECT_EQ(hot_update::read_manifest(dir, "1.0.0").error(), "No such file or directory");
  put(home.dir() / "outside.html", "x");
  fsys::create_directories(dir / "web");
  // The link resolves to a file that exists, so a plain existence check would pass; the refusal
  // shows that the resolved location counts.
  fsys::create_symlink(home.dir() / "outside.html", dir / "web/index.html");
  EXPECT_EQ(hot_update::read_manifest(dir, "1.0.0").error(), "hot file escapes component directory or is missing");
}

TEST_F(HotStoreTest, AtomicWriteCreatesAPrivateParentAndLeavesNoTemporaryFile) {
  fsys::path target = home.dir() / "a/b/file";
  ASSERT_TRUE(hot_update::atomic_write(target, "same", false).ok());
  // The second write meets a file that already exists with the same text, and must succeed as
  // well.
  ASSERT_TRUE(hot_update::atomic_write(target, "same", false).ok());
  struct stat st {};
  ASSERT_EQ(::stat((home.dir() / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  // Listing the whole folder catches a leftover under whatever name a temporary file may have.
  for (auto& e : fsys::directory_iterator(home.dir() / "a/b")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"file"});
  // The last argument asks for an executable file. The target already exists with 0600, so the new
  // mode must replace the old one rather than be inherited.
  ASSERT_TRUE(hot_update::atomic_write(target, "#!/bin/sh\n", true).ok());
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A bare relative name has an empty parent path, which is reported as an error instead of being
  // taken as the working directory.
  EXPECT_EQ(hot_update::atomic_write("file-without-parent", "x", false).error(), "missing file parent");
}

TEST_F(HotStoreTest, StartupKeepsTheActiveAndThePreviousVersionAndPrunesTheRest) {
  for (auto v : {"1.0.1", "1.0.2", "1.0.3", "1.0.4"}) make_version(root, v);
  // The pointers name 1.0.3 and 1.0.1, so 1.0.4 must go although it is the highest version, and
  // 1.0.2 although it is newer than the previous one.
  put(root / "current.json", R"({"version":"1.0.3"})");
  put(root / "previous.json", R"({"version":"1.0.1"})");
  put(root / "notes.txt", "left alone");
  auto active = hot_update::select_and_prune(root, "1.0.0");
  EXPECT_EQ(active, root / "1.0.3");
  EXPECT_TRUE(fsys::exists(root / "1.0.1"));
  EXPECT_FALSE(fsys::exists(root / "1.0.2"));
  EXPECT_FALSE(fsys::exists(root / "1.0.4"));
  EXPECT_TRUE(fsys::exists(root / "notes.txt"));
}

TEST_F(HotStoreTest, WithoutAUsablePreviousTheNewestOtherVersionIsKept) {
  for (auto v : {"1.0.1", "1.0.2", "1.0.3", "1.0.4"}) make_version(root, v);
  // Modification times decide, not version order.
  auto t = fsys::file_time_type::clock::now();
  // The times are set after the folders are filled, since adding entries would change them again.
  // Leaving out the active 1.0.3, the order from newest is 1.0.2 (now), 1.0.1 (one hour old),
  // 1.0.4 (two hours old), so 1.0.2 is the one to keep.
  fsys::last_write_time(root / "1.0.1", t - std::chrono::hours(1));
  fsys::last_write_time(root / "1.0.2", t);
  fsys::last_write_time(root / "1.0.4", t - std::chrono::hours(2));
  put(root / "current.json", R"({"version":"1.0.3"})");
  // A previous pointer that names the active version gives nothing to fall back to, so it counts
  // as unusable.
  put(root / "previous.json", R"({"version":"1.0.3"})");
  EXPECT_EQ(hot_update::select_and_prune(root, "1.0.0"), root / "1.0.3");
  EXPECT_TRUE(fsys::exists(root / "1.0.2"));
  EXPECT_FALSE(fsys::exists(root / "1.0.1"));
  EXPECT_FALSE(fsys::exists(root / "1.0.4"));
}

TEST_F(HotStoreTest, ABadCurrentPointerSelectsNothingAndKeepsOnlyThePrevious) {
  for (auto v : {"1.0.1", "1.0.2", "1.0.3"}) make_version(root, v);
  // Without its index page 1.0.3 no longer passes the manifest checks, so the current pointer
  // leads to an unusable folder. That folder is then pruned like the others; the previous version
  // stays but is not made active in its place.
  fsys::remove(root / "1.0.3/web/index.html");
  put(root / "current.json", R"({"version":"1.0.3"})");
  put(root / "previous.json", R"({"version":"1.0.1"})");
  EXPECT_EQ(hot_update::select_and_prune(root, "1.0.0"), std::nullopt);
  EXPECT_TRUE(fsys::exists(root / "1.0.1"));
  EXPECT_FALSE(fsys::exists(root / "1.0.2"));
  EXPECT_FALSE(fsys::exists(root / "1.0.3"));
}

TEST_F(HotStoreTest, AVersionOlderThanTheShellOrALinkedFolderIsNeverActive) {
  make_version(root, "1.0.1");
  put(root / "current.json", R"({"version":"1.0.1"})");
  // Version 1.0.1 is complete and correctly named by the pointer; it is refused because the shell
  // is already at 1.0.2.
  EXPECT_EQ(hot_update::select_and_prune(root, "1.0.2"), std::nullopt);
  // The linked folder holds a valid version that is new enough, so the link is the one reason left
  // to refuse it.
  make_version(home.dir() / "elsewhere", "2.0.0");
  fsys::create_directory_symlink(home.dir() / "elsewhere/2.0.0", root / "2.0.0");
  EXPECT_EQ(hot_update::installed(root, "2.0.0", "1.0.0").error(), "hot version directory is a link");
  put(root / "current.json", R"({"version":"2.0.0"})");
  EXPECT_EQ(hot_update::select_and_prune(root, "1.0.0"), std::nullopt);
  EXPECT_TRUE(fsys::is_symlink(root / "2.0.0")) << "a link is never pruned";
  // Pruning must not reach through the link and delete what it points to.
  EXPECT_TRUE(fsys::exists(home.dir() / "elsewhere/2.0.0/manifest.json"));
}

TEST_F(HotStoreTest, AbandonedStagingFoldersGoAndOnesHeldByALiveInstallStay) {
  // The dead folder has a subfolder, so removing it takes a recursive delete.
  fsys::create_directories(root / ".install-dead01/web");
  fsys::create_directories(root / ".install-live01");
  // The descriptor stays open until the checks are done, because closing it would release the lock
  // that marks the install as alive.
  int fd = ::open((root / ".install-live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file description, so a second open in
  // this process is refused just as another instance would be.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  hot_update::select_and_prune(root, "1.0.0");
  EXPECT_FALSE(fsys::exists(root / ".install-dead01"));
  EXPECT_TRUE(fsys::exists(root / ".install-live01"));
  ::close(fd);
}

// The answer repeats the requested path, so a test can tell embedded content from hot content and
// also see that the key arrived unchanged.
class FixedAssets : public fw::AssetProvider {
 public:
  std::optional<fw::Asset> get(const std::string& path) const override {
    return fw::Asset{"embedded " + path, "text/plain"};
  }
};

TEST_F(HotStoreTest, OverlayServesHotFilesInsideWebAndEverythingElseFromTheEmbeddedAssets) {
  // The slot is shared with the overlay, so setting it later changes what an overlay already built
  // serves.
  auto slot = std::make_shared<hot_update::ActiveSlot>();
  hot_update::OverlayAssets assets(std::make_shared<FixedAssets>(), slot);
  EXPECT_EQ(assets.get("index.html")->bytes, "embedded index.html") << "nothing active";
  fsys::path dir = make_version(root, "1.0.1", "hot page");
  put(dir / "secret.txt", "outside web");
  put(home.dir() / "outside.txt", "outside");
  fsys::create_symlink(home.dir() / "outside.txt", dir / "web/link.txt");
  slot->set(dir);
  // A leading slash makes no difference. The secret file exists in the version folder but above
  // `web`, and the link leaves the folder, so both keys fall through to the embedded assets just
  // like a missing file.
  struct Case {
    std::string key, bytes;
  } cases[] = {
      {"index.html", "hot page"},
      {"/index.html", "hot page"},
      {"missing.js", "embedded missing.js"},
      {"../secret.txt", "embedded ../secret.txt"},
      {"a:b", "embedded a:b"},
      {"link.txt", "embedded link.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(assets.get(c.key)->bytes, c.bytes) << c.key;
  // The embedded provider always answers text/plain, so text/html can only have come from the hot
  // file.
  EXPECT_EQ(assets.get("index.html")->mime, "text/html");
}

}  // namespace
