/*
 * Finds the rollout file a Codex process has open and turns it into an agent record. codex_agent
 * tries the processes, takes the id from the file name and hands both to codex_details, which
 * checks the header line and then applies the events written since its last call. That progress
 * lives in CODEX_CACHE, one state per path, and the lock is held from lookup to the end of the
 * read. An open question overrides the busy or idle state found this way.
 */
#include "terminal/term_meta_codex.h"

#include <unistd.h>

#include <algorithm>

#include "terminal/transcript_questions.h"
#include "platform/open_files.h"
#include "terminal/term_meta_filters.h"
#include "terminal/term_meta_lines.h"
#include "terminal/term_meta_text.h"

namespace fs = std::filesystem;

namespace term_meta {
namespace {

constexpr size_t kFirstLineLimit = 65'536;
constexpr size_t kReadBuffer = 8'192;
constexpr uint64_t kLineLimit = 8'388'609;  // 8 MiB and its newline
constexpr size_t kCacheLimit = 64;

// `ok` separates a header that is not this session's from one that merely lacks a usable cwd; both
// return nothing.
std::optional<std::string> first_line_cwd(const std::string& id, const fs::path& path, bool& ok) {
  ok = false;
  Fd fd = Fd::open_read(path);
  if (!fd.ok()) return std::nullopt;
  LineReader r(fd.get(), UINT64_MAX, kReadBuffer);
  std::string line;
  if (r.read_until_newline(line, kFirstLineLimit) < 0 || !is_utf8(line)) return std::nullopt;
  fw::Json v = fw::Json::parse(line, nullptr, false);
  if (!v.is_object() || v.value("type", fw::Json()) != "session_meta") return std::nullopt;
  auto payload = v.find("payload");
  if (payload == v.end() || !payload->is_object()) return std::nullopt;
  auto pid = payload->find("id");
  if (pid == payload->end() || !pid->is_string() || pid->get_ref<const std::string&>() != id) return std::nullopt;
  ok = true;
  auto cwd = payload->find("cwd");
  if (cwd != payload->end() && cwd->is_string()) {
    const auto& s = cwd->get_ref<const std::string&>();
    if (!s.empty() && s[0] == '/') return s;
  }
  return std::nullopt;
}

void apply_event(CodexTaskState& s, std::string_view line) {
  // The text search spares lines without the marker a JSON parse; a line that only quotes it is
  // caught by the type check below.
  if (line.find("event_msg") == std::string_view::npos) return;
  fw::Json v = fw::Json::parse(line, nullptr, false);
  if (!v.is_object() || v.value("type", fw::Json()) != "event_msg") return;
  auto payload = v.find("payload");
  if (payload == v.end() || !payload->is_object()) return;
  fw::Json type = payload->value("type", fw::Json());
  if (type == "task_started") s.status = "busy";
  else if (type == "task_complete" || type == "turn_aborted") s.status = "idle";
}

// Reads the lines appended since `s.offset`, never past `size`.
std::optional<std::string> read_appended(CodexTaskState& s, const fs::path& path, const platform::FileStamp& st) {
  Fd fd = Fd::open_read(path);
  if (!fd.ok() || lseek(fd.get(), static_cast<off_t>(s.offset), SEEK_SET) < 0) return std::nullopt;
  // Bytes added after the stat wait for the next call, so `len` and the stamps match what was
  // read. The size test keeps the unsigned subtraction from wrapping.
  LineReader r(fd.get(), st.size > s.offset ? st.size - s.offset : 0, kReadBuffer);
  std::string line;
  for (;;) {
    line.clear();
    int64_t n = r.read_until_newline(line, kLineLimit);
    if (n < 0) return std::nullopt;
    if (n > 0 && line.back() == '\n') {
      // Only whole lines move the offset. From offset 100 in a 150-byte file, a 30-byte line and
      // 20 unfinished bytes leave it at 130, where the next call resumes.
      s.offset += static_cast<uint64_t>(n);
      apply_event(s, std::string_view(line).substr(0, line.size() - 1));
      continue;
    }
    if (n == 0 || static_cast<uint64_t>(n) < kLineLimit) break;  // the end, or a line still being written
    // A line too long to keep: skip to its end.
    uint64_t skipped = static_cast<uint64_t>(n);
    for (;;) {
      line.clear();
      int64_t m = r.read_until_newline(line, kLineLimit);
      if (m < 0) return std::nullopt;
      skipped += static_cast<uint64_t>(m);
      if (m > 0 && line.back() == '\n') break;
      // The long line has no end yet: the offset stays at its start and the stamps stay old, so it
      // is read again later.
      if (static_cast<uint64_t>(m) < kLineLimit) return s.status;
    }
    s.offset += skipped;
  }
  s.len = st.size;
  s.modified = st.modified;
  s.created = st.created;
  return s.status;
}

}  // namespace

std::optional<std::string> codex_rollout_id(std::string_view path) {
  if (path.find("/.codex/sessions/") == std::string_view::npos) return std::nullopt;
  std::string_view name = after_last_slash(path);
  // 50 is 8 + 36 + 6, the prefix, id and ending. The id starts 42 bytes before the end, so the
  // text in front of it may have any length.
  if (name.size() < 50 || name.substr(0, 8) != "rollout-" || name.substr(name.size() - 6) != ".jsonl") return std::nullopt;
  std::string_view id = name.substr(name.size() - 42, 36);
  if (!is_safe_session_id(id)) return std::nullopt;
  return std::string(id);
}

std::optional<std::pair<std::string, fs::path>> codex_rollout_of_pid(uint32_t pid, const fs::path& proc_root) {
  auto files = platform::open_files(pid, proc_root);
  if (!files.ok()) return std::nullopt;
  for (const auto& f : *files) {
    std::string path = lossy_utf8(f.path);
    if (auto id = codex_rollout_id(path)) return std::make_pair(*id, fs::path(path));
  }
  return std::nullopt;
}

CodexDetails codex_details(const std::string& id, const fs::path& path) {
  CodexDetails out;
  bool ok = false;
  out.cwd = first_line_cwd(id, path, ok);
  if (!ok) return {};
  auto st = platform::stat_file(path);
  if (!st.ok()) return out;
  auto guard = CODEX_CACHE.lock();
  if (!guard.ok()) return out;
  auto& map = *guard.value();
  if (!map.count(path) && map.size() >= kCacheLimit) map.clear();
  // Taken after the clearing above, which would otherwise leave this reference dangling.
  CodexTaskState& s = map[path];

  // With 500 bytes read before, a size of 400 or a new creation time starts over, 800 reads on
  // from the offset, and 500 returns the stored status if the modification time is unchanged, else
  // starts over.
  bool reset = st->created != s.created || st->size < s.len;
  if (!reset && st->size == s.len) {
    if (st->modified == s.modified) {
      out.status = s.status;
      return out;
    }
    reset = true;
  }
  if (reset) {
    s = CodexTaskState{};
    if (st->size == 0 && !st->modified) return out;
  }
  out.status = read_appended(s, path, *st);
  return out;
}

bool codex_question_pending(const fs::path& path) {
  auto cards = transcript::pending_questions(path);
  if (!cards) return false;
  return std::any_of(cards->begin(), cards->end(), [](const transcript::QuestionPrompt& c) { return c.provider == "codex"; });
}

ForegroundAgent codex_agent(std::vector<uint32_t> pids, const fs::path& proc_root) {
  ForegroundAgent a;
  a.kind = "codex";
  std::sort(pids.begin(), pids.end());
  for (uint32_t pid : pids) {
    auto rollout = codex_rollout_of_pid(pid, proc_root);
    // The first process with a rollout decides, even if its details come back empty.
    if (!rollout) continue;
    auto [id, path] = *rollout;
    CodexDetails d = codex_details(id, path);
    a.session_id = id;
    a.cwd = d.cwd;
    if (codex_question_pending(path)) {
      a.status = "waiting";
      a.waiting_for = "question";
    } else {
      a.status = d.status;
    }
    break;
  }
  return a;
}

}  // namespace term_meta
