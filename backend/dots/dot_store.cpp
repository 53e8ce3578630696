/*
 * Counts transcript activity per panel incrementally and keeps the counts in a JSON file.
 * load_store rebuilds the store, open_session finds or seeds one entry, scan_session moves that
 * entry forward from its saved offset, and save_store writes the whole store back. Two
 * process-wide maps, each behind its own mutex, hold what the file does not: sessions that JSON
 * cannot carry and progress inside an unfinished long line. The Store itself is not locked here,
 * so a caller must keep load-to-save runs on one file from overlapping, or the later save replaces
 * the earlier counts.
 */
#include "dots/dot_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "framework/fs.h"
#include "framework/line_reader.h"
#include "framework/log.h"
#include "framework/text.h"
#include "platform/file_stamp.h"

namespace dot_profile {

namespace {

using nlohmann::json;

// Sessions whose transcript path (or id) is not UTF-8 and so cannot go into
// the JSON file: kept here for the life of the process so they are not
// counted from the start on every call.
std::mutex g_unwritable_mu;
// Panel id, then session id. g_unwritable_mu guards this map and g_logged alike.
std::map<std::string, std::map<std::string, Session>> g_unwritable;
std::set<std::pair<std::string, std::string>> g_logged;

// Accepts whole numbers from zero up, whichever integer type the JSON value holds: 7 gives 7,
// while -1, 7.0 and "7" give nothing.
std::optional<uint64_t> u64_of(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// All or nothing: one malformed entry rejects the whole file. load_store then goes on without the
// file's counts, and its transcripts are counted again from their start.
std::optional<Store> parse_store(const std::string& bytes) {
  json root = json::parse(bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  Store st;
  auto ver = root.find("version");
  if (ver == root.end()) return std::nullopt;  // absent reads as 0, not ours
  auto v = u64_of(*ver);
  if (!v || *v != 2) return std::nullopt;
  auto panels = root.find("panels");
  if (panels == root.end() || !panels->is_object()) return std::nullopt;
  for (const auto& [pid, pv] : panels->items()) {
    if (!pv.is_object()) return std::nullopt;
    auto sessions = pv.find("sessions");
    if (sessions == pv.end() || !sessions->is_object()) return std::nullopt;
    Panel& panel = st.panels[pid];
    for (const auto& [sid, sv] : sessions->items()) {
      if (!sv.is_object()) return std::nullopt;
      Session s;
      auto stats = sv.find("stats");
      if (stats == sv.end()) return std::nullopt;
      auto parsed = stats_from_json(*stats);
      if (!parsed) return std::nullopt;
      s.stats = std::move(*parsed);
      auto off = sv.find("offset");
      if (off == sv.end() || !u64_of(*off)) return std::nullopt;
      s.offset = *u64_of(*off);
      auto path = sv.find("path");
      if (path == sv.end() || !path->is_string()) return std::nullopt;
      s.path = path->get<std::string>();
      // These three may be absent and then stay 0, but a value that is present and invalid still
      // rejects the file. An identity left at 0 differs from a real inode, so scan_session starts
      // that transcript over.
      for (auto [key, field] : {std::pair{"identity", &s.identity}, {"len", &s.len}, {"modified", &s.modified}}) {
        auto it = sv.find(key);
        if (it == sv.end()) continue;
        auto n = u64_of(*it);
        if (!n) return std::nullopt;
        *field = *n;
      }
      if (auto it = sv.find("last_msg_id"); it != sv.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        s.last_msg_id = it->get<std::string>();
      }
      panel.sessions[sid] = std::move(s);
    }
  }
  return st;
}

// Splits at slashes and drops empty pieces: "/a//b/./c/" gives a, b, c. ".." is kept as an
// ordinary component and links are not followed. The views point into p, so p must outlive the
// result.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // "." counts only where it starts a relative path.
    if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
    i = j + 1;
  }
  return out;
}

// A line too long to hold that a call left unfinished (no line feed yet, or
// time ran out): how far it was passed over and what its scan has seen, so
// the next call goes on from there instead of reading it again from its
// start. Kept in memory only; after a restart the line is passed over anew.
struct LongLine {
  uint64_t identity = 0;
  uint64_t start = 0;   // the line's offset (the session's offset)
  uint64_t passed = 0;  // bytes of it passed over so far
  LongLineScan scan;
};
std::mutex g_long_mu;
std::map<std::string, LongLine> g_long;  // by transcript path

}  // namespace

// The leading slash is compared separately because components drops it: "/a/b" and "a/b" split
// alike but are different paths.
bool same_path(std::string_view a, std::string_view b) {
  bool abs_a = !a.empty() && a.front() == '/';
  bool abs_b = !b.empty() && b.front() == '/';
  return abs_a == abs_b && components(a) == components(b);
}

Store load_store(const fs::path& path) {
  Store st;
  if (auto bytes = fw::read_file(path)) {
    if (auto parsed = parse_store(*bytes)) st = std::move(*parsed);
  }
  // Merged after the file is parsed, so for the same ids the copy held in memory wins. A panel the
  // file lacks is created on the way.
  std::lock_guard lk(g_unwritable_mu);
  for (const auto& [pid, sessions] : g_unwritable)
    for (const auto& [sid, s] : sessions) st.panels[pid].sessions[sid] = s;
  return st;
}

// The reference points into a std::map, so adding other sessions leaves it valid; it ends with the
// entry or the store. An entry the panel already has is returned as it is, even if another panel
// has read further or its path differs; scan_session resets it in the latter case.
Session& open_session(Store& store, const std::string& panel_id, const transcript::Target& target) {
  const std::string want = target.path.string();
  const Session* inherited = nullptr;
  for (const auto& [pid, panel] : store.panels)
    for (const auto& [sid, s] : panel.sessions)
      if (same_path(s.path, want) && (!inherited || s.offset > inherited->offset)) inherited = &s;
  // Copied by value, so the panels count independently from here on. With entries at offsets 400
  // and 900 for the path, the new one starts at 900 with those counts.
  Session copy = inherited ? *inherited : Session{};
  Panel& panel = store.panels[panel_id];
  auto it = panel.sessions.find(target.session_id);
  if (it != panel.sessions.end()) return it->second;
  return panel.sessions.emplace(target.session_id, std::move(copy)).first->second;
}

// Offset and counts move together, one finished line at a time, so a scan can stop after any line
// and the next call goes on without counting twice.
bool scan_session(Session& s, const fs::path& path, Clock::time_point deadline,
                  const std::function<Clock::time_point()>& now, const ScanLimits& limits) {
  auto st = platform::stat_file(path);
  if (!st) return true;
  const uint64_t identity = st->inode;
  const uint64_t size = st->size;
  // Nanoseconds: 5 s and 20 ns become 5,000,000,020. A missing time or one before 1970 stays 0.
  uint64_t modified = 0;
  if (st->modified && st->modified->sec >= 0)
    modified = static_cast<uint64_t>(st->modified->sec) * 1'000'000'000ULL + st->modified->nsec;
  const std::string p = path.string();
  // A transcript is expected only to grow. With len 900, a size of 1,200 continues from the
  // offset, 700 starts over, and 900 starts over only if the modification time changed.
  if (!same_path(s.path, p) || s.identity != identity || size < s.len || (size == s.len && modified != s.modified)) {
    s.stats = DotStats::make_default();
    s.offset = 0;
    s.path = p;
    s.identity = identity;
    s.len = 0;
    s.modified = 0;
    s.last_msg_id.reset();
    // A rewritten file can keep its inode and its line start of 0, so stored progress would still
    // look valid. It has to go together with the counts.
    std::lock_guard lk(g_long_mu);
    g_long.erase(p);
  }
  fw::Fd f = fw::Fd::open_read(path);
  if (!f) return true;
  // The offset may come straight from the JSON file; a value beyond INT64_MAX would not survive
  // the cast to off_t.
  if (s.offset > static_cast<uint64_t>(INT64_MAX) || ::lseek(f.get(), static_cast<off_t>(s.offset), SEEK_SET) < 0) return true;
  bool pending = false;
  if (s.offset < size) {
    fw::LineReader reader(f.get(), UINT64_MAX, limits.read_buffer);
    auto out_of_time = [&] { return now() >= deadline; };
    std::string bytes;
    std::optional<LongLine> long_line;
    {
      std::lock_guard lk(g_long_mu);
      if (auto it = g_long.find(p); it != g_long.end()) {
        // Progress is taken up only for the same inode and the same line start, and only if the
        // file still reaches that far. The entry is removed either way and stored again below if
        // the line stays unfinished.
        if (it->second.identity == identity && it->second.start == s.offset && s.offset + it->second.passed <= size)
          long_line = std::move(it->second);
        g_long.erase(it);
      }
    }
    // Must come before the reader's first read. With offset 1,000 and 300 bytes passed over,
    // reading resumes at 1,300.
    if (long_line && ::lseek(f.get(), static_cast<off_t>(s.offset + long_line->passed), SEEK_SET) < 0) return true;
    while (true) {
      if (!long_line) {
        if (out_of_time()) {
          pending = true;
          break;
        }
        auto got = reader.read_line(bytes, limits.max_line);
        if (got == fw::LineReader::Got::Failed) return true;
        if (got == fw::LineReader::Got::End) break;  // nothing more, or a line still being written
        if (got == fw::LineReader::Got::Line) {
          for (const auto& line : transcript::complete_lines(bytes, s.offset, false))
            count_line(s.stats, s.last_msg_id, line.bytes);
          // Advances by the raw length, so bytes has to include the line feed or later reads would
          // start in the wrong place.
          s.offset += bytes.size();
          // size is from the stat at the top, so a transcript that grows during the scan cannot
          // keep this loop going; the rest waits for the next call.
          if (s.offset >= size) break;
          continue;
        }
        long_line.emplace();
        long_line->identity = identity;
        long_line->start = s.offset;
        long_line->passed = bytes.size();
        // The part already read goes through the scan first, so that passed and the scan state
        // cover the same bytes.
        long_line->scan.feed(bytes);
        // Swapping with an empty string gives the buffer's memory back; clear() could keep up to
        // max_line bytes allocated.
        std::string().swap(bytes);
      }
      auto got = reader.skip_line(
          long_line->passed, [&](std::string_view piece) { long_line->scan.feed(piece); }, out_of_time);
      if (got == fw::LineReader::Got::Failed) return true;
      // Running out of time makes the result true. Reaching the end of the file before a line feed
      // does not, as there is nothing more to read yet.
      if (got != fw::LineReader::Got::Line) {
        // Unfinished: remembered for the next call; the offset stays at the
        // line's start until its line feed is seen.
        pending = got == fw::LineReader::Got::TooLong;
        std::lock_guard lk(g_long_mu);
        g_long[p] = std::move(*long_line);
        break;
      }
      // The stats are touched only once the whole line has been seen, so an interrupted long line
      // adds nothing early and is not counted twice.
      long_line->scan.finish(s.stats);
      zlog::info("dots", "passed over a transcript line of {} bytes without holding it", long_line->passed);
      s.offset += long_line->passed;
      long_line.reset();
      if (s.offset >= size) break;
    }
  }
  // Set even when time ran out: offset, not len, tells how far counting got. The early returns
  // skip this and leave the old values.
  s.len = size;
  s.modified = modified;
  return pending;
}

namespace {

// The largest 64-bit value has 20 digits, so 24 bytes are enough and ec needs no test.
void put_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// dump() escapes and quotes, but throws on bytes that are not UTF-8; save_store therefore sets
// aside sessions with such ids or paths first.
void put_str(std::string& out, std::string_view v) { out += nlohmann::json(v).dump(); }

void put_opt(std::string& out, const std::optional<uint64_t>& v) {
  if (v) put_u64(out, *v);
  else out += "null";
}

// Key names and shapes must stay those stats_from_json accepts: if it refuses one session's stats,
// parse_store drops the whole file.
void put_stats(std::string& out, const DotStats& s) {
  out += "{\"tools\":{";
  bool first = true;
  for (const auto& [k, v] : s.tools) {
    if (!first) out += ',';
    first = false;
    put_str(out, k);
    out += ':';
    put_u64(out, v);
  }
  out += "},\"endTurn\":";
  put_u64(out, s.end_turn);
  out += ",\"prompts\":";
  put_u64(out, s.prompts);
  out += ",\"errors\":";
  put_u64(out, s.errors);
  out += ",\"hours\":[";
  for (size_t h = 0; h < 24; ++h) {
    if (h) out += ',';
    put_u64(out, s.hours[h]);
  }
  out += "],\"firstAt\":";
  put_opt(out, s.first_at);
  out += ",\"lastAt\":";
  put_opt(out, s.last_at);
  out += s.pending ? ",\"pending\":true" : ",\"pending\":false";
  out += ",\"tokens\":{\"input\":";
  put_u64(out, s.tokens.input);
  out += ",\"output\":";
  put_u64(out, s.tokens.output);
  out += ",\"cacheWrite\":";
  put_u64(out, s.tokens.cache_write);
  out += ",\"cacheRead\":";
  put_u64(out, s.tokens.cache_read);
  out += "}}";
}

}  // namespace

// Written by hand: the store is written on most calls and holds every panel
// ever seen, so building a JSON tree first would cost more than the scan.
std::string store_text(const Store& store) {
  // The version is a constant here, not store.version, and parse_store accepts only 2; change them
  // together.
  std::string out = "{\"version\":2,\"panels\":{";
  bool first_panel = true;
  // Map order makes the order of panels and sessions repeatable, which the byte comparison in
  // save_store relies on.
  for (const auto& [pid, panel] : store.panels) {
    if (!first_panel) out += ',';
    first_panel = false;
    put_str(out, pid);
    out += ":{\"sessions\":{";
    bool first = true;
    for (const auto& [sid, s] : panel.sessions) {
      if (!first) out += ',';
      first = false;
      put_str(out, sid);
      out += ":{\"stats\":";
      put_stats(out, s.stats);
      out += ",\"offset\":";
      put_u64(out, s.offset);
      out += ",\"path\":";
      put_str(out, s.path);
      out += ",\"identity\":";
      put_u64(out, s.identity);
      out += ",\"len\":";
      put_u64(out, s.len);
      out += ",\"modified\":";
      put_u64(out, s.modified);
      out += ",\"last_msg_id\":";
      if (s.last_msg_id) put_str(out, *s.last_msg_id);
      else out += "null";
      out += '}';
    }
    out += "}}";
  }
  out += "}}";
  return out;
}

fw::Status save_store(const Store& store, const fs::path& path) {
  Store written;
  written.version = 2;
  {
    // Held only while sessions are sorted into written or g_unwritable, not during the disk work
    // below.
    std::lock_guard lk(g_unwritable_mu);
    for (const auto& [pid, panel] : store.panels) {
      Panel& out = written.panels[pid];
      for (const auto& [sid, s] : panel.sessions) {
        bool text_ok = text::is_utf8(pid) && text::is_utf8(sid) && text::is_utf8(s.path) &&
                       (!s.last_msg_id || text::is_utf8(*s.last_msg_id));
        if (text_ok) {
          out.sessions[sid] = s;
          continue;
        }
        g_unwritable[pid][sid] = s;
        if (g_logged.emplace(pid, sid).second)
          zlog::warn("dots", "a transcript path is not UTF-8; its counts stay in memory only: {}",
                     text::lossy_utf8(s.path));
      }
      // The panel's entry was created before its id was checked. Its sessions all failed text_ok
      // and are in g_unwritable, so removing it here loses no counts.
      if (!text::is_utf8(pid)) written.panels.erase(pid);
    }
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fw::err(fw::ErrorKind::Io, ec.message());
  std::string text = store_text(written);
  // Most calls find nothing new: a file that already holds exactly these
  // bytes, owner-only, is left as it is (no second sync of the same bytes).
  struct stat sb {};
  // The cheap tests come first, and the file is read only if type, mode and size match. The same
  // bytes under mode 0644 are written again, which restores 0600.
  if (::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && (sb.st_mode & 0777) == 0600 &&
      static_cast<uint64_t>(sb.st_size) == text.size()) {
    // The limit is one byte above the expected size, so a file that grew after the stat does not
    // pass as equal.
    if (auto cur = fw::read_file(path, text.size() + 1); cur && *cur == text) return {};
  }
  return fw::atomic_write(path, text, 0600);
}

#ifdef ZK_TEST_BUILD
// Clearing g_logged too lets the warning appear again. g_long is left alone.
void forget_unwritable_for_test() {
  std::lock_guard lk(g_unwritable_mu);
  g_unwritable.clear();
  g_logged.clear();
}
#endif

}  // namespace dot_profile
