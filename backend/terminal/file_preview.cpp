/*
 * Turns a path from the front end into an open, checked descriptor and answers from that
 * descriptor. Control runs from validated through resolve and deny to open, after which deny runs
 * again on the path that the descriptor reports. That order matters: a path is tested as written,
 * after its links are resolved and once more when opened. stat_of and read_at then take their
 * bytes from the descriptor, so a later rename cannot redirect them. preview_stat, preview_text
 * and preview_chunk keep nothing between calls, while preview_open stores its descriptor in the
 * shared grants map under that map's lock.
 */
#include "terminal/file_preview.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd_path.h"
#include "framework/text.h"
#include "terminal/session_base64.h"

namespace file_preview {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoHome = "홈 폴더를 확인할 수 없습니다";
constexpr const char* kBadText = "파일 경로가 비어 있거나 금지 문자를 포함합니다";
constexpr const char* kBaseNotAbsolute = "기준 폴더는 절대 경로여야 합니다";
constexpr const char* kNoBase = "상대 경로의 기준 폴더가 없습니다";
constexpr const char* kNotFound = "파일을 찾거나 읽을 수 없습니다";
constexpr const char* kSecretFolder = "비밀 파일 폴더는 미리보기에서 열 수 없습니다";
constexpr const char* kCredential = "인증 정보와 개인 키는 미리보기에서 열 수 없습니다";
constexpr const char* kCannotRead = "파일을 읽을 수 없습니다";
constexpr const char* kNoStatus = "파일 정보를 읽을 수 없습니다";
constexpr const char* kNotRegular = "일반 파일만 미리볼 수 있습니다";
constexpr const char* kNoFdPath = "열린 파일 경로를 확인할 수 없습니다";
constexpr const char* kBadFdPath = "잘못된 파일 경로";
constexpr const char* kNotUtf8Path = "UTF-8 파일 경로가 아닙니다";
constexpr const char* kSwapped = "파일 경로가 변경되었습니다. 다시 열어주세요";
constexpr const char* kTextUnreadable = "텍스트를 읽을 수 없습니다";
constexpr const char* kNotUtf8Text = "UTF-8 텍스트가 아닙니다";
constexpr const char* kBinaryText = "바이너리 파일은 텍스트로 열 수 없습니다";
constexpr const char* kChunkNotMedia = "미디어 파일만 받을 수 있습니다";
constexpr const char* kOutOfRange = "범위를 벗어났습니다";
constexpr const char* kOpenNotMedia = "미디어 파일만 스트리밍할 수 있습니다";
constexpr const char* kNoToken = "미리보기 토큰을 만들 수 없습니다";

// Folders under home that hold keys and passwords. The last three are where
// Linux keeps the login keyring, pass(1)'s store and the GitHub CLI's token.
constexpr std::array<const char*, 7> kSecretFolders = {
    ".ssh", ".aws", ".gnupg", "Library/Keychains", ".local/share/keyrings", ".password-store", ".config/gh",
};

// ".codex" must match exactly, but ".claude" is a prefix, so ".claude-work" counts as well. deny
// uses this to decide whether an auth.json holds credentials.
bool is_agent_folder_name(std::string_view name) {
  return name == ".codex" || (name.size() >= 7 && name.starts_with(".claude"));
}

// The kinds that may be sent in chunks or streamed by grant; text, markdown and binary are turned
// away by preview_chunk and preview_open.
bool is_media(std::string_view kind) {
  return kind == "image" || kind == "video" || kind == "audio" || kind == "pdf";
}

std::string last_component(const fs::path& p) { return p.filename().native(); }

// The path below `prefix`, when `path` lies inside it.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& prefix) {
  // Once this test has passed, each non-empty part of the prefix has a counterpart in `path`, so
  // the loop below can advance `it` without checking for the end. "/home/u/.codex/auth.json" below
  // "/home/u" leaves ".codex/auth.json"; equal paths leave an empty path.
  if (!starts_with_path(path, prefix)) return std::nullopt;
  fs::path rest;
  auto it = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;
    while (it != path.end() && it->empty()) ++it;
    ++it;
  }
  for (; it != path.end(); ++it)
    if (!it->empty()) rest /= *it;
  return rest;
}

// Containment both ways means equal components, with empty ones such as that of a trailing slash
// ignored.
bool same_path(const fs::path& a, const fs::path& b) { return starts_with_path(a, b) && starts_with_path(b, a); }

}  // namespace

fw::Json PreviewStat::to_json() const {
  fw::Json j = fw::Json::object();
  j["path"] = path;
  j["name"] = name;
  j["kind"] = kind;
  j["mime"] = mime;
  j["size"] = size;
  j["mtime_ms"] = mtime_ms;
  return j;
}

fw::Json PreviewText::to_json() const {
  fw::Json j = fw::Json::object();
  j["text"] = text;
  j["truncated"] = truncated;
  return j;
}

void purge_expired(std::unordered_map<std::string, Grant>& grants, Clock::time_point now) {
  std::erase_if(grants, [now](const auto& kv) { return kv.second.expires <= now; });
}

// Walks the bytes one sequence at a time, so `valid_up_to` is the start of the first bad sequence
// and cutting there leaves whole characters. For "a" followed by E2 82 the third byte of the
// sequence is absent: the result is not ok, valid_up_to 1 and cut_at_end true.
Utf8Check check_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    // Only the second byte has narrower bounds. After E0 and F0 they exclude overlong forms, after
    // ED the surrogates, and after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return {false, i, false};
    }
    for (size_t k = 1; k <= need; ++k) {
      // Reached only if the bytes present so far fit, so a sequence that is already wrong counts
      // as invalid and not as cut.
      if (i + k >= n) return {false, i, true};
      unsigned char b = p[i + k];
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return {false, i, false};
    }
    i += need + 1;
  }
  return {true, n, false};
}

// Compares components as text without resolving links or "..", which is why resolve repeats deny
// on the canonical path. Empty components are skipped, so "/a/b/" and "/a/b" are equal, and a path
// lies inside itself.
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto a = path.begin(), ae = path.end();
  auto b = prefix.begin(), be = prefix.end();
  for (;;) {
    while (a != ae && a->empty()) ++a;
    while (b != be && b->empty()) ++b;
    if (b == be) return true;
    if (a == ae || *a != *b) return false;
    ++a;
    ++b;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> lowered_extension(std::string_view name) {
  // rfind would find the second dot of ".." and yield an empty extension, so this name is excluded
  // first.
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".bashrc" has none, while
  // "a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto ext = name.substr(dot + 1);
  if (!check_utf8(ext).ok) return std::nullopt;
  return ascii_lower(ext);
}

std::optional<KindMime> kind_by_name(std::string_view file_name) {
  struct Row {
    const char* kind;
    const char* mime;
    std::vector<const char*> exts;
  };
  // Extensions must be listed in lower case, because they are compared with the lowered one. The
  // first matching row wins.
  static const std::vector<Row> rows = {
      {"text", "text/plain", {"c", "h", "js", "ts", "rs", "py", "sh", "go", "kt", "txt", "log", "jsx", "tsx", "css",
                              "yml", "xml", "csv", "sql", "cpp", "vue", "json", "html", "yaml", "toml", "java",
                              "swift", "svelte"}},
      {"markdown", "text/markdown", {"md", "mdx", "markdown"}},
      {"image", "image/png", {"png"}},
      {"image", "image/jpeg", {"jpg", "jpeg"}},
      {"image", "image/gif", {"gif"}},
      {"image", "image/svg+xml", {"svg"}},
      {"image", "image/bmp", {"bmp"}},
      {"image", "image/x-icon", {"ico"}},
      {"image", "image/webp", {"webp"}},
      {"image", "image/avif", {"avif"}},
      {"video", "video/mp4", {"mp4", "m4v"}},
      {"video", "video/quicktime", {"mov"}},
      {"video", "video/ogg", {"ogv"}},
      {"video", "video/webm", {"webm"}},
      {"audio", "audio/mpeg", {"mp3"}},
      {"audio", "audio/wav", {"wav"}},
      {"audio", "audio/mp4", {"m4a"}},
      {"audio", "audio/aac", {"aac"}},
      {"audio", "audio/ogg", {"ogg", "opus"}},
      {"audio", "audio/flac", {"flac"}},
      {"pdf", "application/pdf", {"pdf"}},
  };
  auto ext = lowered_extension(file_name);
  if (!ext) return std::nullopt;
  for (const auto& row : rows)
    for (const char* e : row.exts)
      if (*ext == e) return KindMime{row.kind, row.mime};
  return std::nullopt;
}

fw::Result<std::string> home() {
  for (const char* var : {"HOME", "USERPROFILE"})
    if (const char* v = std::getenv(var)) return std::string(v);
  return fw::err(kNoHome);
}

fw::Status clean(std::string_view path) {
  // The length 3 is needed since the literal would otherwise end at its leading NUL. A NUL inside
  // a path has to be refused because c_str() would cut the path there, and the file opened would
  // not be the one checked.
  if (path.empty() || path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return fw::err(kBadText);
  return {};
}

// Refuses `c` if it lies in a secret folder under home `d` or its name marks a credential. It is
// called with raw and with canonical paths, so it must cope with paths that do not exist.
fw::Status deny(const fs::path& c, const fs::path& d) {
  for (const char* secret : kSecretFolders) {
    fs::path f = d / secret;
    if (starts_with_path(c, f)) return fw::err(kSecretFolder);
    std::error_code ec;
    // The secret folder may itself be a link, in which case a canonical `c` lies below the link's
    // target and not below `f`. If the folder does not exist, the textual test above is enough.
    fs::path cf = fs::canonical(f, ec);
    if (!ec && starts_with_path(c, cf)) return fw::err(kSecretFolder);
  }
  std::string raw = last_component(c);
  std::string name = check_utf8(raw).ok ? ascii_lower(raw) : std::string();

  bool in_agent = false;
  if (auto rest = strip_prefix(c, d); rest && !rest->empty()) {
    std::string first = rest->begin()->native();
    in_agent = check_utf8(first).ok && is_agent_folder_name(first);
  }
  // An agent folder can be a link out of home. With ~/.claude-work pointing to /srv/agent, the
  // canonical path /srv/agent/auth.json shows no trace of it, so the home directory is searched
  // for agent folders whose target contains `c`. Only auth.json needs this, as the other names are
  // refused wherever they lie.
  if (name == "auth.json" && !in_agent) {
    if (DIR* dir = ::opendir(d.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        // The readable form serves only the name test; the path below is built from the raw bytes
        // of the entry.
        std::string entry = text::lossy_utf8(e->d_name);
        if (!is_agent_folder_name(entry)) continue;
        std::error_code ec;
        fs::path target = fs::canonical(d / e->d_name, ec);
        if (!ec && starts_with_path(c, target)) {
          in_agent = true;
          break;
        }
      }
      ::closedir(dir);
    }
  }
  // The name is already lowered, so "Server.PEM" is refused too. The id_ rules are prefixes and
  // therefore also cover "id_rsa.pub".
  bool refused = (name == "auth.json" && in_agent) || name == ".credentials.json" ||
                 (name.size() >= 4 && (name.ends_with(".pem") || name.ends_with(".key"))) ||
                 (name.size() >= 6 && name.starts_with("id_rsa")) ||
                 (name.size() >= 10 && name.starts_with("id_ed25519"));
  if (refused) return fw::err(kCredential);
  return {};
}

fw::Result<fs::path> resolve(std::string_view p, const std::optional<std::string>& base, const fs::path& h) {
  ZK_TRY(clean(p));
  if (base) {
    ZK_TRY(clean(*base));
    // The base is checked even if `p` is absolute or starts with "~/" and does not use it.
    if (base->empty() || (*base)[0] != '/') return fw::err(kBaseNotAbsolute);
  }
  fs::path candidate;
  // Only "~/" stands for home; "~name/x" is treated as a relative path and needs a base.
  if (p.starts_with("~/")) {
    candidate = h / fs::path(std::string(p.substr(2)));
  } else if (p.starts_with("/")) {
    candidate = fs::path(std::string(p));
  } else {
    if (!base) return fw::err(kNoBase);
    candidate = fs::path(*base) / fs::path(std::string(p));
  }
  // Tested before the file system is asked, so a path written into a secret folder gets the
  // refusal text whether or not the file exists.
  ZK_TRY(deny(candidate, h));
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return fw::err(kNotFound);
  // The canonical path shows where links lead, which catches a harmless name that points to a
  // secret file.
  ZK_TRY(deny(canonical, h));
  // Home may be reached through a link, so the rules are applied once more with its real path, in
  // the same form as `canonical`. If that cannot be found, home is used as given.
  fs::path hc = fs::canonical(h, ec);
  if (ec) hc = h;
  ZK_TRY(deny(canonical, hc));
  return canonical;
}

fw::Result<ValidatedFile> validated_at(std::string_view path, const std::optional<std::string>& base,
                                       const fs::path& h) {
  auto canonical = resolve(path, base, h);
  if (!canonical) return fw::err(canonical.error());
  // Non-blocking, so that opening a FIFO cannot hang; a final link is not
  // followed, so a link swapped in after the check fails here.
  int raw = ::open(canonical->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return fw::err(kCannotRead);
  ValidatedFile v;
  v.fd = fw::Fd(raw);
  if (::fstat(raw, &v.st) != 0) return fw::err(kNoStatus);
  // Folders, FIFOs and devices end here; the type comes from the open descriptor, not from a
  // second look at the path.
  if (!S_ISREG(v.st.st_mode)) return fw::err(kNotRegular);
  // O_NOFOLLOW guards only the last component. A parent folder replaced by a link after resolve
  // would still lead elsewhere, so the descriptor's own path is put through deny and must equal
  // the canonical one.
  platform::FdPath opened = platform::fd_path(raw, kFdPathBuffer);
  if (opened.kind == platform::FdPath::Kind::Unavailable) return fw::err(kNoFdPath);
  if (opened.kind == platform::FdPath::Kind::TooLong) return fw::err(kBadFdPath);
  if (!check_utf8(opened.path).ok) return fw::err(kNotUtf8Path);
  fs::path opened_path(opened.path);
  ZK_TRY(deny(opened_path, h));
  if (!same_path(opened_path, *canonical)) return fw::err(kSwapped);
  v.path = std::move(*canonical);
  return v;
}

// Supplies the user's home to validated_at, which takes it as a parameter and does not read the
// environment itself.
fw::Result<ValidatedFile> validated(std::string_view path, const std::optional<std::string>& base) {
  auto h = home();
  if (!h) return fw::err(h.error());
  return validated_at(path, base, fs::path(*h));
}

fw::Result<std::string> read_at(int fd, uint64_t offset, uint64_t limit) {
  std::string out;
  // The whole buffer is allocated before reading, so callers have to bound `limit`; those here use
  // at most kSampleBytes, kTextLimit or kChunkLimit.
  out.resize(static_cast<size_t>(limit));
  size_t got = 0;
  while (got < out.size()) {
    // pread may return fewer bytes than asked, so the loop continues at offset + got. It leaves
    // the descriptor's own position unchanged.
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fw::err(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

fw::Result<PreviewStat> stat_of(const fs::path& canonical, int fd, const struct stat& st) {
  uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t want = std::min<uint64_t>(size, kSampleBytes);
  auto sample = read_at(fd, 0, want);
  // The sample is read even if the extension will settle the kind, so an unreadable file fails
  // here. A short sample means the file shrank after its status was taken.
  if (!sample || sample->size() != want) return fw::err(kCannotRead);
  std::string name_raw = last_component(canonical);
  PreviewStat s;
  // A known extension wins over the content; the sample decides only for the rest. An empty file
  // without a known extension counts as text.
  if (auto km = kind_by_name(name_raw)) {
    s.kind = km->kind;
    s.mime = km->mime;
  } else {
    bool text = false;
    if (sample->find('\0') == std::string::npos) {
      Utf8Check u = check_utf8(*sample);
      // A character cut by the end of the sample is whole in the file.
      text = u.ok || (size > sample->size() && u.cut_at_end);
    }
    s.kind = text ? "text" : "binary";
    s.mime = text ? "text/plain" : "application/octet-stream";
  }
  if (!check_utf8(canonical.native()).ok) return fw::err(kNotUtf8Path);
  s.path = canonical.native();
  s.name = text::lossy_utf8(name_raw);
  s.size = size;
  // A time before the epoch leaves mtime_ms at 0, as a negative value would wrap in the unsigned
  // field. 1 s and 500000000 ns give 1500.
  if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000)
    s.mtime_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  return s;
}

fw::Result<PreviewStat> preview_stat(std::string_view path, const std::optional<std::string>& cwd) {
  auto v = validated(path, cwd);
  if (!v) return fw::err(v.error());
  return stat_of(v->path, v->fd.get(), v->st);
}

fw::Result<PreviewText> preview_text(std::string_view path) {
  auto v = validated(path, std::nullopt);
  if (!v) return fw::err(v.error());
  uint64_t size = v->st.st_size > 0 ? static_cast<uint64_t>(v->st.st_size) : 0;
  auto bytes = read_at(v->fd.get(), 0, kTextLimit);
  if (!bytes) return fw::err(kTextUnreadable);
  Utf8Check u = check_utf8(*bytes);
  if (!u.ok) {
    // A broken last character is forgiven only if the limit cut it. If the last byte read from a
    // larger file starts a three-byte character, the text returned is 2097151 bytes long; in a
    // file within the limit the same bytes are an error.
    if (size <= kTextLimit || !u.cut_at_end) return fw::err(kNotUtf8Text);
    bytes->resize(u.valid_up_to);
  }
  if (bytes->find('\0') != std::string::npos) return fw::err(kBinaryText);
  return PreviewText{std::move(*bytes), size > kTextLimit};
}

fw::Result<fw::Json> preview_chunk(std::string_view path, uint64_t offset, uint64_t length) {
  auto v = validated(path, std::nullopt);
  if (!v) return fw::err(v.error());
  auto s = stat_of(v->path, v->fd.get(), v->st);
  if (!s) return fw::err(s.error());
  if (!is_media(s->kind)) return fw::err(kChunkNotMedia);
  // Keeps the subtraction below from wrapping. An offset equal to the size is allowed and gives an
  // empty chunk.
  if (offset > s->size) return fw::err(kOutOfRange);
  // The smallest of the wish, the rest of the file and the limit: for size 500000, offset 393216
  // and length 200000 the rest, 106784, is sent.
  uint64_t count = std::min({length, s->size - offset, kChunkLimit});
  auto bytes = read_at(v->fd.get(), offset, count);
  if (!bytes || bytes->size() != count) return fw::err(kCannotRead);
  fw::Json j = fw::Json::object();
  j["name"] = s->name;
  j["kind"] = s->kind;
  j["mime"] = s->mime;
  j["size"] = s->size;
  j["offset"] = offset;
  j["data"] = terminal::base64_encode(*bytes);
  return j;
}

fw::Result<std::string> preview_open(PreviewState& state, std::string_view path, Clock::time_point now) {
  auto v = validated(path, std::nullopt);
  if (!v) return fw::err(v.error());
  auto s = stat_of(v->path, v->fd.get(), v->st);
  if (!s) return fw::err(s.error());
  if (!is_media(s->kind)) return fw::err(kOpenNotMedia);
  auto grants = state.grants.lock(kStatePoisoned);
  if (!grants) return fw::err(grants.error());
  auto& map = **grants;
  // Expired grants go first, so a live one is given up only if the map is still full. Removing the
  // one that expires soonest then keeps the map within kGrantCapacity after the insertion.
  purge_expired(map, now);
  if (map.size() >= kGrantCapacity) {
    auto oldest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it)
      if (it->second.expires < oldest->second.expires) oldest = it;
    map.erase(oldest);
  }
  std::array<unsigned char, 16> random{};
  size_t got = 0;
  // getrandom can be interrupted by a signal or deliver fewer bytes than asked, so the loop runs
  // until all 16 are filled.
  while (got < random.size()) {
    ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fw::err(kNoToken);
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each byte becomes two hex digits, high half first: 0xA7 gives "a7", and the token has 32
  // characters.
  for (unsigned char b : random) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  // The validated descriptor moves into the grant, so `v` and `s` must not be used afterwards. The
  // map's lock is still held, but the new file's lock is not taken.
  map[token] = Grant{std::move(*s), now + kGrantLifetime, std::make_shared<SharedFile>(std::move(v->fd))};
  return std::string(kUrlPrefix) + token;
}

}  // namespace file_preview
