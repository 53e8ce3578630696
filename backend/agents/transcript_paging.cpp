/*
 * Finds the transcript behind a terminal tab and serves it in pages addressed by byte offset.
 * resolve_target turns a tab into a file path through a short-lived cache, and serve_page then
 * reads either the newest lines, the lines before an offset, or the lines after a cursor. These
 * paths share read_range and complete_lines, and they hand out offsets at line starts where the
 * bounded windows find one, so that successive pages join up. The session_bridge part walks the
 * dated Codex folders to find the rollout file of a session id.
 */
#include "agents/transcript_paging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/file_stamp.h"
#include "terminal/session.h"
#include "terminal/term_meta.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_filters.h"
#include "framework/line_reader.h"
#include "framework/text.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace transcript {
namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
// Windows start small and double until they hold enough: 64 KiB reaches 8 MiB after seven
// doublings, while the backward window goes 2, 4, 8 and is then capped at 10 MiB.
constexpr uint64_t kEndWindow = 64 * KiB, kEndWindowMax = 8 * MiB;
constexpr uint64_t kBackWindow = 2 * MiB, kBackWindowMax = 10 * MiB;
constexpr uint64_t kForwardWindow = 256 * KiB, kForwardWindowMax = 8 * MiB;
// Tested before a line is taken, not after, so a page can run over: with 119 entries taken, a line
// that yields three more still goes in and makes 122.
constexpr size_t kPageEntries = 120;
// Ages are cut to whole seconds, so an entry 2.9 s old counts as 2 and is still recalled. An older
// one is no longer used, but stays in the list until a later store removes it.
constexpr int64_t kCacheFreshSeconds = 3, kCacheDropSeconds = 60;

constexpr const char* kNoAgent = "에이전트가 돌고 있지 않습니다";
constexpr const char* kNotChatAgent = "Claude/Codex 탭에서 대화를 볼 수 있습니다";
constexpr const char* kNoSession = "세션을 확인하지 못했습니다";
constexpr const char* kBadSession = "세션 id 가 올바르지 않습니다";
constexpr const char* kNoFile = "대화 기록을 찾지 못했습니다";
constexpr const char* kUnreadable = "대화 기록을 읽지 못했습니다";

#ifdef ZK_TEST_BUILD
std::mutex g_clock_mu;
std::optional<steady_clock::time_point> g_frozen;
#endif

// The zero bytes keep the parts from running together: without them tab "a1" with pid 2 and tab
// "a" with pid 12 would share a key.
std::string cache_key(const std::string& tab_id, uint32_t pid, const fs::path& config) {
  std::string k = tab_id;
  k.push_back('\0');
  k += std::to_string(pid);
  k.push_back('\0');
  k += config.string();
  return k;
}

// Each check has its own text for the person, and the id is validated before it is used to look
// for a file. Codex files are searched by id across the roots; Claude files are located from the
// id and the agent's working folder.
fw::Result<Target> detect_target(uint32_t pid, const fs::path& config_dir) {
  auto agent = term_meta::foreground_agent(pid, config_dir);
  if (!agent) return fw::err(kNoAgent);
  if (agent->kind != "claude" && agent->kind != "codex") return fw::err(kNotChatAgent);
  if (!agent->session_id) return fw::err(kNoSession);
  const std::string& id = *agent->session_id;
  if (!is_valid_session_arg(id)) return fw::err(kBadSession);
  std::optional<fs::path> path;
  if (agent->kind == "codex") {
    path = session_bridge::find_codex_rollout(session_bridge::codex_roots(), id);
  } else {
    // The folder the running agent reports wins over the caller's, which is only the fallback.
    fs::path config = agent->config_dir ? fs::path(*agent->config_dir) : config_dir;
    path = term_meta::transcript_path(config / "projects", id, agent->cwd);
  }
  if (!path) return fw::err(kNoFile);
  return Target{id, *path};
}

}  // namespace

steady_clock::time_point cache_now() {
#ifdef ZK_TEST_BUILD
  std::lock_guard lk(g_clock_mu);
  if (g_frozen) return *g_frozen;
#endif
  return steady_clock::now();
}

#ifdef ZK_TEST_BUILD
void advance_test_clock(uint64_t ms) {
  std::lock_guard lk(g_clock_mu);
  // Only the first call reads the real clock; later calls add to the frozen time, so advances of
  // 1000 and 2000 ms put the cache exactly 3 s on.
  if (!g_frozen) g_frozen = steady_clock::now();
  *g_frozen += milliseconds(ms);
}
#endif

bool is_valid_session_arg(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Detection runs between two separate lockings, so two callers that miss at the same moment may
// both detect; the later store then replaces the earlier one. When the lock cannot be had, the
// cache is skipped and the outcome is still returned.
fw::Result<Target> resolve_target(const std::string& tab_id, uint32_t shell_pid, const fs::path& config_dir) {
  std::string key = cache_key(tab_id, shell_pid, config_dir);
  {
    auto guard = TARGET_CACHE.lock();
    if (guard.ok()) {
      auto now = cache_now();
      for (const auto& e : **guard)
        if (e.key == key && duration_cast<seconds>(now - e.at).count() < kCacheFreshSeconds) return e.outcome;
    }
  }
  fw::Result<Target> outcome = detect_target(shell_pid, config_dir);
  auto guard = TARGET_CACHE.lock();
  if (guard.ok()) {
    auto now = cache_now();
    // Removing the same key before the push keeps one entry per key, and the age test stops closed
    // tabs from piling up.
    std::erase_if(**guard, [&](const TargetCacheEntry& e) {
      return e.key == key || duration_cast<seconds>(now - e.at).count() >= kCacheDropSeconds;
    });
    (*guard)->push_back(TargetCacheEntry{key, now, outcome});
  }
  return outcome;
}

// A missing session id is written as null, whereas before, unsupported and pendingQuestions are
// left out. An absent pendingQuestions therefore differs from an empty list, which means that no
// question is open.
fw::OJson to_json(const Page& p) {
  fw::OJson o = fw::OJson::object();
  o["sessionId"] = p.session_id ? fw::OJson(*p.session_id) : fw::OJson(nullptr);
  o["entries"] = fw::OJson::array();
  for (const auto& e : p.entries) o["entries"].push_back(to_json(e));
  o["cursor"] = p.cursor;
  o["hasMore"] = p.has_more;
  if (p.before) o["before"] = *p.before;
  o["reset"] = p.reset;
  if (p.unsupported) o["unsupported"] = *p.unsupported;
  if (p.pending_questions) {
    o["pendingQuestions"] = fw::OJson::array();
    for (const auto& q : *p.pending_questions) o["pendingQuestions"].push_back(to_json(q));
  }
  return o;
}

// Nothing is returned when the file cannot be opened or read, an empty string when the range is
// empty. The open comes first, so an unopenable file fails even for an empty range.
std::optional<std::string> read_range(const fs::path& path, uint64_t start, uint64_t end) {
  fw::Fd fd = fw::Fd::open_read(path);
  if (!fd.ok()) return std::nullopt;
  std::string out;
  if (end <= start) return out;
  out.resize(end - start);
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    // A signal may interrupt the read before any byte arrives; that is retried and not taken as a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The file ended before `end`, for instance because it shrank after its size was taken; the
    // buffer is cut to what was read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// Searches back from the end in growing windows, rereading the tail each time. In a file of 100
// bytes whose last line feed is at offset 89 the result is 90, and the ten bytes after it count as
// a line still being written.
std::optional<uint64_t> complete_end(const fs::path& path, uint64_t size) {
  for (uint64_t window = kEndWindow;; window *= 2) {
    uint64_t start = size > window ? size - window : 0;
    auto bytes = read_range(path, start, size);
    if (!bytes) return std::nullopt;
    size_t nl = bytes->rfind('\n');
    if (nl != std::string::npos) return start + nl + 1;
    if (start == 0) return 0;
    if (window >= kEndWindowMax) return size;
  }
}

namespace {

// A line that is not valid UTF-8 yields no entries, yet the callers still move their offsets past
// it, so it cannot hold up paging.
std::vector<Entry> entries_of(std::string_view line) {
  if (!text::is_utf8(line)) return {};
  return parse_line(line);
}

size_t bytes_of(const std::vector<Entry>& entries) {
  size_t sum = 0;
  for (const auto& e : entries) sum += entry_bytes(e);
  return sum;
}

}  // namespace

// Reads a window that ends at `end` and takes lines from its newest end until the page is full. If
// the window runs out first, the work is thrown away and repeated with a larger window. Where the
// window starts inside the file its first line is dropped as possibly cut; the returned offset
// lies after that line, so the next older page can pick it up.
std::optional<PageBefore> page_before(const fs::path& path, uint64_t end) {
  for (uint64_t window = kBackWindow;; window = std::min(window * 2, kBackWindowMax)) {
    uint64_t start = end > window ? end - window : 0;
    auto bytes = read_range(path, start, end);
    if (!bytes) return std::nullopt;
    std::vector<Line> lines = complete_lines(*bytes, start, start > 0);
    // Walk back from the newest line; lines are parsed only as they are taken.
    std::vector<std::vector<Entry>> taken;  // newest first
    size_t count = 0, total = 0;
    std::optional<uint64_t> oldest;
    bool ended = false;
    for (size_t i = lines.size(); i-- > 0;) {
      std::vector<Entry> es = entries_of(lines[i].bytes);
      size_t b = bytes_of(es);
      // The first line is taken whatever its size, so a page with lines always moves `before`
      // back. After that a line is refused once 120 entries are held or when its bytes would
      // exceed the page.
      if (!taken.empty() && (count > kPageEntries - 1 || total + b > kPageBytes)) {
        ended = true;
        break;
      }
      count += es.size();
      total += b;
      taken.push_back(std::move(es));
      oldest = lines[i].offset;
    }
    // The window suffices if the page filled up, the file's start was reached, the window is at
    // its cap, or 120 entries came out just as the lines ran out.
    bool complete = ended || start == 0 || window >= kBackWindowMax || count > kPageEntries - 1;
    if (!complete) continue;
    PageBefore page;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
      for (auto& e : *it) page.entries.push_back(std::move(e));
    // With no usable line, `before` moves to the window's start. A line longer than the 10 MiB cap
    // is thus passed over in steps instead of being asked for again without end.
    page.before = ended ? *oldest : lines.empty() ? start : lines.front().offset;
    page.has_more = page.before != 0;
    return page;
  }
}

// The page and the cursor share one end offset, so later forward reads begin exactly where these
// entries stop, with neither gap nor overlap.
std::optional<Page> initial_page(const fs::path& path) {
  auto st = platform::stat_file(path);
  if (!st.ok()) return std::nullopt;
  auto end = complete_end(path, st->size);
  if (!end) return std::nullopt;
  auto back = page_before(path, *end);
  if (!back) return std::nullopt;
  Page p;
  p.entries = std::move(back->entries);
  p.before = back->before;
  p.cursor = *end;
  p.has_more = back->has_more;
  return p;
}

namespace {

Page unsupported_page(std::string text) {
  Page p;
  p.unsupported = std::move(text);
  return p;
}

// Nothing is returned when the file cannot be read or is now shorter than the cursor, and
// pick_page then starts over from the newest page. A cursor equal to the size gives an empty page
// with the cursor unchanged.
std::optional<Page> forward_page(const fs::path& path, uint64_t cursor) {
  auto st = platform::stat_file(path);
  if (!st.ok() || cursor > st->size) return std::nullopt;
  uint64_t size = st->size;
  for (uint64_t window = kForwardWindow;; window *= 2) {
    auto bytes = read_range(path, cursor, std::min(cursor + window, size));
    if (!bytes) return std::nullopt;
    std::vector<Line> lines = complete_lines(*bytes, cursor, false);
    Page p;
    if (lines.empty()) {
      if (cursor + window >= size) p.cursor = cursor;  // the current line is still being written
      else if (window >= kForwardWindowMax) p.cursor = cursor + kForwardWindowMax;  // step over a runaway line
      else continue;
      return p;
    }
    size_t total = 0;
    p.cursor = cursor;
    for (const auto& line : lines) {
      std::vector<Entry> es = entries_of(line.bytes);
      size_t b = bytes_of(es);
      // Lines left out here come with the next request, since the cursor stops after the last line
      // taken.
      if (!p.entries.empty() && total + b > kPageBytes) break;
      total += b;
      for (auto& e : es) p.entries.push_back(std::move(e));
      // The added 1 is the line feed: a line of 49 bytes at offset 100 moves the cursor to 150.
      p.cursor = line.offset + line.bytes.size() + 1;
    }
    return p;
  }
}

// Chooses the kind of page: `before` outranks `cursor`, and with neither the newest page is
// served. The fallback sets reset to tell the caller that the page does not continue what it
// already holds.
Page pick_page(const Target& t, const PageRequest& req) {
  auto fallback = [&] {
    auto p = initial_page(t.path);
    if (!p) return unsupported_page(kUnreadable);
    p->reset = true;
    return std::move(*p);
  };
  // Offsets mean something only within one file, so a changed session must be caught before either
  // offset is used.
  if (req.session_id && *req.session_id != t.session_id) return fallback();
  if (req.before) {
    auto st = platform::stat_file(t.path);
    if (!st.ok()) return unsupported_page(kUnreadable);
    // An offset beyond the end is pulled back to the file's size.
    auto back = page_before(t.path, std::min(*req.before, st->size));
    if (!back) return unsupported_page(kUnreadable);
    Page p;
    p.entries = std::move(back->entries);
    p.before = back->before;
    p.has_more = back->has_more;
    return p;
  }
  if (!req.cursor) {
    auto p = initial_page(t.path);
    return p ? std::move(*p) : unsupported_page(kUnreadable);
  }
  auto p = forward_page(t.path, *req.cursor);
  return p ? std::move(*p) : fallback();
}

}  // namespace

// Open questions are read after the page is built. If they cannot be determined, questions in the
// page are marked not pending and the list stays absent; otherwise the list holds at most the last
// open question, even when several are open.
Page serve_page(const fw::Result<Target>& target, const PageRequest& request) {
  if (!target.ok()) return unsupported_page(target.error());
  Page page = pick_page(*target, request);
  auto open = pending_questions(target->path);
  for (auto& e : page.entries) {
    if (!e.question) continue;
    const std::string& id = e.question->tool_use_id;
    e.question->pending = open && std::any_of(open->begin(), open->end(), [&](const QuestionPrompt& q) { return q.tool_use_id == id; });
  }
  if (open) {
    page.pending_questions.emplace();
    if (!open->empty()) page.pending_questions->push_back(open->back());
  }
  page.session_id = target->session_id;
  return page;
}

}  // namespace transcript

namespace session_bridge {
namespace {

// Sub-folders of `dir`, names in descending byte order; none when unreadable.
std::vector<fs::path> folders_newest_first(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (it->is_directory(tec)) found.emplace_back(it->path().filename().string(), it->path());
  }
  // Byte order matches date order as long as the names are zero-padded: "10" sorts before "09"
  // here, as wanted.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Confirms by content that a file belongs to the session. Only the first line within the first MiB
// is parsed; a longer one is cut, fails to parse and counts as no match. Parsing does not throw,
// and bad JSON fails the object test.
bool is_session_meta_of(const fs::path& file, std::string_view id) {
  auto head = transcript::read_range(file, 0, 1024 * 1024);
  if (!head) return false;
  std::string_view first = std::string_view(*head).substr(0, head->find('\n'));
  fw::Json rec = fw::Json::parse(first, nullptr, false);
  if (!rec.is_object()) return false;
  auto type = rec.find("type");
  auto payload = rec.find("payload");
  if (type == rec.end() || *type != "session_meta" || payload == rec.end() || !payload->is_object()) return false;
  // This is the id inside the payload, not a process id. Its type is tested before get_ref, which
  // throws on a non-string.
  auto pid = payload->find("id");
  return pid != payload->end() && pid->is_string() && pid->get_ref<const std::string&>() == id;
}

}  // namespace

fs::path user_home() { return terminal::default_claude_config_dir().parent_path(); }

std::vector<fs::path> codex_roots() {
  std::vector<fs::path> roots;
  if (const char* env = std::getenv("CODEX_HOME"); env && *env == '/') {
    std::error_code ec;
    if (fs::is_directory(env, ec)) roots.emplace_back(env);
  }
  fs::path home_root = user_home() / ".codex";
  // The comparison is by path text only, so a link to the same folder is listed as well and merely
  // searched twice.
  if (roots.empty() || roots.front().lexically_normal() != home_root.lexically_normal()) roots.push_back(home_root);
  return roots;
}

// Walks sessions/year/month/day under each root in turn and returns the first match, so an earlier
// root wins even over a newer file in a later one.
std::optional<fs::path> find_codex_rollout(const std::vector<fs::path>& roots, std::string_view id) {
  if (id.size() != 36 || !term_meta::is_safe_session_id(id)) return std::nullopt;
  std::string suffix = "-" + std::string(id) + ".jsonl";
  for (const auto& root : roots)
    for (const auto& year : folders_newest_first(root / "sessions"))
      for (const auto& month : folders_newest_first(year))
        for (const auto& day : folders_newest_first(month)) {
          std::error_code ec;
          for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            // The name is tested first, so that only a file carrying the id is opened.
            if (name.starts_with("rollout-") && name.ends_with(suffix) &&
                is_session_meta_of(it->path(), id))
              return it->path();
          }
        }
  return std::nullopt;
}

}  // namespace session_bridge
