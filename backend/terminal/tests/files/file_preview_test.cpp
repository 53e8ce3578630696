#include "terminal/file_preview.h"

#include <sys/stat.h>

#include <future>

#include "temp_home.h"
#include "terminal/session_base64.h"
#include "terminal/zebview.h"

namespace files_test {
namespace {

using file_preview::preview_chunk;
using file_preview::preview_stat;
using file_preview::preview_text;

constexpr const char* kSecret = "비밀 파일 폴더는 미리보기에서 열 수 없습니다";
constexpr const char* kCredential = "인증 정보와 개인 키는 미리보기에서 열 수 없습니다";
constexpr const char* kNotRegular = "일반 파일만 미리볼 수 있습니다";

class FilePreview : public TempHome {};

std::string error_of_stat(const std::string& path, std::optional<std::string> cwd = std::nullopt) {
  auto r = preview_stat(path, cwd);
  return r ? std::string("ok") : r.error();
}

TEST_F(FilePreview, PathFormsAndBaseFolders) {
  write(home_ / "notes.md", "# hi\n");
  write(home_ / "proj/a.txt", "a");
  struct Case {
    std::string path;
    std::optional<std::string> cwd;
    std::string want;
  };
  const Case cases[] = {
      {"~/notes.md", std::nullopt, "ok"},
      {"notes.md", std::nullopt, "상대 경로의 기준 폴더가 없습니다"},
      {"~", std::nullopt, "상대 경로의 기준 폴더가 없습니다"},
      {"a.txt", (home_ / "proj").string(), "ok"},
      {"../notes.md", (home_ / "proj").string(), "ok"},
      {(home_ / "notes.md").string(), std::string("relative/dir"), "기준 폴더는 절대 경로여야 합니다"},
      {"", std::nullopt, "파일 경로가 비어 있거나 금지 문자를 포함합니다"},
      {"~/notes.md\n", std::nullopt, "파일 경로가 비어 있거나 금지 문자를 포함합니다"},
      {std::string("~/notes.md\0x", 12), std::nullopt, "파일 경로가 비어 있거나 금지 문자를 포함합니다"},
      {"~/notes.md", std::string("/tmp\r"), "파일 경로가 비어 있거나 금지 문자를 포함합니다"},
      {"~/missing.md", std::nullopt, "파일을 찾거나 읽을 수 없습니다"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_stat(c.path, c.cwd), c.want) << c.path;
  auto s = preview_stat("~/notes.md", std::nullopt);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->path, fs::canonical(home_ / "notes.md").string());
  EXPECT_EQ(s->name, "notes.md");
  EXPECT_EQ(s->kind, "markdown");
}

TEST_F(FilePreview, SecretFoldersAndCredentialNames) {
  write(home_ / ".ssh/config", "Host x\n");
  write(home_ / ".aws/credentials", "[default]\n");
  write(home_ / ".gnupg/pubring.kbx", "x");
  write(home_ / ".local/share/keyrings/login.keyring", "x");
  write(home_ / ".password-store/mail.gpg", "x");
  write(home_ / ".config/gh/hosts.yml", "x");
  write(home_ / ".codex/auth.json", "{}");
  write(home_ / ".claude-work/auth.json", "{}");
  write(home_ / "project/auth.json", "{}");
  fs::create_symlink(home_ / ".ssh/config", home_ / "project/ssh-config.txt");
  // An agent folder that is a link to a folder elsewhere.
  write(root_ / "vol/claude/auth.json", "{}");
  fs::create_symlink(root_ / "vol/claude", home_ / ".claude");
  for (const char* name : {"server.KEY", "id_rsa.pub", "id_ed25519", "cert.pem", "a.pe", "key"})
    write(home_ / "project" / name, "x");
  write(home_ / "deep/x/.credentials.json", "{}");

  struct Case {
    fs::path path;
    std::string want;
  };
  const Case cases[] = {
      {home_ / ".ssh/config", kSecret},
      {home_ / "project/ssh-config.txt", kSecret},
      {home_ / ".aws/credentials", kSecret},
      {home_ / ".gnupg/pubring.kbx", kSecret},
      {home_ / ".local/share/keyrings/login.keyring", kSecret},
      {home_ / ".password-store/mail.gpg", kSecret},
      {home_ / ".config/gh/hosts.yml", kSecret},
      {home_ / ".codex/auth.json", kCredential},
      {home_ / ".claude-work/auth.json", kCredential},
      {root_ / "vol/claude/auth.json", kCredential},
      {home_ / "project/auth.json", "ok"},
      {home_ / "project/server.KEY", kCredential},
      {home_ / "project/id_rsa.pub", kCredential},
      {home_ / "project/id_ed25519", kCredential},
      {home_ / "project/cert.pem", kCredential},
      {home_ / "deep/x/.credentials.json", kCredential},
      {home_ / "project/a.pe", "ok"},
      {home_ / "project/key", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_stat(c.path.string()), c.want) << c.path;
}

TEST_F(FilePreview, HomeReachedThroughALinkStillGuardsItsSecrets) {
  write(home_ / ".ssh/id", "x");
  fs::create_symlink(home_, root_ / "linkhome");
  ::setenv("HOME", (root_ / "linkhome").c_str(), 1);
  EXPECT_EQ(error_of_stat((root_ / "linkhome/.ssh/id").string()), kSecret);
  EXPECT_EQ(error_of_stat((home_ / ".ssh/id").string()), kSecret);
}

TEST_F(FilePreview, OnlyRegularFilesAndNeverBlocking) {
  fs::create_directories(home_ / "dir");
  ASSERT_EQ(::mkfifo((home_ / "pipe").c_str(), 0600), 0);
  // A FIFO with no writer: a blocking open would hang here.
  auto fifo = std::async(std::launch::async, [&] { return error_of_stat((home_ / "pipe").string()); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(fifo.get(), kNotRegular);
  EXPECT_EQ(error_of_stat((home_ / "dir").string()), kNotRegular);
  EXPECT_EQ(error_of_stat("/dev/null"), kNotRegular);
  auto text = preview_text((home_ / "pipe").string());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), kNotRegular);
}

TEST_F(FilePreview, KindByExtensionOrContent) {
  std::string long_utf8(8191, 'a');
  long_utf8 += "가나";  // the 8,192nd byte falls inside a character
  std::string with_nul = "abc";
  with_nul += '\0';
  struct Case {
    std::string name, bytes, kind, mime;
  };
  const Case cases[] = {
      {"README", "hello 한국어\n", "text", "text/plain"},
      {"README2", with_nul, "binary", "application/octet-stream"},
      {"LONG", long_utf8, "text", "text/plain"},
      {"BAD", "abc\xff", "binary", "application/octet-stream"},
      {"page.html", "<p>", "text", "text/plain"},
      {"photo.JPG", "\xff\xd8", "image", "image/jpeg"},
      {"song.opus", "x", "audio", "audio/ogg"},
      {"clip.webm", "x", "video", "video/webm"},
      {"doc.pdf", "%PDF", "pdf", "application/pdf"},
      {".bashrc", "x=1\n", "text", "text/plain"},
      {"empty", "", "text", "text/plain"},
  };
  for (const auto& c : cases) {
    write(home_ / c.name, c.bytes);
    auto s = preview_stat("~/" + c.name, std::nullopt);
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_EQ(s->kind, c.kind) << c.name;
    EXPECT_EQ(s->mime, c.mime) << c.name;
    EXPECT_EQ(s->size, c.bytes.size()) << c.name;
  }
}

TEST_F(FilePreview, StatReplyKeysAndModificationTime) {
  auto p = write(home_ / "a.txt", "abc");
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto s = preview_stat(p.string(), std::nullopt);
  ASSERT_TRUE(s) << s.error();
  fw::Json j = s->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "kind", "mime", "size", "mtime_ms"}));
  EXPECT_EQ(j["mtime_ms"], 1700000000123ull);
}

TEST_F(FilePreview, TextLimitsAndRefusals) {
  // 3 MiB of three-byte characters: 2 MiB ends inside one.
  std::string big;
  while (big.size() < 3u * 1024 * 1024) big += "가";
  write(home_ / "big.log", big);
  auto t = preview_text("~/big.log");
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(t->truncated);
  EXPECT_EQ(t->text.size(), 2097152u / 3 * 3);
  EXPECT_EQ(t->text, big.substr(0, t->text.size()));

  write(home_ / "empty.txt", "");
  auto e = preview_text("~/empty.txt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "");
  EXPECT_FALSE(e->truncated);

  std::string nul = "ab";
  nul += '\0';
  write(home_ / "nul.txt", nul);
  write(home_ / "latin1.txt", "caf\xe9");
  // A short file cut inside a character is not text either.
  write(home_ / "cut.txt", "ab\xea\xb0");
  write(home_ / "image.png", "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(preview_text("~/nul.txt").error(), "바이너리 파일은 텍스트로 열 수 없습니다");
  EXPECT_EQ(preview_text("~/latin1.txt").error(), "UTF-8 텍스트가 아닙니다");
  EXPECT_EQ(preview_text("~/cut.txt").error(), "UTF-8 텍스트가 아닙니다");
  EXPECT_EQ(preview_text("~/image.png").error(), "UTF-8 텍스트가 아닙니다");
  EXPECT_EQ(preview_text("rel.txt").error(), "상대 경로의 기준 폴더가 없습니다");
}

TEST_F(FilePreview, ChunkBounds) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write(home_ / "clip.mp4", bytes);
  write(home_ / "empty.mp4", "");
  write(home_ / "notes.txt", "x");

  auto first = preview_chunk("~/clip.mp4", 0, 10'000'000);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*terminal::base64_decode((*first)["data"].get<std::string>()), bytes.substr(0, 196608));
  EXPECT_EQ((*first)["size"], 300000u);
  EXPECT_EQ((*first)["kind"], "video");

  auto tail = preview_chunk("~/clip.mp4", 299990, 100);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*terminal::base64_decode((*tail)["data"].get<std::string>()), bytes.substr(299990));
  EXPECT_EQ((*tail)["offset"], 299990u);

  auto at_end = preview_chunk("~/clip.mp4", 300000, 100);
  ASSERT_TRUE(at_end);
  EXPECT_EQ((*at_end)["data"], "");
  EXPECT_EQ(preview_chunk("~/clip.mp4", 300001, 100).error(), "범위를 벗어났습니다");

  auto empty = preview_chunk("~/empty.mp4", 0, 100);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["data"], "");
  EXPECT_EQ(preview_chunk("~/notes.txt", 0, 1).error(), "미디어 파일만 받을 수 있습니다");
}

TEST_F(FilePreview, OpenKeepsAtMost128GrantsAndDropsTheOldest) {
  write(home_ / "a.png", "png");
  write(home_ / "a.txt", "text");
  file_preview::PreviewState state;
  auto t0 = file_preview::Clock::now();
  std::vector<std::string> urls;
  for (int i = 0; i < 129; ++i) {
    auto url = file_preview::preview_open(state, "~/a.png", t0 + std::chrono::milliseconds(i));
    ASSERT_TRUE(url) << url.error();
    ASSERT_TRUE(url->starts_with("zebview://localhost/"));
    ASSERT_EQ(url->size(), std::string("zebview://localhost/").size() + 32);
    urls.push_back(*url);
  }
  EXPECT_EQ(state.grants.lock_ignore_poison()->size(), 128u);
  auto get = [&](const std::string& url) {
    fw::SchemeRequest r;
    r.uri = url;
    return zebview::respond(state, r, t0 + std::chrono::seconds(1)).status;
  };
  EXPECT_EQ(get(urls.front()), 404);
  EXPECT_EQ(get(urls[1]), 200);
  EXPECT_EQ(get(urls.back()), 200);
  EXPECT_NE(urls[1], urls[2]);

  EXPECT_EQ(file_preview::preview_open(state, "~/a.txt", t0).error(), "미디어 파일만 스트리밍할 수 있습니다");
  // A later open purges the grants that expired.
  auto later = file_preview::preview_open(state, "~/a.png", t0 + std::chrono::seconds(700));
  ASSERT_TRUE(later);
  EXPECT_EQ(state.grants.lock_ignore_poison()->size(), 1u);
}

TEST_F(FilePreview, Utf8CheckTellsInvalidFromCut) {
  struct Case {
    std::string bytes;
    bool ok;
    size_t valid_up_to;
    bool cut;
  };
  const Case cases[] = {
      {"abc", true, 3, false},
      {"a\xea\xb0", false, 1, true},
      {"a\xea\x41", false, 1, false},
      {"\xed\xa0\x80", false, 0, false},  // a surrogate
      {"\xc0\xaf", false, 0, false},      // an overlong form
      {"\xf4\x90\x80\x80", false, 0, false},
      {"\xf0\x9f\x98", false, 0, true},
      {"\xf0\x9f\x98\x80", true, 4, false},
  };
  for (const auto& c : cases) {
    auto u = file_preview::check_utf8(c.bytes);
    EXPECT_EQ(u.ok, c.ok);
    EXPECT_EQ(u.valid_up_to, c.valid_up_to);
    EXPECT_EQ(u.cut_at_end, c.cut);
  }
}

}  // namespace
}  // namespace files_test
