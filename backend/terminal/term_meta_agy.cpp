/*
 * Works out which conversation an agy process has open and what state it is in, using the
 * process's open files rather than its output. agy_session_of reads the file list and
 * agy_session_from_files does the rest: it takes the conversation id from the paths, finds the
 * matching database, reads the step rows through the sqlite3 program and reduces them to a status.
 * Each stage that finds nothing returns the record as filled so far, so a caller can get a session
 * id and folder without a status.
 */
#include "terminal/term_meta_agy.h"

#include <charconv>
#include <system_error>

#include "framework/clock.h"
#include "platform/file_stamp.h"
#include "terminal/term_meta_filters.h"
#include "terminal/term_meta_run.h"
#include "terminal/term_meta_text.h"

namespace fs = std::filesystem;

namespace term_meta {
namespace {

constexpr uint64_t kRecentWriteMs = 20'000;

bool ends_with(std::string_view s, std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; }

// The sign is taken off by hand, and a digit must follow it, so "+-5" and "-" are refused. The
// whole rest must be digits: "3x" fails too.
bool parse_i64(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  // The negative side reaches one further than the positive, so the lowest int64 still reads; 0 -
  // mag then wraps to its bit pattern.
  if (neg ? mag > 9223372036854775808ull : mag > 9223372036854775807ull) return false;
  out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A missing file, an unreadable time or a time in the future counts as not recent. Testing *ms <=
// now first keeps the unsigned subtraction from wrapping.
bool written_recently(const std::string& wal) {
  auto st = platform::stat_file(wal);
  if (!st.ok() || !st->modified) return false;
  auto ms = platform::unix_ms(*st->modified);
  const uint64_t now = fw::unix_ms();
  return ms && *ms <= now && now - *ms <= kRecentWriteMs;
}

}  // namespace

std::optional<std::string> agy_conversation_from_path(std::string_view path) {
  std::string_view name = after_last_slash(path);
  std::string_view id;
  if (path.find("/.gemini/antigravity-cli/conversations/") != std::string_view::npos) {
    // 36 id characters plus ".db" make 39, and with ".lock" 41. The exact length also keeps out
    // side files such as "<id>.db-wal".
    if (name.size() != 39 || !ends_with(name, ".db")) return std::nullopt;
    id = name.substr(0, 36);
  } else if (path.find("/.gemini/antigravity-cli/presence/") != std::string_view::npos) {
    if (name.size() != 41 || !ends_with(name, ".lock")) return std::nullopt;
    id = name.substr(0, 36);
  } else {
    return std::nullopt;
  }
  if (!is_safe_session_id(id)) return std::nullopt;
  return std::string(id);
}

std::optional<std::pair<int64_t, int64_t>> parse_agy_step_row(std::string_view line) {
  line = trim(line);
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  int64_t type = 0, status = 0;
  if (!parse_i64(line.substr(0, bar), type) || !parse_i64(line.substr(bar + 1), status)) return std::nullopt;
  return std::make_pair(type, status);
}

// One status 9 anywhere outweighs everything, then one 2 or 8. Only when every row is 3 or 6 does
// the last row decide: (15,3) or a status of 6 gives idle, while (7,3) gives busy after a recent
// write and otherwise nothing. With some other status in the list and no 9, 2 or 8, the state
// stays unknown.
std::optional<std::string> agy_status_from_rows(const std::vector<std::pair<int64_t, int64_t>>& rows, bool recently_written) {
  if (rows.empty()) return std::nullopt;
  auto any = [&](auto pred) {
    for (const auto& r : rows)
      if (pred(r.second)) return true;
    return false;
  };
  if (any([](int64_t s) { return s == 9; })) return "waiting";
  if (any([](int64_t s) { return s == 2 || s == 8; })) return "busy";
  if (!any([](int64_t s) { return s != 3 && s != 6; })) {
    const auto& last = rows.back();
    if (last.second == 6 || (last.second == 3 && last.first == 15)) return "idle";
    if (recently_written) return "busy";
    return std::nullopt;
  }
  return std::nullopt;
}

ForegroundAgent agy_session_from_files(const std::optional<std::vector<platform::OpenFile>>& files,
                                       const std::vector<std::string>& argv) {
  ForegroundAgent a;
  a.kind = "agy";
  a.flags = resume_flags(argv);
  if (!files) return a;

  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(lossy_utf8(f.path));

  // Files of two different conversations open: the session cannot be told.
  std::optional<std::string> id;
  // The same id may turn up several times, for example through its database and its lock.
  for (const auto& p : paths) {
    auto found = agy_conversation_from_path(p);
    if (!found) continue;
    if (!id) id = found;
    else if (*id != *found) {
      id.reset();
      break;
    }
  }

  for (const auto& f : *files)
    if (f.fd == "cwd") {
      std::error_code ec;
      std::string dir = lossy_utf8(f.path);
      if (fs::is_directory(dir, ec)) a.cwd = dir;
      break;
    }

  if (!id) return a;
  a.session_id = id;
  std::optional<std::string> db;
  for (const auto& p : paths) {
    // id is set here, so a path that yields no id compares unequal and is skipped.
    if (agy_conversation_from_path(p) != id) continue;
    if (ends_with(p, ".db")) db = p;
    else if (size_t at = p.find("/presence/"); at != std::string::npos) db = p.substr(0, at) + "/conversations/" + *id + ".db";
    else continue;
    break;
  }
  if (!db) return a;

  // Opened read-only, with up to 300 ms of waiting on a locked database. The query joins its two
  // columns with a bar, the form parse_agy_step_row expects, and orders by idx because
  // agy_status_from_rows looks at the last row.
  auto out = output_within(Command{kSqlite3,
                                   {"-readonly", "-batch", "-cmd", ".timeout 300", *db,
                                    "select step_type||'|'||status from steps order by idx"},
                                   {}},
                           1);
  if (!out) return a;
  std::vector<std::pair<int64_t, int64_t>> rows;
  std::string text = lossy_utf8(*out);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (auto row = parse_agy_step_row(std::string_view(text).substr(start, nl - start))) rows.push_back(*row);
    start = nl + 1;
  }
  a.status = agy_status_from_rows(rows, written_recently(*db + "-wal"));
  return a;
}

ForegroundAgent agy_session_of(uint32_t pid, const std::vector<std::string>& argv, const fs::path& proc_root) {
  auto files = platform::open_files(pid, proc_root);
  std::optional<std::vector<platform::OpenFile>> list;
  // A failed read stays distinct from an empty list: it leaves the optional unset.
  if (files.ok()) list = std::move(files.value());
  return agy_session_from_files(list, argv);
}

}  // namespace term_meta
