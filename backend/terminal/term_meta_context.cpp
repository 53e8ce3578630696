/*
 * Works out how many tokens a session's context holds from the end of its transcript.
 * transcript_context finds the file, through the path remembered in CTX_CACHE or through
 * transcript_path, and stats it. It returns the stored count when path, size and modification time
 * all match; otherwise it reads the tail, scans it backwards and stores the result. The cache lock
 * is taken for three short steps, so another thread may change the map between them.
 */
#include "terminal/term_meta_context.h"

#include <unistd.h>

#include <system_error>

#include "framework/fd.h"
#include "framework/fs.h"
#include "framework/json.h"
#include "terminal/term_meta_text.h"

namespace fs = std::filesystem;

namespace term_meta {

// The lead byte tells how many bytes to skip: in "/é1" the slash gives one dash, the two bytes of
// "é" another, then comes "1", so "--1". A stray continuation byte counts as a character.
std::string project_dir_name(std::string_view cwd) {
  std::string out;
  out.reserve(cwd.size());
  for (size_t i = 0; i < cwd.size();) {
    unsigned char c = cwd[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += static_cast<char>(c);
    else out += '-';
    // One "-" per character, not per byte.
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  return out;
}

namespace {
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
}  // namespace

std::optional<fs::path> transcript_path(const fs::path& projects, std::string_view session_id,
                                        const std::optional<std::string>& cwd) {
  std::string file = std::string(session_id) + ".jsonl";
  if (cwd) {
    fs::path candidate = projects / project_dir_name(*cwd) / file;
    if (is_regular(candidate)) return candidate;
  }
  std::error_code ec;
  fs::directory_iterator it(projects, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path candidate = it->path() / file;
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> read_tail(const fs::path& path, uint64_t max_bytes) {
  fw::Fd fd = fw::Fd::open_read(path);
  if (!fd) return std::nullopt;
  off_t len = lseek(fd.get(), 0, SEEK_END);
  // A failed seek must be caught before the unsigned cast, which would make -1 huge. A file of
  // 1,000,000 bytes with a limit of 524,288 is read from 475,712.
  off_t from = len < 0 ? -1 : (static_cast<uint64_t>(len) > max_bytes ? len - static_cast<off_t>(max_bytes) : 0);
  if (from < 0 || lseek(fd.get(), from, SEEK_SET) < 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(len - from));
  if (fw::read_to_end(fd.get(), bytes) != 0) return std::nullopt;
  return lossy_utf8(bytes);
}

std::optional<uint64_t> context_tokens_from_tail(std::string_view tail) {
  size_t end = tail.size();
  while (true) {
    // The guard on 0 keeps `end - 1` from wrapping. "a\nb\n" yields an empty line, "b", then "a",
    // where no newline is left and the loop ends.
    size_t start = end == 0 ? std::string_view::npos : tail.rfind('\n', end - 1);
    size_t line_start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = tail.substr(line_start, end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool compact = line.find("\"compact_boundary\"") != std::string_view::npos;
    bool turn = line.find("\"usage\"") != std::string_view::npos && line.find("\"assistant\"") != std::string_view::npos;
    if (compact || turn) {
      // A first line cut by the tail fails to parse and is passed over.
      fw::Json v = fw::Json::parse(line, nullptr, false);
      if (v.is_object() && !(v.contains("isSidechain") && v["isSidechain"] == true)) {
        auto sub = v.find("subtype");
        // A turn that only quotes the marker lacks this subtype and is still counted by the branch
        // below.
        if (compact && sub != v.end() && *sub == "compact_boundary") {
          const fw::Json* post = nullptr;
          if (auto m = v.find("compactMetadata"); m != v.end() && m->is_object())
            if (auto p = m->find("postTokens"); p != m->end()) post = &*p;
          if (post && post->is_number_unsigned()) return post->get<uint64_t>();
        } else if (auto t = v.find("type"); t != v.end() && *t == "assistant") {
          auto msg = v.find("message");
          if (msg != v.end() && msg->is_object()) {
            auto usage = msg->find("usage");
            if (usage != msg->end() && usage->is_object()) {
              uint64_t sum = 0;
              for (const char* k : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"}) {
                auto m = usage->find(k);
                if (m != usage->end() && m->is_number_unsigned()) {
                  uint64_t add = m->get<uint64_t>();
                  // Stops at the maximum instead of wrapping. Counts of 10, 20,000 and 500 make
                  // 20,510.
                  sum = sum > UINT64_MAX - add ? UINT64_MAX : sum + add;
                }
              }
              // A turn whose counts add up to 0 gives no answer, so older lines are tried.
              if (sum > 0) return sum;
            }
          }
        }
      }
    }
    if (start == std::string_view::npos) break;
    end = start;
  }
  return std::nullopt;
}

TranscriptContext transcript_context(const fs::path& config_dir, const std::string& session_id,
                                     const std::optional<std::string>& cwd) {
  std::string key = lossy_utf8(config_dir.native()) + ":" + session_id;
  std::optional<fs::path> cached_path;
  if (auto g = CTX_CACHE.lock(); g.ok())
    if (auto it = (*g.value()).find(key); it != (*g.value()).end()) cached_path = it->second.path;

  std::optional<fs::path> path;
  if (cached_path && is_regular(*cached_path)) path = cached_path;
  else path = transcript_path(config_dir / "projects", session_id, cwd);
  if (!path) return {};
  // Stamped before the read: lines appended in between change the size seen by the next call and
  // force a fresh read.
  auto st = platform::stat_file(*path);
  if (!st.ok()) return {};

  TranscriptContext out;
  if (st->modified) out.last_active_ms = platform::unix_ms(*st->modified);

  if (auto g = CTX_CACHE.lock(); g.ok()) {
    auto& map = *g.value();
    if (auto it = map.find(key); it != map.end()) {
      const ContextCacheEntry& e = it->second;
      // The stored count may be empty, and that too spares the read.
      if (e.path == *path && e.size == st->size && e.modified == st->modified) {
        out.context_tokens = e.tokens;
        return out;
      }
    }
  }

  std::optional<uint64_t> tokens;
  if (auto tail = read_tail(*path, kTailSmall)) tokens = context_tokens_from_tail(*tail);
  // Lines after the last turn can fill the small tail, so a larger one is tried before giving up.
  if (!tokens)
    if (auto tail = read_tail(*path, kTailLarge)) tokens = context_tokens_from_tail(*tail);
  out.context_tokens = tokens;

  if (auto g = CTX_CACHE.lock(); g.ok()) {
    auto& map = *g.value();
    if (!map.count(key) && map.size() >= kCacheLimit) map.clear();
    map[key] = ContextCacheEntry{*path, st->size, st->modified, tokens};
  }
  return out;
}

}  // namespace term_meta
