// The packer and the embedded provider together: what goes in comes out by
// path, byte for byte, with its content type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "pack.h"
#include "web_assets/embedded_assets.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder from mkdtemp, which fills in the X's of the template in place; the
// destructor removes the folder with everything written to it, even when an ASSERT leaves the test
// early.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // Creates the parent folders first, since ofstream does not create them. The stream is a
  // temporary, so the bytes are flushed and the file closed before the method returns and the
  // packer can read it.
  void write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << bytes;
  }
};

// Turns the packer's index into the provider's form. It passes c_str() pointers into the strings
// of `p`, so keep `p` alive and unchanged while the table is in use.
std::vector<web_assets::AssetEntry> table(const pack_assets::Packed& p) {
  std::vector<web_assets::AssetEntry> out;
  for (const auto& e : p.entries) out.push_back({e.path.c_str(), e.mime.c_str(), e.offset, e.size, e.raw_size});
  return out;
}

}  // namespace

TEST(PackAssets, RoundTripsEveryFileByPath) {
  TempDir d;
  std::string big(300000, 'x');
  // Breaks up the run of 'x' with the low byte of every seventh index: position 7 gets 7, position
  // 259 gets 3. As 7 and 256 share no factor, every byte value occurs, NUL included.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  // The PNG sample has its length given as 6, because a NUL inside it would otherwise end the
  // string after four bytes.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", "<!doctype html><p>home</p>"},
      {"about.html", "<p>about</p>"},
      {"oauth/callback.html", "<p>cb</p>"},
      {"oauth/callback/__next._tree.txt", "tree"},
      {"_next/static/chunks/a.js", big},
      {"empty.css", ""},
      {"img/logo.PNG", std::string("\x89PNG\0\1", 6)},
  };
  for (const auto& [rel, bytes] : files) d.write(rel, bytes);

  auto packed = pack_assets::pack_dir(d.path, 3);
  ASSERT_TRUE(packed.ok()) << packed.error();
  ASSERT_EQ(packed.value().entries.size(), files.size());
  auto t = table(packed.value());
  web_assets::EmbeddedAssets assets(t, reinterpret_cast<const unsigned char*>(packed.value().blob.data()),
                                    packed.value().blob.size());
  for (const auto& [rel, bytes] : files) {
    auto a = assets.get(rel);
    ASSERT_TRUE(a.has_value()) << rel;
    EXPECT_EQ(a->bytes, bytes) << rel;
  }
  EXPECT_EQ(assets.get("index.html")->mime, "text/html");
  EXPECT_EQ(assets.get("_next/static/chunks/a.js")->mime, "text/javascript");
  // The upper-case extension still finds its type, whereas the lookup below treats INDEX.HTML as a
  // different path.
  EXPECT_EQ(assets.get("img/logo.PNG")->mime, "image/png");
  EXPECT_EQ(assets.get("oauth/callback/__next._tree.txt")->mime, "text/plain");
  // Only exact paths: folders, missing files and other spellings are absent.
  for (const char* miss : {"", "oauth", "oauth/", "/index.html", "index", "INDEX.HTML", "zzz"})
    EXPECT_FALSE(assets.get(miss).has_value()) << miss;
}

TEST(PackAssets, PagesLeftOutAreNotPackedAndNeighboursAre) {
  TempDir d;
  // Near misses that must survive: a longer name with the same start (dots-testing), a shorter one
  // (dots), and the left-out name itself below another folder (a/dots-test.html).
  const std::vector<std::string> kept = {"index.html", "dots.html", "dots-testing.html", "dots/x.txt",
                                         "room-test-b.html", "_next/static/chunks/dots-test.js", "a/dots-test.html"};
  const std::vector<std::string> gone = {"dots-test.html", "dots-test.txt", "dots-test/__next._tree.txt",
                                         "dots-test/deep/index.txt", "monitor-demo.html"};
  for (const auto& rel : kept) d.write(rel, rel);
  for (const auto& rel : gone) d.write(rel, rel);

  auto packed = pack_assets::pack_dir(d.path, 3, {"dots-test", "monitor-demo", ""});
  ASSERT_TRUE(packed.ok()) << packed.error();
  std::vector<std::string> paths;
  for (const auto& e : packed.value().entries) paths.push_back(e.path);
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  // Comparing whole vectors catches a missing file, an extra one and a wrong order, since entries
  // come sorted by path.
  EXPECT_EQ(paths, want);
}

TEST(PackAssets, MissingOrEmptyBuildGivesPlaceholderPage) {
  TempDir d;
  // The first folder is never created, the second exists with nothing in it; both must succeed
  // rather than give an error.
  for (const fs::path& dir : {d.path / "absent", d.path}) {
    auto packed = pack_assets::pack_dir(dir, 3);
    ASSERT_TRUE(packed.ok());
    ASSERT_EQ(packed.value().entries.size(), 1u);
    auto t = table(packed.value());
    web_assets::EmbeddedAssets assets(t, reinterpret_cast<const unsigned char*>(packed.value().blob.data()),
                                      packed.value().blob.size());
    auto page = assets.get("index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->bytes.find("Zeb Korvane"), std::string::npos);
  }
}

TEST(PackAssets, CorruptIndexIsRefusedNotRead) {
  TempDir d;
  d.write("a.txt", "hello hello hello");
  auto packed = pack_assets::pack_dir(d.path, 3);
  ASSERT_TRUE(packed.ok());
  auto t = table(packed.value());
  const auto* blob = reinterpret_cast<const unsigned char*>(packed.value().blob.data());
  auto good = t[0];
  // One more than the whole blob is too long at any offset.
  t[0].size = packed.value().blob.size() + 1;  // runs past the blob
  EXPECT_FALSE(web_assets::EmbeddedAssets(t, blob, packed.value().blob.size()).get("a.txt").has_value());
  // Restores the entry so that the next check fails on raw_size alone: 18 claimed for a text of 17
  // bytes.
  t[0] = good;
  t[0].raw_size += 1;  // index disagrees with the frame
  EXPECT_FALSE(web_assets::EmbeddedAssets(t, blob, packed.value().blob.size()).get("a.txt").has_value());
}

TEST(PackAssets, SourceEmbedsTheBlobAndEscapesPaths) {
  pack_assets::Packed p;
  p.blob = "abc";
  // The path holds a quote, a backslash followed by the letter n, and three UTF-8 bytes, expected
  // below as octal escapes: 0xec becomes \354.
  p.entries.push_back({"we\"ird\\n\xec\x95\x88.txt", "text/plain", 0, 3, 3});
  auto src = pack_assets::render_source(p, "/tmp/x.blob");
  ASSERT_TRUE(src.ok());
  // The directive sits inside a string literal of the generated source, so its own quotes appear
  // escaped there.
  EXPECT_NE(src.value().find(".incbin \\\"/tmp/x.blob\\\""), std::string::npos);
  EXPECT_NE(src.value().find("\"we\\\"ird\\\\n\\354\\225\\210.txt\""), std::string::npos);
  // A quote in the blob's path is refused, unlike one in an entry's path, which is escaped.
  EXPECT_FALSE(pack_assets::render_source(p, "/tmp/bad\"name.blob").ok());
}

// A compiler cache keys on the source text; a blob changed in place (same
// sizes, same table) must still change that text.
TEST(PackAssets, SourceChangesWithTheBlobsBytes) {
  pack_assets::Packed a;
  a.blob = "abc";
  a.entries.push_back({"a.txt", "text/plain", 0, 3, 3});
  pack_assets::Packed b = a;
  // Only the last byte differs, and both calls below get the same blob path, so a difference in
  // the sources can come only from the content.
  b.blob = "abd";
  auto sa = pack_assets::render_source(a, "/tmp/x.blob");
  auto sb = pack_assets::render_source(b, "/tmp/x.blob");
  ASSERT_TRUE(sa.ok() && sb.ok());
  EXPECT_NE(sa.value(), sb.value());
}
