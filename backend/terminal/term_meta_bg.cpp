/*
 * Follows a session's transcript and reports which background tasks still run and which tool was
 * called last. bg_snapshot takes the session's entry from BG_CACHE, reads the lines added since
 * the last call, and derives the running list from the state before putting the entry back. On the
 * first read of a long transcript, a binary search over timestamps picks the starting point. Each
 * line goes through bg_apply_line, which sends it by record type to the code for tool calls, for
 * results or for end notices. Lines must be applied in file order, since a result is matched to a
 * call read earlier.
 */
#include "terminal/term_meta_bg.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "framework/civil_date.h"
#include "framework/clock.h"
#include "platform/file_stamp.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_lines.h"
#include "terminal/term_meta_text.h"

namespace fs = std::filesystem;

namespace term_meta {
namespace {

constexpr uint64_t kLookBehindMs = 300'000;
// Serves twice: files up to this size are read from the beginning, and the search in longer ones
// stops once its range is this small.
constexpr uint64_t kSearchStop = 262'144;
constexpr size_t kScanBuffer = 262'144;
constexpr size_t kProbeBuffer = 8'192;
constexpr int kProbeLines = 64;

// Steps go through objects only, so a pointer into an array gives null. The result points into v
// and is valid only as long as v is.
const fw::Json* at(const fw::Json& v, const char* pointer) {
  // Small JSON-pointer walk that never throws on a missing or mistyped step.
  const fw::Json* cur = &v;
  std::string_view p(pointer);
  while (!p.empty()) {
    p.remove_prefix(1);
    size_t slash = p.find('/');
    std::string key(p.substr(0, slash));
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash);
  }
  return cur;
}

const std::string* str_at(const fw::Json& v, const char* pointer) {
  const fw::Json* j = at(v, pointer);
  return j && j->is_string() ? j->get_ptr<const std::string*>() : nullptr;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v')) ++i;
  return s.substr(i);
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "é" is two bytes but
// counts as one.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Has no overflow check; callers pass at most four digits, which fit an int.
bool parse_digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

std::string first_line(const std::string& s) {
  size_t nl = s.find('\n');
  std::string line = s.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Keeps kind and label, so a resumed task still shows its old description.
void mark_task_running(BackgroundTask& t, uint64_t ts) {
  t.started_at = ts;
  t.state = "running";
  t.ended_at.reset();
}

}  // namespace

// The end is noted even for an id not in tasks, and bg_snapshot then hides that id should its
// start be read later. A time replaces an earlier one, but a record without a time never wipes a
// known time.
void BgState::finish(BgState& s, const std::string& id, const std::string& end_state, std::optional<uint64_t> when) {
  if (auto it = s.tasks.find(id); it != s.tasks.end()) {
    it->second.state = end_state;
    if (when) it->second.ended_at = *when;
  }
  auto [f, inserted] = s.finished.emplace(id, when.value_or(0));
  if (!inserted && when) f->second = *when;
}

BgCache BgCache::make(fs::path path, uint64_t started_at) {
  BgCache c;
  c.path = std::move(path);
  c.started_at = started_at;
  return c;
}

std::optional<uint64_t> parse_iso_ms(std::string_view s) {
  // The 20 characters are the 19 up to the seconds plus one more, so reading s[19] below is within
  // bounds.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  int64_t year;
  int y3;
  if (s[0] == '+' || s[0] == '-') {
    if (!parse_digits(s.substr(1, 3), y3)) return std::nullopt;
    year = s[0] == '-' ? -y3 : y3;
  } else {
    if (!parse_digits(s.substr(0, 4), y3)) return std::nullopt;
    year = y3;
  }
  int mo, d, h, mi, sec;
  if (!parse_digits(s.substr(5, 2), mo) || !parse_digits(s.substr(8, 2), d) || !parse_digits(s.substr(11, 2), h) ||
      !parse_digits(s.substr(14, 2), mi) || !parse_digits(s.substr(17, 2), sec))
    return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  int64_t ms = 0;
  if (s[19] == '.') {
    int digits = 0;
    // Milliseconds come from the first three digits, padded with zeros: ".5" gives 500 and
    // ".123456" gives 123.
    for (size_t i = 20; i < s.size() && digits < 3 && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) ms = ms * 10 + (s[i] - '0');
    for (; digits < 3; ++digits) ms *= 10;
  }
  int64_t days = fw::days_from_civil(year, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // For 1970-01-02T00:00:01.5Z, days is 1, the seconds come to 86401, and the result is 86401500.
  int64_t total = ((days * 24 + h) * 60 + mi) * 60 + sec;
  total = total * 1000 + ms;
  if (total < 0) return std::nullopt;
  return static_cast<uint64_t>(total);
}

// Failed is tested first and so wins if several tags occur. Whatever has none of the three tags,
// an expired monitor's notice included, counts as done.
std::string bg_end_state(std::string_view text) {
  if (text.find("<status>failed</status>") != std::string_view::npos) return "failed";
  if (text.find("<status>stopped</status>") != std::string_view::npos ||
      text.find("<status>killed</status>") != std::string_view::npos)
    return "stopped";
  return "done";
}

// Takes the longest run of id characters at the front, so the text after it needs no particular
// form: "ab12</task-id>" gives "ab12". Runs shorter than 4 or longer than 64 are refused.
std::optional<std::string> bg_id_at(std::string_view text) {
  size_t n = 0;
  while (n < text.size()) {
    char c = text[n];
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) break;
    ++n;
  }
  if (n < 4 || n > 64) return std::nullopt;
  return std::string(text.substr(0, n));
}

// A notification ends a task only if it carries a status or says the monitor expired; others may
// arrive while the task goes on. The tag must open the text, so a message that merely quotes one
// further in is ignored.
std::optional<std::string> bg_notification_end_id(std::string_view text) {
  std::string_view t = trim_start(text);
  if (t.size() < 19 || !starts_with(t, "<task-notification>")) return std::nullopt;
  if (t.find("<status>") == std::string_view::npos && t.find("[Monitor expired") == std::string_view::npos) return std::nullopt;
  size_t at = t.find("<task-id>");
  if (at == std::string_view::npos) return std::nullopt;
  return bg_id_at(t.substr(at + 9));
}

std::optional<std::string> text_field_of(const fw::Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("text");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Content is either one string or a list of blocks. The null default for "type" makes a block
// without one compare unequal instead of raising an error.
std::vector<std::string> plain_texts(const fw::Json& content) {
  std::vector<std::string> out;
  if (content.is_string()) out.push_back(content.get<std::string>());
  else if (content.is_array())
    for (const auto& item : content)
      if (item.is_object() && item.value("type", fw::Json()) == "text")
        if (auto t = text_field_of(item)) out.push_back(*t);
  return out;
}

// Texts are kept apart, not joined, because label_for later looks for a block equal to one of
// them.
std::vector<std::string> tool_result_texts(const fw::Json& content) {
  std::vector<std::string> out;
  if (!content.is_array()) return out;
  for (const auto& item : content) {
    if (!item.is_object() || item.value("type", fw::Json()) != "tool_result") continue;
    auto c = item.find("content");
    if (c == item.end()) continue;
    if (c->is_string()) out.push_back(c->get<std::string>());
    else if (c->is_array())
      for (const auto& block : *c)
        if (auto t = text_field_of(block)) out.push_back(*t);
  }
  return out;
}

// An agentId counts only with the status "async_launched", and a taskId only next to a timeoutMs,
// so other results that carry these fields are not taken for background starts. The record must be
// an object, which bg_apply_line has checked.
std::vector<std::string> structured_bg_ids(const fw::Json& record) {
  std::vector<std::string> out;
  auto r = record.find("toolUseResult");
  if (r == record.end() || !r->is_object()) return out;
  if (auto v = r->find("backgroundTaskId"); v != r->end() && v->is_string()) out.push_back(v->get<std::string>());
  if (auto v = r->find("agentId"); v != r->end() && v->is_string() && r->value("status", fw::Json()) == "async_launched")
    out.push_back(v->get<std::string>());
  if (auto v = r->find("taskId"); v != r->end() && v->is_string() && r->contains("timeoutMs")) out.push_back(v->get<std::string>());
  return out;
}

namespace {

// Remembers each call under its tool_use id, because the result that may announce a background
// task holds the id of the call but not its description. Whether the call runs in the background
// is not known yet at this point.
void apply_assistant(BgState& s, const fw::Json& rec, std::optional<uint64_t> ts) {
  const fw::Json* content = at(rec, "/message/content");
  if (!content || !content->is_array()) return;
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    const std::string* id = str_at(item, "/id");
    if (!id || item.value("type", fw::Json()) != "tool_use") continue;
    const std::string* name_p = str_at(item, "/name");
    std::string name = name_p ? *name_p : std::string();
    size_t chars = char_count(name);
    if (chars < 1 || chars > 64) continue;
    bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == ':' || c == '_';
    });
    // Every well-formed call replaces the one before, so the last in file order stays. Its end
    // remains empty until apply_user sees the result.
    if (plain) s.last_tool = LastTool{*id, name, ts.value_or(0), std::nullopt};
    std::string kind, key;
    size_t limit = 80;
    if (name == "Task" || name == "Agent") kind = "subagent", key = "description";
    else if (name == "Monitor") kind = "monitor", key = "description";
    else if (name == "Bash") {
      kind = "shell";
      const std::string* desc = str_at(item, "/input/description");
      // A blank description falls back to the command, cut to 60 characters instead of 80.
      if (desc && !trim(*desc).empty()) key = "description";
      else key = "command", limit = 60;
    } else
      continue;
    std::string label;
    if (const fw::Json* input = at(item, "/input"); input && input->is_object())
      if (auto v = input->find(key); v != input->end() && v->is_string()) label = take_chars(first_line(v->get<std::string>()), limit);
    // Tools other than the four named above never get here, so their results find no pending
    // label.
    s.pending[*id] = {kind, label};
  }
}

// The id a tool result announces for a task it moved to the background.
std::optional<std::string> announced_id(std::string_view t) {
  // Gives the id that directly follows the marker, wherever in the text the marker stands.
  auto after = [&](std::string_view marker) -> std::optional<std::string> {
    size_t at = t.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    return bg_id_at(t.substr(at + marker.size()));
  };
  // Each form is tied to the start of the text, so a command whose output mentions such a phrase
  // later on announces nothing. The offsets 39 and 22 are the lengths of the phrases tested.
  if (t.size() > 19 && starts_with(t, "Async agent launched")) return after("agentId: ");
  if (starts_with(t, "Command running in background with ID: ")) return bg_id_at(t.substr(39));
  if (starts_with(t, "Command did not complete within its ")) return after(" was moved to the background (ID: ");
  if (starts_with(t, "Monitor started (task ")) return bg_id_at(t.substr(22));
  return std::nullopt;
}

// The pending label of the tool_use whose result content is exactly `text`.
std::string label_for(const BgState& s, const fw::Json& content, const std::string& text) {
  for (const auto& item : content) {
    if (!item.is_object()) continue;
    auto c = item.find("content");
    if (c == item.end()) continue;
    bool match = c->is_string() ? c->get_ref<const std::string&>() == text : false;
    if (!match && c->is_array())
      for (const auto& block : *c)
        if (auto t = text_field_of(block); t && *t == text) match = true;
    if (!match) continue;
    const std::string* use = str_at(item, "/tool_use_id");
    if (!use) return {};
    auto p = s.pending.find(*use);
    return p == s.pending.end() ? std::string() : p->second.second;
  }
  return {};
}

// Handles ends, then starts and resumes, then explicit stops, and clears pending calls last. That
// order matters: label_for still needs the pending entry of the call whose result is being read.
void apply_user(BgState& s, const fw::Json& rec, std::optional<uint64_t> ts, uint64_t started_at) {
  const fw::Json* content = at(rec, "/message/content");
  if (!content) return;
  for (const auto& text : plain_texts(*content))
    if (auto id = bg_notification_end_id(text)) BgState::finish(s, *id, bg_end_state(text), ts);

  const fw::Json* result = at(rec, "/toolUseResult");
  // Records from before the session start, or without a time, start nothing. They can still end
  // tasks and settle pending calls.
  if (ts && *ts >= started_at) {
    std::vector<std::string> ids = structured_bg_ids(rec);
    for (const auto& raw : tool_result_texts(*content)) {
      auto id = announced_id(trim_start(raw));
      // The id must appear both in the result's text and in its structured fields. Text alone
      // could be printed by any command, so it is not enough.
      if (!id || std::find(ids.begin(), ids.end(), *id) == ids.end()) continue;
      const fw::Json* timeout = at(rec, "/toolUseResult/timeoutMs");
      if (timeout && timeout->is_number_unsigned()) {
        uint64_t t = timeout->get<uint64_t>();
        // The sum stops at the largest value instead of wrapping, since a wrapped deadline would
        // lie in the past and hide the task at once.
        s.deadlines[*id] = *ts > UINT64_MAX - t ? UINT64_MAX : *ts + t;
      }
      std::string kind = at(rec, "/toolUseResult/agentId") ? "subagent" : timeout ? "monitor" : "shell";
      s.tasks[*id] = BackgroundTask{std::nullopt, *id, kind, label_for(s, *content, raw), "running", *ts};
      s.started.insert(*id);
    }
    if (const std::string* r = str_at(rec, "/toolUseResult/resumedAgentId")) {
      // Without this the earlier end would keep hiding the resumed agent, because bg_snapshot
      // skips ids in finished.
      s.finished.erase(*r);
      s.started.insert(*r);
      // An agent whose first start was not read gets a fresh entry with an empty label.
      if (auto it = s.tasks.find(*r); it != s.tasks.end()) mark_task_running(it->second, *ts);
      else s.tasks[*r] = BackgroundTask{std::nullopt, *r, "subagent", "", "running", *ts};
    }
  }
  if (result && result->is_object()) {
    const std::string* msg = str_at(*result, "/message");
    const std::string* task = str_at(*result, "/task_id");
    // A stop through a tool call is recognised by its message and needs no timestamp.
    if (msg && task && msg->size() >= 25 && starts_with(*msg, "Successfully stopped task")) BgState::finish(s, *task, "stopped", ts);
  }
  if (content->is_array())
    for (const auto& item : *content) {
      const std::string* use = item.is_object() ? str_at(item, "/tool_use_id") : nullptr;
      if (!use) continue;
      s.pending.erase(*use);
      // A result without a time ends the call at its own start, so the call does not look
      // unfinished.
      if (s.last_tool && s.last_tool->tool_use_id == *use) s.last_tool->end = ts ? *ts : s.last_tool->at;
    }
}

// A cheap text search that spares most lines the JSON parse. A new kind of record handled below
// must contain one of these markers, or it is dropped before it is looked at.
bool worth_parsing(std::string_view line) {
  static const std::string_view kMarkers[] = {
      "tool_use", "resumedAgentId", "Successfully stopped task", "task-notification", "Async agent launched",
      "Command running in background", "moved to the background (ID:", "Monitor started (task "};
  for (auto m : kMarkers)
    if (line.find(m) != std::string_view::npos) return true;
  return false;
}

}  // namespace

void bg_apply_line(BgState& s, std::string_view raw, uint64_t started_at) {
  std::string line = lossy_utf8(raw);
  if (!worth_parsing(line)) return;
  // Parsing runs without exceptions; a broken line gives a value that is not an object and is
  // skipped.
  fw::Json rec = fw::Json::parse(line, nullptr, false);
  if (!rec.is_object()) return;
  // Sidechain records are left out entirely, so their tool calls never become the session's last
  // tool.
  if (auto sc = rec.find("isSidechain"); sc != rec.end() && *sc == true) return;
  std::optional<uint64_t> ts;
  if (const std::string* t = str_at(rec, "/timestamp")) ts = parse_iso_ms(*t);
  const std::string* type = str_at(rec, "/type");
  if (!type) return;
  if (*type == "assistant") apply_assistant(s, rec, ts);
  else if (*type == "user") apply_user(s, rec, ts, started_at);
  else if (*type == "attachment") {
    // The same end notice can also come as a queued command or a queue entry. Reading it more than
    // once does no harm, as finish only updates what is there.
    const std::string* kind = str_at(rec, "/attachment/type");
    const std::string* prompt = str_at(rec, "/attachment/prompt");
    if (kind && *kind == "queued_command" && prompt)
      if (auto id = bg_notification_end_id(*prompt)) BgState::finish(s, *id, bg_end_state(*prompt), ts);
  } else if (*type == "queue-operation") {
    const std::string* op = str_at(rec, "/operation");
    const std::string* content = str_at(rec, "/content");
    if (op && *op == "enqueue" && content)
      if (auto id = bg_notification_end_id(*content)) BgState::finish(s, *id, bg_end_state(*content), ts);
  }
}

namespace {

// Reads up to 64 lines from `mid` (after skipping the line it falls in) and
// gives the first timestamp found with the position just past its line.
std::optional<std::pair<uint64_t, uint64_t>> probe_time(int fd, uint64_t mid, uint64_t size) {
  if (lseek(fd, static_cast<off_t>(mid), SEEK_SET) < 0) return std::nullopt;
  LineReader r(fd, UINT64_MAX, kProbeBuffer);
  uint64_t pos = mid;
  std::string line;
  // A jump to mid usually lands inside a line, so the rest of that line is dropped but still
  // counted in pos.
  if (mid > 0) {
    int64_t n = r.read_until_newline(line);
    if (n <= 0) return std::nullopt;
    pos += static_cast<uint64_t>(n);
  }
  // Matches only when no spaces surround the colon; a line written otherwise counts as having no
  // timestamp.
  static constexpr std::string_view kKey = "\"timestamp\":\"";
  for (int i = 0; i < kProbeLines && pos <= size; ++i) {
    line.clear();
    int64_t n = r.read_until_newline(line);
    if (n <= 0) return std::nullopt;
    pos += static_cast<uint64_t>(n);
    if (line.size() < kKey.size()) continue;
    size_t k = line.find(kKey);
    if (k == std::string::npos) continue;
    std::string_view value = std::string_view(line).substr(k + kKey.size(), 40);
    value = value.substr(0, value.find('"'));
    if (auto t = parse_iso_ms(value)) return std::make_pair(*t, pos);
  }
  return std::nullopt;
}

// Finds where the records of the five minutes before the session start
// begin, so the first scan of a long transcript skips older history.
uint64_t search_start(int fd, uint64_t size, uint64_t target) {
  // Relies on timestamps rising through the file. In a file of 1,048,576 bytes the first probe is
  // at 524,288: an older record there moves lo past its line, a newer one moves hi to 524,288. A
  // probe that finds no time also moves hi down, which means reading more rather than missing
  // records. The cap at hi keeps the unsigned hi - lo from wrapping.
  uint64_t lo = 0, hi = size;
  while (hi - lo > kSearchStop) {
    uint64_t mid = lo + (hi - lo) / 2;
    auto found = probe_time(fd, mid, size);
    if (found && found->first < target) lo = std::min(hi, std::max(mid + 1, found->second));
    else hi = mid;
  }
  return lo;
}

// The offset advances only past complete lines, so an unfinished last line is read again in full
// on the next call.
void scan(BgCache& e, int fd) {
  if (lseek(fd, static_cast<off_t>(e.offset), SEEK_SET) < 0) return;
  LineReader r(fd, UINT64_MAX, kScanBuffer);
  std::string line;
  for (;;) {
    line.clear();
    int64_t n = r.read_until_newline(line);
    if (n <= 0 || line.back() != '\n') return;  // error, end, or a line still being written
    bg_apply_line(e.state, std::string_view(line).substr(0, line.size() - 1), e.started_at);
    e.offset += static_cast<uint64_t>(n);
  }
}

}  // namespace

BgSnapshot bg_snapshot(const std::string& session_id, const std::optional<std::string>& cwd, const fs::path& config_dir,
                       uint64_t started_at) {
  std::string key = lossy_utf8(config_dir.native()) + ":" + session_id;
  std::optional<BgCache> taken;
  // The entry is removed, not copied. A second call for the same session during the scan finds
  // none and starts afresh; whichever call finishes last leaves its state in the cache.
  if (auto g = BG_CACHE.lock(); g.ok()) {
    auto& map = *g.value();
    if (auto it = map.find(key); it != map.end()) {
      taken = std::move(it->second);
      map.erase(it);
    }
  }
  std::optional<fs::path> path;
  std::error_code ec;
  if (taken && fs::is_regular_file(taken->path, ec)) path = taken->path;
  else path = transcript_path(config_dir / "projects", session_id, cwd);
  if (!path) return {};

  BgCache e = taken ? std::move(*taken) : BgCache::make(*path, started_at);
  Fd fd = Fd::open_read(*path);
  // If the file cannot be opened or examined, reading is skipped and the answer comes from the
  // state already held.
  auto st = fd.ok() ? platform::stat_fd(fd.get()) : fw::Result<platform::FileStamp>(fw::err("cannot open"));
  if (st.ok()) {
    uint64_t size = st->size;
    // A different start time, or a file shorter than what was already read, makes the old state
    // meaningless, so reading begins again.
    if (e.path != *path || e.started_at != started_at || size < e.offset) e = BgCache::make(*path, started_at);
    if (!e.positioned) {
      // The search runs once per entry; later calls carry on from offset. The first condition
      // keeps the subtraction from going below zero.
      if (started_at > kLookBehindMs && size > kSearchStop) e.offset = search_start(fd.get(), size, started_at - kLookBehindMs);
      e.positioned = true;
    }
    if (e.offset != size) scan(e, fd.get());
  }

  BgSnapshot out;
  uint64_t now = fw::unix_ms();
  for (const auto& [id, task] : e.state.tasks) {
    // Finished tasks stay in the state and are filtered here on each call, so a late or repeated
    // notice cannot bring one back.
    if (!e.state.started.count(id) || e.state.finished.count(id)) continue;
    auto d = e.state.deadlines.find(id);
    // Deadlines are checked against the clock each time, so a monitor drops out without a new
    // transcript line: started at 1,000,000 with a timeout of 300,000, it is gone from 1,300,000
    // on.
    if (d != e.state.deadlines.end() && d->second <= now) continue;
    out.running.push_back(task);
  }
  // Tasks with equal start times keep the map's order by id, so the list does not change between
  // polls.
  std::stable_sort(out.running.begin(), out.running.end(),
                   [](const BackgroundTask& a, const BackgroundTask& b) { return a.started_at < b.started_at; });
  if (e.state.last_tool) out.last_tool = BgSnapshot::Tool{e.state.last_tool->name, e.state.last_tool->at, e.state.last_tool->end};

  // Must follow the filling of out, because the state is moved away here.
  if (auto g = BG_CACHE.lock(); g.ok()) {
    auto& map = *g.value();
    if (!map.count(key) && map.size() >= kCacheLimit) map.clear();
    map.insert_or_assign(key, std::move(e));
  }
  return out;
}

}  // namespace term_meta
