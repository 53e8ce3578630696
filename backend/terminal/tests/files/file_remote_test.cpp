#include "terminal/file_remote.h"

#include "temp_home.h"
#include "terminal/session_base64.h"

namespace files_test {
namespace {

constexpr const char* kTabRefused = "이 탭의 폴더가 너무 넓거나 설정 폴더라서 폰에서 파일을 열 수 없어요";
constexpr const char* kRefused = "이 파일은 폰에서 열 수 없어요";

class FileRemote : public TempHome {
 protected:
  std::string outcome(const std::string& path, const std::optional<std::string>& cwd, uint64_t offset = 0,
                      uint64_t length = 196608) {
    auto r = file_preview::remote_text(path, cwd, offset, length);
    return r ? std::string("ok") : r.error();
  }
  std::string data(const fw::Json& reply) { return *terminal::base64_decode(reply["data"].get<std::string>()); }
};

TEST_F(FileRemote, TabFolderMustBeANarrowProjectUnderHome) {
  for (const char* d : {"work/app", ".config/app", "Library/Mobile Documents/x", "work/secret-project",
                        "work/.hidden/app", "work/.git", "work/my.env", "work/db.sqlite3x"})
    fs::create_directories(home_ / d);
  write(home_ / "work/app/README", "hi");
  write(home_ / "outside/README", "hi");
  write(home_ / "work/app/a.txt", "x");
  struct Case {
    std::optional<std::string> cwd;
    std::string want;
  };
  const Case cases[] = {
      {home_.string(), kTabRefused},
      {(home_ / ".config/app").string(), kTabRefused},
      {(home_ / "Library/Mobile Documents/x").string(), kTabRefused},
      {(root_).string(), kTabRefused},
      {"/tmp", kTabRefused},
      {(home_ / "work/secret-project").string(), kTabRefused},
      {(home_ / "work/.hidden/app").string(), kTabRefused},
      {(home_ / "work/my.env").string(), kTabRefused},
      {(home_ / "work/app").string(), "ok"},
      {(home_ / "work/app/").string(), "ok"},
      {"work/app", "이 탭의 폴더를 알 수 없어요"},
      {(home_ / "work/missing").string(), "이 탭의 폴더를 알 수 없어요"},
      {(home_ / "work/app/a.txt").string(), "이 탭의 폴더를 알 수 없어요"},
      {std::nullopt, "파일 경로가 비어 있거나 금지 문자를 포함합니다"},
      {std::string("/tmp\n"), "파일 경로가 비어 있거나 금지 문자를 포함합니다"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome("README", c.cwd), c.want) << c.cwd.value_or("(none)");
}

TEST_F(FileRemote, OnlyTextFormatsInsideTheTabFolder) {
  const fs::path app = home_ / "work/app";
  for (const char* f : {"src/main.rs", "README", "Makefile", "docs/guide.MD", ".github/workflows/ci.yml",
                        ".env.local", "config/prod.env", "keys/server.pem", "db/app.sqlite3", "notes/password.txt",
                        ".git/config", "run", "image.png", "src/token", "a.token", "auth.json", "secrets/x.txt"})
    write(app / f, "text\n");
  write(home_ / "work/other/a.ts", "x");
  write(home_ / ".zshrc", "x");
  write(root_ / "elsewhere/a.ts", "x");
  fs::create_symlink(root_ / "elsewhere/a.ts", app / "link.ts");
  const std::string cwd = app.string();
  for (const char* ok : {"src/main.rs", "./README", "Makefile", "docs/guide.MD", ".github/workflows/ci.yml"})
    EXPECT_EQ(outcome(ok, cwd), "ok") << ok;
  EXPECT_EQ(outcome((app / "src/main.rs").string(), cwd), "ok");
  for (const char* no : {".env.local", "config/prod.env", "keys/server.pem", "db/app.sqlite3", "notes/password.txt",
                         ".git/config", "../other/a.ts", "~/.zshrc", "run", "image.png", "link.ts", "src/token",
                         "a.token", "auth.json", "secrets/x.txt", "missing.txt", ".", "src"})
    EXPECT_EQ(outcome(no, cwd), kRefused) << no;
}

TEST_F(FileRemote, PrivateKeyContentIsRefused) {
  const fs::path app = home_ / "work/app";
  write(app / "key.txt", "note\n-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
  write(app / "ec.txt", "-----BEGIN EC PRIVATE KEY-----\n");
  write(app / "words.txt", "store the private key somewhere safe; PRIVATE KEY ---- no");
  EXPECT_EQ(outcome("key.txt", app.string()), kRefused);
  EXPECT_EQ(outcome("ec.txt", app.string()), kRefused);
  EXPECT_EQ(outcome("words.txt", app.string()), "ok");
}

TEST_F(FileRemote, WindowsOverTheFirst512KiB) {
  const fs::path app = home_ / "work/app";
  std::string big;
  while (big.size() < 1000000) big += "가";
  big.resize(999999);
  big += "\n";
  write(app / "big.txt", big);
  auto r = file_preview::remote_text("big.txt", app.string(), 0, 196608);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["size"], 1000000u);
  EXPECT_EQ((*r)["truncated"], true);
  uint64_t total = (*r)["total"];
  EXPECT_EQ(total, 524288u / 3 * 3);
  EXPECT_EQ(data(*r), big.substr(0, 196608));
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "total", "truncated", "offset", "data"}));

  auto last = file_preview::remote_text("big.txt", app.string(), total - 10, 196608);
  ASSERT_TRUE(last);
  EXPECT_EQ(data(*last), big.substr(total - 10, 10));
  auto end = file_preview::remote_text("big.txt", app.string(), total, 100);
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["data"], "");
  EXPECT_EQ(outcome("big.txt", app.string(), total + 1), "범위를 벗어났어요");

  std::string hundred(100, 'x');
  for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<char>('a' + i % 26);
  write(app / "small.txt", hundred);
  auto ten = file_preview::remote_text("small.txt", app.string(), 0, 10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(data(*ten), hundred.substr(0, 10));
  EXPECT_EQ((*ten)["truncated"], false);
  auto none = file_preview::remote_text("small.txt", app.string(), 0, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["data"], "");

  std::string nul = "a";
  nul += '\0';
  write(app / "nul.txt", nul);
  write(app / "latin.txt", "caf\xe9");
  EXPECT_EQ(outcome("nul.txt", app.string()), "텍스트 파일이 아니에요");
  EXPECT_EQ(outcome("latin.txt", app.string()), "텍스트 파일이 아니에요");
}

TEST_F(FileRemote, DeniedNames) {
  for (const char* n : {".env", ".env.local", "prod.env", "a.pem", "a.p12", "a.db", "x.sqlite3", "x.db-wal",
                        "id_rsa", ".id_ed25519.bak", "credentials.json", "..npmrc", "my-secret.txt", "passwd",
                        "token", "..token", "x.token", "auth.json", "key.mobileprovision"})
    EXPECT_TRUE(file_preview::remote_denied_name(n)) << n;
  for (const char* n : {"env", "a.env.txt", "main.rs", "tokens.txt", "db", ".token2", "a.dbx", "keys"})
    EXPECT_FALSE(file_preview::remote_denied_name(n)) << n;
}

}  // namespace
}  // namespace files_test
