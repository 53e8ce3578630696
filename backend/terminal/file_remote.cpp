/*
 * Answers one window of a text file inside a tab's folder, after checking both the folder and the
 * file. Control runs through remote_text: tab_folder settles the allowed root, resolve turns the
 * requested path into a file, and its components are checked by name before validated_at opens it.
 * The opened path is then compared with the resolved one, and content is read only through that
 * open descriptor. Nothing is kept between calls, so each window repeats the checks and reads the
 * file from its start.
 */
#include "terminal/file_remote.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "terminal/file_preview.h"
#include "framework/text.h"
#include "terminal/session_base64.h"

namespace file_preview {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoTabFolder = "이 탭의 폴더를 알 수 없어요";
constexpr const char* kTabFolderRefused = "이 탭의 폴더가 너무 넓거나 설정 폴더라서 폰에서 파일을 열 수 없어요";
// Shared by the path, name, format and private-key checks, so the reply does not tell which of
// them failed.
constexpr const char* kRefused = "이 파일은 폰에서 열 수 없어요";
constexpr const char* kChanged = "파일 경로가 바뀌었어요. 다시 열어 주세요";
constexpr const char* kCannotRead = "파일을 읽을 수 없어요";
constexpr const char* kNotText = "텍스트 파일이 아니에요";
constexpr const char* kOutOfRange = "범위를 벗어났어요";

// The closing part of a PEM private-key boundary line, whatever the key type.
constexpr std::string_view kPrivateKeyTail = "PRIVATE KEY-----";

// Compared with lowered components, so entries must be lowercase. Below the tab folder only these
// dot folders are refused: .github passes this check while .git does not.
constexpr std::array<std::string_view, 10> kRefusedFolders = {
    ".git", ".ssh", ".aws", ".gnupg", ".kube", ".docker", ".gcloud", ".azure", ".terraform", ".gpg",
};

constexpr std::array<std::string_view, 17> kTextNames = {
    "dockerfile", "makefile",  "readme",     "license",    "gemfile",        "podfile",
    "procfile",   "rakefile",  ".gitignore", ".gitattributes", ".dockerignore", ".editorconfig",
    ".prettierrc", ".eslintrc", ".babelrc",  ".nvmrc",     ".npmignore",
};

constexpr std::array<std::string_view, 66> kTextExtensions = {
    "ts",   "tsx",  "js",   "jsx",  "mjs",    "cjs",     "json",  "jsonc",    "md",    "mdx",   "markdown",
    "txt",  "py",   "rs",   "go",   "java",   "kt",      "kts",   "swift",    "rb",    "php",   "c",
    "h",    "cc",   "cpp",  "hpp",  "cs",     "m",       "mm",    "css",      "scss",  "sass",  "less",
    "html", "htm",  "xml",  "yml",  "yaml",   "toml",    "sql",   "sh",       "zsh",   "bash",  "gradle",
    "plist", "ini", "cfg",  "vue",  "svelte", "astro",   "dart",  "lua",      "scala", "ex",    "exs",
    "hs",   "tf",   "graphql", "gql", "proto", "csv",    "tsv",   "rst",      "lock",  "diff",  "patch",
};

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string_view without_leading_dots(std::string_view s) {
  while (s.starts_with('.')) s.remove_prefix(1);
  return s;
}

std::string lowered_component(const fs::path& part) { return ascii_lower(text::lossy_utf8(part.native())); }

// The components of `path` below `prefix` (which it must start with).
std::vector<fs::path> parts_below(const fs::path& path, const fs::path& prefix) {
  // Components are counted here, not compared. Empty ones, such as a trailing slash yields, are
  // dropped because they would shift the count: /home/u/app/src below /home/u/ must give app and
  // src, not src alone.
  std::vector<fs::path> all, pre;
  for (const auto& p : path)
    if (!p.empty()) all.push_back(p);
  for (const auto& p : prefix)
    if (!p.empty()) pre.push_back(p);
  // The min keeps a path shorter than the prefix within bounds; remote_text calls this before its
  // own prefix check has run.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(pre.size(), all.size())), all.end()};
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The tab folder: canonical, strictly below home, through no dot folder,
// Library, refused folder or secret-looking name.
fw::Result<fs::path> tab_folder(const std::optional<std::string>& cwd, const fs::path& h) {
  std::string text = cwd.value_or("");
  ZK_TRY(clean(text));
  if (!text.starts_with("/")) return fw::err(kNoTabFolder);
  std::error_code ec;
  // Symbolic links are resolved first, so the name checks below judge the real location and not
  // the name of a link leading there.
  fs::path folder = fs::canonical(text, ec);
  if (ec || !is_dir(folder)) return fw::err(kNoTabFolder);
  // Home is resolved too, since a home reached through a link would otherwise not be a prefix of
  // the canonical folder. If that fails, the written form is used.
  fs::path hc = fs::canonical(h, ec);
  if (ec) hc = h;
  if (!starts_with_path(folder, hc)) return fw::err(kTabFolderRefused);
  auto below = parts_below(folder, hc);
  if (below.empty()) return fw::err(kTabFolderRefused);
  for (const auto& part : below) {
    std::string name = lowered_component(part);
    if (name.starts_with('.') || name == "library" || one_of(name, kRefusedFolders) || remote_denied_name(name))
      return fw::err(kTabFolderRefused);
  }
  if (!check_utf8(folder.native()).ok) return fw::err(kNoTabFolder);
  return folder;
}

bool text_format(std::string_view raw_name) {
  // A name that is not valid UTF-8 becomes empty and matches no known name; its extension is still
  // tried.
  std::string name = check_utf8(raw_name).ok ? ascii_lower(raw_name) : std::string();
  if (one_of(name, kTextNames)) return true;
  auto ext = lowered_extension(raw_name);
  return ext && one_of(*ext, kTextExtensions);
}

}  // namespace

// Judges a single path component, so callers run it on folders as well as on the file name. The
// comparisons are against lowercase text, and an unlowered name would slip past them.
bool remote_denied_name(std::string_view n) {
  static constexpr std::array<std::string_view, 14> kSecretExtensions = {
      "pem", "key", "p12", "pfx", "p8", "keystore", "jks", "kdbx", "tfstate", "tfvars", "gpg", "asc",
      "mobileprovision", "db",
  };
  static constexpr std::array<std::string_view, 12> kSecretStems = {
      "id_rsa", "id_ed25519", "id_ecdsa", "id_dsa", "credentials", "service-account", "serviceaccount",
      "git-credentials", "htpasswd", "npmrc", "netrc", "pypirc",
  };
  static constexpr std::array<std::string_view, 5> kSecretWords = {
      "secret", "password", "passwd", "private_key", "privatekey",
  };
  if (n.size() >= 4 && (n.starts_with(".env") || n.ends_with(".env"))) return true;
  // The dot is required: "server.key" is refused, while "monkey" is not.
  for (auto ext : kSecretExtensions)
    if (n.size() > ext.size() && n.ends_with(ext) && n[n.size() - ext.size() - 1] == '.') return true;
  if (n.find(".sqlite") != std::string_view::npos || n.find(".db-") != std::string_view::npos) return true;
  // Stems are prefixes tested without leading dots, so "npmrc", ".npmrc" and "credentials.json"
  // are all refused.
  std::string_view bare = without_leading_dots(n);
  for (auto stem : kSecretStems)
    if (bare.starts_with(stem)) return true;
  for (auto word : kSecretWords)
    if (n.find(word) != std::string_view::npos) return true;
  if (bare == "token") return true;
  if (n.size() >= 6 && n.ends_with(".token")) return true;
  return n == "auth.json";
}

fw::Result<fw::Json> remote_text(std::string_view path, const std::optional<std::string>& cwd, uint64_t offset,
                                 uint64_t length) {
  auto home_text = home();
  if (!home_text) return fw::err(home_text.error());
  const fs::path h(*home_text);
  auto folder = tab_folder(cwd, h);
  if (!folder) return fw::err(folder.error());

  auto file = resolve(path, folder->native(), h);
  if (!file) return fw::err(kRefused);
  auto below = parts_below(*file, *folder);
  if (!starts_with_path(*file, *folder) || below.empty()) return fw::err(kRefused);
  for (size_t i = 0; i < below.size(); ++i) {
    std::string name = lowered_component(below[i]);
    if (one_of(name, kRefusedFolders) || remote_denied_name(name)) return fw::err(kRefused);
  }
  if (!text_format(below.back().native())) return fw::err(kRefused);
  if (!check_utf8(file->native()).ok) return fw::err(kRefused);
  auto v = validated_at(file->native(), std::nullopt, h);
  if (!v) return fw::err(kRefused);
  // Two paths that each start with the other are equal, so this demands that the opened file is
  // the one whose names were checked above, and that it still lies in the folder.
  if (!starts_with_path(v->path, *file) || !starts_with_path(*file, v->path) || !starts_with_path(v->path, *folder))
    return fw::err(kChanged);

  const uint64_t size = v->st.st_size > 0 ? static_cast<uint64_t>(v->st.st_size) : 0;
  auto bytes = read_at(v->fd.get(), 0, kRemoteTextLimit);
  if (!bytes) return fw::err(kCannotRead);
  Utf8Check u = check_utf8(*bytes);
  if (!u.ok) {
    // A file longer than the limit may be cut in the middle of a character. Only that case is
    // forgiven: if the last character keeps two of its three bytes, those two are dropped. In a
    // file that fits the limit, an incomplete ending means it is not text.
    if (size <= kRemoteTextLimit || !u.cut_at_end) return fw::err(kNotText);
    bytes->resize(u.valid_up_to);
  }
  if (bytes->find('\0') != std::string::npos) return fw::err(kNotText);
  // Searched in all the loaded text before the window is cut, so asking for small windows cannot
  // split the marker and hide it.
  if (bytes->find(kPrivateKeyTail) != std::string::npos) return fw::err(kRefused);
  const uint64_t total = bytes->size();
  // An offset equal to total is allowed and gives an empty window, which lets a reader stop at the
  // end without an error.
  if (offset > total) return fw::err(kOutOfRange);
  // With total 500000, offset 400000 and length 250000, the window is min(250000, 100000, 196608)
  // = 100000 bytes. The check above keeps the subtraction from wrapping.
  const uint64_t count = std::min({length, total - offset, kRemoteWindowLimit});

  fw::Json j = fw::Json::object();
  j["name"] = text::lossy_utf8(v->path.filename().native());
  j["size"] = size;
  j["total"] = total;
  j["truncated"] = size > kRemoteTextLimit;
  j["offset"] = offset;
  // Offsets count bytes, so a window may start or end inside a character; base64 carries such
  // pieces intact through JSON.
  j["data"] = terminal::base64_encode(std::string_view(*bytes).substr(offset, count));
  return j;
}

}  // namespace file_preview
