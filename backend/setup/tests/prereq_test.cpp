// Unpacking the Node archive and its digest.
#include "setup/prereq.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "setup/tests/fixture_paths.h"

namespace fs = std::filesystem;

namespace {

// Checks the unpacking and the digest function directly, on archives and files made in a temporary
// folder that is removed with its Dir object. Each test builds an archive from a JSON list,
// unpacks it below that folder and looks at what is on disk, both inside the destination and
// around it. Damaged or missing input must come back as a coded error.
struct Dir {
  fs::path dir;
  Dir() {
    std::string t = (fs::temp_directory_path() / "zk-prereq-XXXXXX").string();
    // mkdtemp writes the final name over the X letters, so it needs the string's own writable
    // buffer.
    dir = ::mkdtemp(t.data());
  }
  ~Dir() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    fs::remove_all(dir, ec);
  }
};

// A file that cannot be opened reads as empty, so the callers compare with text that is not empty.
std::string read(const fs::path& p) {
  std::ifstream f(p);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(ExtractStripped, DropsTheTopFolderAndKeepsModesAndInsideLinks) {
  Dir d;
  // The first path part is dropped and "." is ignored: node-v22/./lib/cli.js lands in lib/cli.js,
  // where the link from bin/npm finds it.
  ASSERT_TRUE(zk_test::make_tar(d.dir / "a.tar.gz", R"([
    {"name": "node-v22/", "type": "dir"},
    {"name": "node-v22/bin/node", "data": "#!/bin/sh\n", "mode": 493},
    {"name": "node-v22/./lib/cli.js", "data": "js"},
    {"name": "node-v22/bin/npm", "type": "link", "link": "../lib/cli.js"}
  ])"));
  fs::path out = d.dir / "out";
  auto st = setup::extract_stripped(d.dir / "a.tar.gz", out);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read(out / "bin/node"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(out / "bin/node").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(read(out / "bin/npm"), "js");
  EXPECT_TRUE(fs::is_symlink(out / "bin/npm"));
}

// Entries that would land outside the destination write nothing anywhere.
TEST(ExtractStripped, EntriesLeavingTheDestinationAreSkipped) {
  Dir d;
  // Two levels down, so an entry that climbs out still lands where the test can look:
  // top/../../escaped-dotdot without its first part would become escaped-dotdot in d.dir.
  fs::path out = d.dir / "dest" / "out";
  fs::path outside = d.dir / "dest";
  // The order matters: the links abs and up come before the entries written through them. If abs
  // were made as a link, its written-through file would go to /etc.
  ASSERT_TRUE(zk_test::make_tar(d.dir / "bad.tar.gz", R"([
    {"name": "top/../../escaped-dotdot", "data": "x"},
    {"name": "/tmp/zk-absolute-entry-never", "data": "x"},
    {"name": "top/abs", "type": "link", "link": "/etc"},
    {"name": "top/up", "type": "link", "link": "../.."},
    {"name": "top/sub/up2", "type": "link", "link": "../../x"},
    {"name": "top/abs/written-through", "data": "x"},
    {"name": "top/up/written-through", "data": "x"},
    {"name": "../escaped-top", "data": "x"},
    {"name": "top/ok", "data": "fine"}
  ])"));
  auto st = setup::extract_stripped(d.dir / "bad.tar.gz", out);
  // A refused entry is skipped without failing the rest, so top/ok is still unpacked.
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read(out / "ok"), "fine");
  std::vector<std::string> inside;
  for (auto& e : fs::recursive_directory_iterator(out)) inside.push_back(fs::relative(e.path(), out).string());
  // The refused links are not made; later entries under their names land in
  // real folders inside the destination.
  std::sort(inside.begin(), inside.end());
  // There is no "sub": the refused link up2 does not even leave its parent folder behind.
  EXPECT_EQ(inside, (std::vector<std::string>{"abs", "abs/written-through", "ok", "up", "up/written-through"}));
  EXPECT_FALSE(fs::is_symlink(out / "abs"));
  EXPECT_FALSE(fs::is_symlink(out / "up"));
  for (auto& e : fs::directory_iterator(outside)) EXPECT_EQ(e.path(), out);
  EXPECT_FALSE(fs::exists(d.dir / "escaped-dotdot"));
  EXPECT_FALSE(fs::exists(d.dir / "escaped-top"));
  EXPECT_FALSE(fs::exists("/tmp/zk-absolute-entry-never"));
  EXPECT_FALSE(fs::exists("/etc/written-through"));
}

// A link placed before the extraction is replaced, not written through.
TEST(ExtractStripped, AnExistingLinkIsReplacedNotFollowed) {
  Dir d;
  fs::path out = d.dir / "out";
  fs::create_directories(out);
  std::ofstream(d.dir / "victim") << "keep";
  fs::create_symlink(d.dir / "victim", out / "file");
  ASSERT_TRUE(zk_test::make_tar(d.dir / "a.tar.gz", R"([{"name": "t/file", "data": "new"}])"));
  // The entry t/file lands on the existing link. Opening that path for writing would follow the
  // link and overwrite the victim.
  ASSERT_TRUE(setup::extract_stripped(d.dir / "a.tar.gz", out));
  EXPECT_EQ(read(d.dir / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(out / "file"));
  EXPECT_EQ(read(out / "file"), "new");
}

TEST(ExtractStripped, DamagedAndMissingArchivesAreCodedErrors) {
  Dir d;
  std::ofstream(d.dir / "junk.tar.gz") << "not gzip at all";
  auto junk = setup::extract_stripped(d.dir / "junk.tar.gz", d.dir / "o");
  ASSERT_FALSE(junk);
  // The junk file opens and fails only when its first entry is read, while the missing one fails
  // on opening, so the messages differ. The text after the prefix is left unchecked.
  EXPECT_TRUE(junk.error().starts_with("E_FAILED|압축 항목 읽기 실패: ")) << junk.error();
  auto missing = setup::extract_stripped(d.dir / "none.tar.gz", d.dir / "o");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("E_FAILED|압축 파일 열기 실패: ")) << missing.error();
}

TEST(Sha256Hex, StreamsTheFile) {
  Dir d;
  std::ofstream(d.dir / "abc") << "abc";
  EXPECT_EQ(*setup::sha256_hex(d.dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 200,000 bytes fill 3,125 blocks of 64 bytes exactly, so the padding needs a block of its own.
  std::string big(200'000, 'a');
  std::ofstream(d.dir / "big") << big;
  EXPECT_EQ(*setup::sha256_hex(d.dir / "big"), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be")
      << "digest of 200,000 'a'";
  auto missing = setup::sha256_hex(d.dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "E_FAILED|받은 파일을 열지 못했어요: No such file or directory");
}

}  // namespace
