/*
 * Finds the transcript a router agent is writing and serves conversations as pages of raw
 * transcript lines. The search gathers .jsonl files by modification time and reads the head of the
 * newest ones until one holds the role prompt. Paging turns the stored segment list into byte
 * ranges fixed for the call, then walks them forward from a cursor or backward from a position,
 * crossing into the neighbouring segment while the page has room. The positions in an answer pack
 * segment and offset, so a caller can hand them back unchanged in its next request.
 */
#include "daemon/conversation_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>

#include "agents/transcript_paging.h"

namespace fs = std::filesystem;

namespace daemon_conv {

namespace {

constexpr size_t kHeadBytes = 256 << 10;  // the role prompt is the first user message
constexpr size_t kCandidates = 40;        // newest transcripts looked into per kind
// Size of one read in the line walks. A line that does not fit in it is reported as omitted, so a
// huge record is never held in memory whole.
constexpr uint64_t kChunk = 1 << 20;

struct Candidate {
  int64_t mtime_ms;
  fs::path path;
  fs::path config_dir;
};

int64_t mtime_ms(const fs::path& p) {
  struct stat st {};
  // With a since_ms of 0 or later, -1 is too old, so add_candidates drops a file that vanished
  // meanwhile.
  if (::stat(p.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

bool is_jsonl(const fs::path& p) { return p.extension() == ".jsonl"; }

// Whether a transcript's head holds the router's role prompt, whether the
// writer kept the text as UTF-8 or escaped it.
bool head_has_marker(const std::string& head, std::string& cwd, std::string& session_id) {
  bool found = head.find(kRouterMarker) != std::string::npos;
  size_t pos = 0;
  bool escaped = head.find("\\u") != std::string::npos;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    // A last line without its line feed is cut by the head limit or still being written, so it is
    // not parsed.
    if (nl == std::string::npos) break;
    std::string_view line(head.data() + pos, nl - pos);
    pos = nl + 1;
    // The id comes only from a session_meta record, so a head without one is parsed to its last
    // complete line.
    if (!cwd.empty() && !session_id.empty() && (found || !escaped)) break;
    fw::Json j = fw::Json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    const fw::Json* meta = &j;
    if (j.value("type", "") == "session_meta" && j.contains("payload") && j["payload"].is_object()) meta = &j["payload"];
    if (cwd.empty() && meta->contains("cwd") && (*meta)["cwd"].is_string()) cwd = (*meta)["cwd"].get<std::string>();
    if (session_id.empty() && meta != &j && meta->contains("id") && (*meta)["id"].is_string())
      session_id = (*meta)["id"].get<std::string>();
    if (!found && escaped && j.dump().find(kRouterMarker) != std::string::npos) found = true;
  }
  return found;
}

// Depth 0 is an entry directly in the folder, so a depth of 1 reaches projects/x/a.jsonl and 3
// reaches sessions/x/y/z/a.jsonl. A missing folder ends the walk through the error code and adds
// nothing.
void add_candidates(const fs::path& dir, const fs::path& config_dir, int depth, int64_t since_ms,
                    std::vector<Candidate>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Files deeper than the transcripts (a session's own folder) are never read.
    if (it.depth() >= depth) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || !is_jsonl(it->path())) continue;
    int64_t t = mtime_ms(it->path());
    if (t >= since_ms) out.push_back({t, it->path(), config_dir});
  }
}

// Codex names a rollout rollout-<time>-<uuid>.jsonl.
std::string rollout_id(const fs::path& p) {
  std::string stem = p.stem().string();
  // A UUID in text form has 36 characters. A shorter stem gives no id, and find_router_session
  // then skips the file.
  return stem.size() >= 36 ? stem.substr(stem.size() - 36) : "";
}

}  // namespace

std::vector<fs::path> claude_account_dirs(const fs::path& preferred) {
  std::vector<fs::path> dirs;
  // Folders are compared as normalised text without looking at the disk, so a folder and a symlink
  // to it count as two.
  auto add = [&](const fs::path& d) {
    if (d.empty()) return;
    for (const auto& have : dirs)
      if (have.lexically_normal() == d.lexically_normal()) return;
    dirs.push_back(d);
  };
  add(preferred);
  fs::path def = session_bridge::user_home() / ".claude";
  add(def);
  std::error_code ec;
  std::vector<fs::path> siblings;
  for (fs::directory_iterator it(def.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(".claude-", 0) == 0 && it->is_directory(ec)) siblings.push_back(it->path());
  }
  // Directory order is unspecified; sorting gives the same list on each call.
  std::sort(siblings.begin(), siblings.end());
  for (const auto& s : siblings) add(s);
  return dirs;
}

std::optional<NativeSession> find_router_session(const std::string& kind, int64_t since_ms,
                                                 const std::vector<fs::path>& claude_dirs) {
  std::vector<Candidate> found;
  if (kind == "claude") {
    for (const auto& dir : claude_dirs) add_candidates(dir / "projects", dir, 1, since_ms, found);
  } else if (kind == "codex") {
    for (const auto& root : session_bridge::codex_roots()) add_candidates(root / "sessions", {}, 3, since_ms, found);
  } else {
    return std::nullopt;
  }
  // Newest first, so the cut to kCandidates drops the oldest files and the first match below is
  // the session that changed last.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.mtime_ms > b.mtime_ms; });
  if (found.size() > kCandidates) found.resize(kCandidates);
  for (const auto& c : found) {
    auto head = transcript::read_range(c.path, 0, kHeadBytes);
    if (!head) continue;
    std::string cwd, meta_id;
    if (!head_has_marker(*head, cwd, meta_id)) continue;
    NativeSession s;
    s.kind = kind;
    s.path = c.path;
    s.config_dir = c.config_dir;
    s.cwd = cwd;
    // A Claude transcript is named after its session. For Codex the id in the session_meta record
    // goes first, and the file name serves when the head held none.
    s.session_id = kind == "claude" ? c.path.stem().string() : (meta_id.empty() ? rollout_id(c.path) : meta_id);
    if (s.session_id.empty()) continue;
    return s;
  }
  return std::nullopt;
}

uint64_t transcript_end(const fs::path& path) {
  struct stat st {};
  // A missing path and anything but a regular file count as an empty transcript.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return transcript::complete_end(path, uint64_t(st.st_size)).value_or(0);
}

namespace {

// A stored segment as the byte range [start, end) of its file. An open one takes the transcript's
// present end once, so the bounds stay put while a page is built even if the agent goes on
// writing.
struct Segment {
  uint64_t index;
  fs::path path;
  uint64_t start;
  uint64_t end;
  bool closed;
};

// One transcript line, named by its segment and the offset of its first byte.
struct Record {
  uint64_t segment;
  uint64_t offset;
  bool closed;
  std::optional<std::string> line;  // nothing: omitted
};

fw::Json to_json(const Record& r) {
  fw::Json j = {{"segment", r.segment}, {"offset", r.offset}, {"closed", r.closed}, {"omitted", !r.line}};
  if (r.line) j["line"] = *r.line;
  return j;
}

std::vector<Segment> segments_of(const fw::Json& list) {
  std::vector<Segment> out;
  if (!list.is_array()) return out;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& s = list[i];
    // The index is the place in the list, which is also what encoded positions refer to. A segment
    // is closed when its stored end is not null.
    Segment seg{i, fs::path(s.value("nativePath", "")), s.value("start", uint64_t{0}), 0, !s.value("end", fw::Json()).is_null()};
    seg.end = seg.closed ? s["end"].get<uint64_t>() : transcript_end(seg.path);
    if (seg.end < seg.start) seg.end = seg.start;  // a transcript cut short since
    out.push_back(seg);
  }
  return out;
}

Record make_record(const Segment& s, uint64_t offset, std::string_view bytes, const PageLimits& lim) {
  Record r{s.index, offset, s.closed, std::nullopt};
  // The limit itself still fits: with the default, 262144 bytes are sent and 262145 are omitted.
  if (bytes.size() <= lim.line_bytes) r.line = std::string(bytes);
  return r;
}

// Where the line holding the byte just before `pos` begins (not before `floor`).
uint64_t line_start_before(const fs::path& path, uint64_t floor, uint64_t pos) {
  // Needs pos > floor. In "ab\ncd\n" with pos 6, the search covers bytes 0 to 4, finds the line
  // feed at 2 and answers 3.
  uint64_t hi = pos - 1;  // the line's own line feed
  while (hi > floor) {
    uint64_t lo = hi > floor + kChunk ? hi - kChunk : floor;
    auto bytes = transcript::read_range(path, lo, hi);
    // Answering the floor makes backward finish the segment instead of asking for the same range
    // again.
    if (!bytes) return floor;
    size_t nl = bytes->rfind('\n');
    if (nl != std::string::npos) return lo + nl + 1;
    hi = lo;
  }
  return floor;
}

// Lines of one segment ending at `pos`, newest first, at most `want`.
std::vector<Record> backward(const Segment& s, uint64_t pos, size_t want, const PageLimits& lim) {
  std::vector<Record> out;
  uint64_t hi = std::min(pos, s.end);
  while (out.size() < want && hi > s.start) {
    uint64_t lo = hi > s.start + kChunk ? hi - kChunk : s.start;
    auto bytes = transcript::read_range(s.path, lo, hi);
    if (!bytes || bytes->empty()) break;
    size_t first = 0;
    // A chunk that starts inside the segment may begin in the middle of a line. That first piece
    // is skipped here and read whole in the next round, which ends where this round's oldest line
    // begins.
    if (lo > s.start) {
      size_t nl = bytes->find('\n');
      if (nl == std::string::npos || nl + 1 == bytes->size()) {
        // One line longer than the chunk: its start lies further back.
        uint64_t begin = line_start_before(s.path, s.start, hi);
        // Omitted without asking lim: the line was never loaded whole.
        out.push_back({s.index, begin, s.closed, std::nullopt});
        hi = begin;
        continue;
      }
      first = nl + 1;
    }
    std::vector<std::pair<size_t, size_t>> lines;  // [begin, end) without the line feed
    for (size_t b = first; b < bytes->size();) {
      size_t nl = bytes->find('\n', b);
      if (nl == std::string::npos) nl = bytes->size();
      lines.emplace_back(b, nl);
      b = nl + 1;
    }
    uint64_t oldest = hi;
    for (auto it = lines.rbegin(); it != lines.rend() && out.size() < want; ++it) {
      std::string_view line(bytes->data() + it->first, it->second - it->first);
      out.push_back(make_record(s, lo + it->first, line, lim));
      oldest = lo + it->first;
    }
    // At least one line was taken in this round, so hi moves down and the loop ends. It stops at
    // the start of the oldest record taken, even when the page filled up in the middle of the
    // chunk.
    hi = oldest;
  }
  return out;
}

// Lines of one segment from `pos` on, at most `want`; `next` is where the
// next read starts.
std::vector<Record> forward(const Segment& s, uint64_t pos, size_t want, const PageLimits& lim, uint64_t& next) {
  std::vector<Record> out;
  uint64_t lo = std::max(pos, s.start);
  while (out.size() < want && lo < s.end) {
    uint64_t hi = std::min(s.end, lo + kChunk);
    auto bytes = transcript::read_range(s.path, lo, hi);
    if (!bytes || bytes->empty()) break;
    size_t b = 0;
    bool any = false;
    while (out.size() < want) {
      size_t nl = bytes->find('\n', b);
      if (nl == std::string::npos) break;
      out.push_back(make_record(s, lo + b, std::string_view(bytes->data() + b, nl - b), lim));
      b = nl + 1;
      any = true;
    }
    if (!any) {
      // The segment's end is reached without a line feed, so next stays at this line's start and a
      // later read finds it complete.
      if (hi == s.end) break;  // a line still being written
      // One line longer than the chunk: skip to its end and send it omitted.
      uint64_t scan = hi;
      // Reading goes on at the segment's end if no line feed turns up before it.
      uint64_t after = s.end;
      while (scan < s.end) {
        auto more = transcript::read_range(s.path, scan, std::min(s.end, scan + kChunk));
        if (!more || more->empty()) break;
        size_t nl = more->find('\n');
        if (nl != std::string::npos) {
          after = scan + nl + 1;
          break;
        }
        scan += more->size();
      }
      out.push_back({s.index, lo, s.closed, std::nullopt});
      lo = after;
      continue;
    }
    // Only complete lines count as consumed. If a chunk's last line feed is its byte 1000000, the
    // next read starts 1000001 bytes further and sees the cut line from its beginning.
    lo += b;
  }
  next = lo;
  return out;
}

}  // namespace

fw::Json read_page(const fw::Json& list, const PageRequest& req, const PageLimits& lim) {
  std::vector<Segment> segs = segments_of(list);
  fw::Json page = {{"sessionId", nullptr}, {"records", fw::Json::array()}, {"activeNativePath", nullptr},
                   {"cursor", 0},          {"before", nullptr},            {"hasMore", false}};
  if (segs.empty()) return page;
  const auto& last = list.back();
  page["sessionId"] = last.value("sessionId", "");
  if (!segs.back().closed) page["activeNativePath"] = segs.back().path.string();

  // Brings a caller's position into the present segments. With two segments, a position in segment
  // 5 becomes the end of segment 1, and an offset outside a segment's range moves to the nearer
  // bound.
  auto clamp = [&](uint64_t pos) {
    uint64_t si = std::min<uint64_t>(position_segment(pos), segs.size() - 1);
    uint64_t off = position_segment(pos) >= segs.size() ? segs[si].end : position_offset(pos);
    return std::pair<uint64_t, uint64_t>{si, std::clamp(off, segs[si].start, segs[si].end)};
  };

  fw::Json records = fw::Json::array();
  if (req.cursor) {
    auto [si, off] = clamp(*req.cursor);
    uint64_t next = off;
    std::vector<Record> got;
    while (true) {
      auto part = forward(segs[si], off, lim.lines - got.size(), lim, next);
      got.insert(got.end(), part.begin(), part.end());
      // Moves on only when the segment is used up and the page has room. A page that fills exactly
      // at a segment's end leaves the cursor there, and the next call crosses over.
      if (next >= segs[si].end && si + 1 < segs.size() && got.size() < lim.lines) {
        ++si;
        off = next = segs[si].start;
        continue;
      }
      break;
    }
    for (const auto& r : got) records.push_back(to_json(r));
    page["cursor"] = encode_position(si, next);
    // A cursor at the end of a segment still has more while another segment follows.
    page["hasMore"] = next < segs[si].end || si + 1 < segs.size();
  } else {
    uint64_t si, off;
    if (req.before) std::tie(si, off) = clamp(*req.before);
    else si = segs.size() - 1, off = segs[si].end;
    std::vector<Record> got;  // newest first
    while (true) {
      auto part = backward(segs[si], off, lim.lines - got.size(), lim);
      got.insert(got.end(), part.begin(), part.end());
      // The oldest offset taken from this segment, or off when it gave nothing. An empty segment
      // has its end at its start, so the walk passes over it to the one before.
      uint64_t reached = got.empty() ? off : (got.back().segment == si ? got.back().offset : off);
      if (reached <= segs[si].start && si > 0 && got.size() < lim.lines) {
        --si;
        off = segs[si].end;
        continue;
      }
      off = reached;
      break;
    }
    for (auto it = got.rbegin(); it != got.rend(); ++it) records.push_back(to_json(*it));
    bool older = off > segs[si].start || si > 0;
    if (older) page["before"] = encode_position(si, off);
    page["hasMore"] = older;
    // This is the end of the whole conversation, not of this page: following new lines starts
    // here, however far back the page lies.
    page["cursor"] = encode_position(segs.size() - 1, segs.back().end);
  }
  page["records"] = std::move(records);
  return page;
}

}  // namespace daemon_conv
