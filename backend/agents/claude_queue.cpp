#include "agents/claude_queue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <string.h>
#include <unistd.h>

#include "framework/fd.h"
#include "framework/lock.h"
#include "framework/log.h"
#include "platform/file_stamp.h"

namespace fs = std::filesystem;

namespace transcript {
namespace {

constexpr uint64_t kCarryLimit = 8 * 1024 * 1024;
constexpr size_t kUserLineLimit = 65535;
constexpr size_t kTailCheck = 256;  // bytes checked before a remembered end
constexpr std::string_view kLogTarget = "zeb_korvane::agents::claude_queue";

constexpr const char* kSessionChanged = "Claude 세션이 바뀌었습니다";
constexpr const char* kUnreadable = "예약 기록을 읽지 못했습니다";
constexpr const char* kNoBoundary = "예약 기록의 줄 경계를 확인하지 못했습니다";
constexpr const char* kLineTooLong = "예약 기록의 한 줄이 너무 큽니다";


// The lowercase q is rare in transcripts and both queue words hold it, so
// one memchr pass finds them where a search per word would test every
// double quote of the line.
struct QueueWords {
  bool queued_command = false;   // the word in double quotes
  bool queue_operation = false;
};

QueueWords queue_words(std::string_view line) {
  QueueWords w;
  const char* base = line.data();
  const char* end = base + line.size();
  for (const char* p = base; p < end && (p = static_cast<const char*>(std::memchr(p, 'q', end - p))); ++p) {
    std::string_view rest(p, static_cast<size_t>(end - p));
    if (rest.starts_with("queue-operation")) w.queue_operation = true;
    if (p > base && p[-1] == '"' && rest.starts_with("queued_command\"")) w.queued_command = true;
  }
  return w;
}

// Whether `word` stands in `line` with its first byte at `pos`.
bool word_at(std::string_view line, size_t pos, std::string_view word) {
  return pos <= line.size() && line.size() - pos >= word.size() && line.compare(pos, word.size(), word) == 0;
}

// The 13 bytes "type":"user" (no spaces). Found from the colons of the line:
// a colon is far rarer in JSON than the double quote a plain search would
// stop at, and memchr finds them at memory speed.
bool has_user_type(std::string_view line) {
  const char* base = line.data();
  const char* end = base + line.size();
  for (const char* p = base; p < end && (p = static_cast<const char*>(std::memchr(p, ':', end - p))); ++p) {
    size_t i = static_cast<size_t>(p - base);
    if (i >= 6 && word_at(line, i - 6, "\"type\":\"user\"")) return true;
  }
  return false;
}

// The word tool_result in double quotes, found from its underscore.
bool has_quoted_tool_result(std::string_view line) {
  const char* base = line.data();
  const char* end = base + line.size();
  for (const char* p = base; p < end && (p = static_cast<const char*>(std::memchr(p, '_', end - p))); ++p) {
    size_t i = static_cast<size_t>(p - base);
    if (i >= 5 && word_at(line, i - 5, "\"tool_result\"")) return true;
  }
  return false;
}

const fw::Json* at(const fw::Json& v, std::initializer_list<const char*> keys) {
  const fw::Json* cur = &v;
  for (const char* k : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

fw::Json removal(const std::string& text) {
  return fw::Json{{"type", "queue-operation"}, {"operation", "remove"}, {"content", text}};
}

enum class Seen { Nothing, Record, PopAll };

// A line that passed the raw tests of a user message ("type":"user", no
// quoted tool_result, not too long): the prompt it delivered, if any.
Seen examine_user(std::string_view line, std::vector<fw::Json>& newest_first) {
  fw::Json rec = fw::Json::parse(line, nullptr, false);
  const fw::Json* type = at(rec, {"type"});
  const fw::Json* content = at(rec, {"message", "content"});
  if (type && *type == "user" && content && content->is_string()) {
    newest_first.push_back(removal(content->get<std::string>()));
    return Seen::Record;
  }
  return Seen::Nothing;
}

// One line of the backward scan; raw byte tests first, so most lines are
// never parsed.
Seen examine(std::string_view line, const std::string& session_id, std::vector<fw::Json>& newest_first) {
  QueueWords words = queue_words(line);
  if (line.size() > 15 && words.queued_command) {
    fw::Json rec = fw::Json::parse(line, nullptr, false);
    const fw::Json* type = at(rec, {"attachment", "type"});
    const fw::Json* prompt = at(rec, {"attachment", "prompt"});
    if (type && *type == "queued_command" && prompt && prompt->is_string()) {
      newest_first.push_back(removal(prompt->get<std::string>()));
      return Seen::Record;
    }
    return Seen::Nothing;
  }
  if (line.size() >= 13 && (line.size() <= 15 || line.size() <= kUserLineLimit) && has_user_type(line) &&
      !has_quoted_tool_result(line))
    return examine_user(line, newest_first);
  if (!words.queue_operation) return Seen::Nothing;
  fw::Json rec = fw::Json::parse(line, nullptr, false);
  if (rec.is_discarded()) {
    // A line with its line feed is complete, so it can only be damaged;
    // failing on it would break the queue for the rest of the session.
    zlog::warn(kLogTarget, "skipping a queue record that does not parse ({} bytes)", line.size());
    return Seen::Nothing;
  }
  const fw::Json* type = at(rec, {"type"});
  if (!type || *type != "queue-operation") return Seen::Nothing;
  const fw::Json* sid = at(rec, {"sessionId"});
  if (sid && sid->is_string() && sid->get_ref<const std::string&>() != session_id) return Seen::Nothing;
  const fw::Json* op = at(rec, {"operation"});
  if (op && *op == "popAll") return Seen::PopAll;
  newest_first.push_back(std::move(rec));
  return Seen::Record;
}

std::optional<std::string> str_of(const fw::Json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string_view between(std::string_view s, std::string_view open, char close) {
  size_t a = s.find(open);
  if (a == std::string_view::npos) return {};
  a += open.size();
  size_t b = s.find(close, a);
  if (b == std::string_view::npos) return {};
  return s.substr(a, b - a);
}

QueuedMessage shown(const std::string& text, const std::string& at_ts) {
  std::string stripped = strip_reminders(text);
  std::string_view t = trim_start(stripped);
  static constexpr std::string_view kRelayOpen = "<cross-session-message ";
  static constexpr std::string_view kRelayClose = "</cross-session-message>";
  if (t.size() > 22 && t.starts_with(kRelayOpen)) {
    size_t gt = t.find('>');
    if (gt != std::string_view::npos) {
      std::string_view tag = t.substr(0, gt);
      std::optional<std::string> sender;
      // An attribute without its closing quote counts as absent.
      size_t dq = tag.find("from-name=\"");
      if (dq != std::string_view::npos && tag.find('"', dq + 11) != std::string_view::npos)
        sender = clip(between(tag, "from-name=\"", '"'), 80);
      else if (size_t sq = tag.find("from-name='"); sq != std::string_view::npos && tag.find('\'', sq + 11) != std::string_view::npos)
        sender = clip(between(tag, "from-name='", '\''), 80);
      std::string_view body = t.substr(gt + 1);
      body = body.substr(0, body.find(kRelayClose));
      body = trim(body);
      return QueuedMessage{clip(body, sender ? 80 : 200), at_ts, std::move(sender)};
    }
  }
  return QueuedMessage{clip(t, 200), at_ts, std::nullopt};
}

}  // namespace

fw::OJson to_json(const QueuedMessage& m) {
  fw::OJson o = fw::OJson::object();
  o["content"] = m.content;
  o["at"] = m.at;
  if (m.sender) o["sender"] = *m.sender;
  return o;
}

namespace {

using Pending = std::vector<std::pair<std::string, std::string>>;  // text, timestamp

void apply_record(Pending& queue, const fw::Json& rec) {
  if (!rec.is_object()) return;
  auto op = str_of(rec, "operation");
  if (!op) return;
  auto content = str_of(rec, "content");
  if (*op == "enqueue" && content) {
    queue.emplace_back(*content, str_of(rec, "timestamp").value_or(""));
  } else if (*op == "dequeue") {
    if (!queue.empty()) queue.erase(queue.begin());
  } else if (*op == "remove" && content) {
    auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& p) { return p.first == *content; });
    if (it != queue.end()) queue.erase(it);
  } else if (*op == "popAll") {
    queue.clear();
  }
}

std::vector<QueuedMessage> shown_queue(const Pending& queue) {
  std::vector<QueuedMessage> out;
  for (const auto& [text, ts] : queue)
    if (!is_wrapper(text)) out.push_back(shown(text, ts));
  return out;
}

// The queue of every session of a transcript, kept up line by line in file
// order while the question scan reads the file, so that the first queue call
// after a page of a long transcript does not read it all again. A record
// without a session applies to every session; a session's own records start
// from the queue as it stood when its first record came.
class QueueIndex : public LineObserver {
 public:
  void line(std::string_view bytes) override {
    remember_tail(bytes);
    QueueWords words = queue_words(bytes);
    if (!words.queue_operation && all_empty()) return;  // nothing to remove
    if (bytes.size() > 15 && words.queued_command) {
      fw::Json rec = fw::Json::parse(bytes, nullptr, false);
      const fw::Json* type = at(rec, {"attachment", "type"});
      const fw::Json* prompt = at(rec, {"attachment", "prompt"});
      if (type && *type == "queued_command" && prompt && prompt->is_string()) apply_all(removal(prompt->get<std::string>()));
      return;
    }
    if (bytes.size() >= 13 && (bytes.size() <= 15 || bytes.size() <= kUserLineLimit) && has_user_type(bytes) &&
        !has_quoted_tool_result(bytes)) {
      fw::Json rec = fw::Json::parse(bytes, nullptr, false);
      const fw::Json* type = at(rec, {"type"});
      const fw::Json* content = at(rec, {"message", "content"});
      if (type && *type == "user" && content && content->is_string()) apply_all(removal(content->get<std::string>()));
      return;
    }
    if (!words.queue_operation) return;
    fw::Json rec = fw::Json::parse(bytes, nullptr, false);
    const fw::Json* type = at(rec, {"type"});
    if (!type || *type != "queue-operation") return;  // damaged lines included, as the backward scan skips them
    const fw::Json* sid = at(rec, {"sessionId"});
    if (!sid || !sid->is_string()) return apply_all(rec);
    const std::string& id = sid->get_ref<const std::string&>();
    auto it = sessions_.find(id);
    if (it == sessions_.end()) it = sessions_.emplace(id, anonymous_).first;
    apply_record(it->second, rec);
  }

  // Only the bytes after a passed-over line are known.
  void skipped_line() override { tail_.clear(); }

  // The queue of `session_id` after the lines seen so far.
  const Pending& queue_of(const std::string& session_id) const {
    auto it = sessions_.find(session_id);
    return it == sessions_.end() ? anonymous_ : it->second;
  }
  // Up to kTailCheck bytes just before where the lines seen so far end.
  const std::string& tail() const { return tail_; }

 private:
  bool all_empty() const {
    return anonymous_.empty() && std::all_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s.second.empty(); });
  }
  void apply_all(const fw::Json& rec) {
    apply_record(anonymous_, rec);
    for (auto& [id, queue] : sessions_) apply_record(queue, rec);
  }
  void remember_tail(std::string_view bytes) {
    if (bytes.size() + 1 >= kTailCheck) {
      tail_.assign(bytes.substr(bytes.size() + 1 - kTailCheck));
    } else {
      tail_.append(bytes);
      if (tail_.size() + 1 > kTailCheck) tail_.erase(0, tail_.size() + 1 - kTailCheck);
    }
    tail_ += '\n';
  }

  Pending anonymous_;
  std::map<std::string, Pending> sessions_;
  std::string tail_;
};

}  // namespace

void index_queues_in_question_scans() {
  QUESTION_SCAN_OBSERVER = [] { return std::make_shared<QueueIndex>(); };
}

std::vector<QueuedMessage> replay_queue(const std::vector<fw::Json>& records) {
  Pending queue;
  for (const auto& rec : records) apply_record(queue, rec);
  return shown_queue(queue);
}

namespace {

// A read buffer that is never zero-filled: every byte of it is read over
// before it is looked at.
class RawBuffer {
 public:
  char* ensure(size_t size) {
    if (size > capacity_) {
      data_.reset(new char[size]);
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

// Reads up to `n` bytes at `offset`; how many were read (fewer at the end of
// the file), nothing when a read fails.
std::optional<size_t> read_at(int fd, char* into, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, into + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
#ifdef ZK_TEST_BUILD
  CLAUDE_QUEUE_BYTES_READ += got;
#endif
  return got;
}

// Where the word queue next stands in [from, to): the lowercase q is rare in
// transcripts, so memchr skips most bytes at memory speed.
const char* find_queue(const char* from, const char* to) {
  for (const char* p = from; to - p >= 5 && (p = static_cast<const char*>(std::memchr(p, 'q', static_cast<size_t>(to - p) - 4))); ++p)
    if (std::memcmp(p + 1, "ueue", 4) == 0) return p;
  return nullptr;
}

bool holds_queue(std::string_view line) { return find_queue(line.data(), line.data() + line.size()) != nullptr; }

// Where the 13 bytes "type":"user" next stand in [from, to). Sixteen
// positions at a time are tested for three of its bytes at their distances
// (y, the colon, u), which other text rarely matches; only a position that
// passes is compared in full. Vector types of the compiler, so the loop is
// SIMD on every processor without code per instruction set.
const char* find_user_type(const char* from, const char* to) {
  static constexpr std::string_view kUser = "\"type\":\"user\"";
  using Bytes = unsigned char __attribute__((vector_size(16)));
  auto load = [](const char* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto splat = [](unsigned char c) {
    Bytes v;
    std::memset(&v, c, sizeof v);
    return v;
  };
  const Bytes y = splat('y'), colon = splat(':'), u = splat('u');
  const char* p = from;
  // Sixteen starts, each with its 13 bytes in [p, to).
  for (; to - p >= 16 + 12; p += 16) {
    auto hits = (load(p + 2) == y) & (load(p + 6) == colon) & (load(p + 8) == u);
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (int i = 0; i < 16; ++i)
      if (std::memcmp(p + i, kUser.data(), kUser.size()) == 0) return p + i;
  }
  for (; to - p >= static_cast<std::ptrdiff_t>(kUser.size()); ++p)
    if (std::memcmp(p, kUser.data(), kUser.size()) == 0) return p;
  return nullptr;
}

// The bounds of the line around `at` in `view`: its start (after the line
// feed before it, or `floor`) and its line feed (nothing when the line is not
// complete in the view).
std::pair<size_t, std::optional<size_t>> line_around(std::string_view view, size_t floor, size_t at) {
  const void* before = at > floor ? ::memrchr(view.data() + floor, '\n', at - floor) : nullptr;
  size_t start = before ? static_cast<size_t>(static_cast<const char*>(before) - view.data()) + 1 : floor;
  const void* nl = std::memchr(view.data() + at, '\n', view.size() - at);
  if (!nl) return {start, std::nullopt};
  return {start, static_cast<size_t>(static_cast<const char*>(nl) - view.data())};
}

struct Found {
  uint64_t offset;  // of its line
  fw::Json record;
};

// The lines a user message could deliver a queued prompt with ("type":"user",
// no quoted tool_result, not too long, no mention of queue: those lines are
// records), copied out of the blocks: which of them count is known only once
// the read has found where the queue was last empty.
struct UserLines {
  struct Line {
    uint64_t offset;  // in the file
    size_t at, size;  // in `bytes`
  };
  std::string bytes;
  std::vector<Line> lines;

  std::string_view text(const Line& l) const { return std::string_view(bytes).substr(l.at, l.size); }
};

// Keeps the user message lines of view[pos, end), where `pos` starts a line
// and the view ends with a line feed; `base` is the view's offset.
void keep_user_lines(std::string_view view, size_t pos, uint64_t base, UserLines& users) {
  while (const char* hit = find_user_type(view.data() + pos, view.data() + view.size())) {
    auto [from, nl] = line_around(view, pos, static_cast<size_t>(hit - view.data()));
    if (!nl) break;
    std::string_view line = view.substr(from, *nl - from);
    if (line.size() <= kUserLineLimit && !has_quoted_tool_result(line) && !holds_queue(line)) {
      users.lines.push_back({base + from, users.bytes.size(), line.size()});
      users.bytes.append(line);
    }
    pos = *nl + 1;
  }
}

// The lines that mention queue, read backwards from `end` in blocks, newest
// first, up to the newest popAll, and in the same read the user message
// lines. The carry (the part of a line that began before a block) and the
// refusal of one longer than the limit are those of a reading of every line.
fw::Result<std::vector<Found>> read_backwards(int fd, uint64_t end, const std::string& session_id, uint64_t block, UserLines& users) {
  std::vector<Found> newest_first;
  std::vector<fw::Json> seen;
  std::vector<Line> hits;
  RawBuffer buffer;
  std::string carry;
  for (uint64_t e = end;;) {
    uint64_t start = e > block ? e - block : 0;
    size_t want = static_cast<size_t>(e - start);
    char* buf = buffer.ensure(want + carry.size());
    auto got = read_at(fd, buf, want, start);
    if (!got) return fw::err(kUnreadable);
    std::memcpy(buf + *got, carry.data(), carry.size());
    std::string_view view(buf, *got + carry.size());

    // The first line of a block that does not start the file began before it.
    size_t pos = 0;
    if (start > 0) {
      const void* nl = std::memchr(view.data(), '\n', view.size());
      pos = nl ? static_cast<size_t>(static_cast<const char*>(nl) - view.data()) + 1 : view.size();
    }
    const size_t floor = pos;
    hits.clear();
    while (const char* q = find_queue(view.data() + pos, view.data() + view.size())) {
      auto [from, nl] = line_around(view, floor, static_cast<size_t>(q - view.data()));
      if (!nl) break;  // the bytes after the last line feed
      hits.push_back(Line{start + from, view.substr(from, *nl - from)});
      pos = *nl + 1;
    }
    keep_user_lines(view, floor, start, users);
    bool popped = false;
    for (size_t i = hits.size(); i-- > 0 && !popped;) {
      seen.clear();
      popped = examine(hits[i].bytes, session_id, seen) == Seen::PopAll;
      for (auto& r : seen) newest_first.push_back(Found{hits[i].offset, std::move(r)});
    }
    if (popped || start == 0) break;
    carry.assign(view.data(), floor);
    if (carry.size() > kCarryLimit) return fw::err(kLineTooLong);
    e = start;
  }
  return newest_first;
}

// The bytes that a JSON string spells only as an escape other than \u.
bool escaped_short(unsigned char c) { return c == '"' || c == '\\' || c == '/' || c < 0x20; }

// The longest stretch of `text` without such bytes.
std::string_view plain_stretch(std::string_view text) {
  size_t best = 0, best_size = 0;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() && !escaped_short(static_cast<unsigned char>(text[j]))) ++j;
    if (j - i > best_size) best = i, best_size = j - i;
    i = j + 1;
  }
  return text.substr(best, best_size);
}

// Past this many waiting prompts, parsing a user message costs less than
// looking for each of them in its line.
constexpr size_t kLookedForPrompts = 4;

// Whether a user message line may remove a prompt of `queue`: only one whose
// text equals its content can, so a line that cannot hold any of their texts
// needs no parsing. Without a \u escape a JSON string spells every stretch
// of its text free of the bytes above byte for byte, and never in fewer
// bytes than the text has.
bool may_deliver(std::string_view line, const Pending& queue) {
  if (queue.empty()) return false;
  if (queue.size() > kLookedForPrompts || ::memmem(line.data(), line.size(), "\\u", 2)) return true;
  for (const auto& [text, ts] : queue) {
    if (text.size() > line.size()) continue;
    std::string_view stretch = plain_stretch(text);
    if (stretch.empty() || ::memmem(line.data(), line.size(), stretch.data(), stretch.size())) return true;
  }
  return false;
}

}  // namespace

// The first read of a transcript reads every byte once, backwards: it parses
// the rare lines that hold the word queue and keeps aside the user messages.
// A user message removes a waiting prompt too, but extra removals only ever
// leave a queue that is a subsequence of the one without them: wherever the
// records found leave the queue empty, the true queue is empty too, and
// nothing before that point counts. So only the user messages after the last
// such point are replayed, when prompts still wait at the end, and of those
// only the ones that may carry a waiting prompt's text are parsed (any
// other removal changes nothing).
fw::Result<std::vector<fw::Json>> queue_records(const fs::path& path, uint64_t end, const std::string& session_id,
                                                uint64_t block) {
  block = std::max<uint64_t>(block, 1);
  fw::Fd fd = fw::Fd::open_read(path);
  if (!fd.ok()) return fw::err(kUnreadable);
  UserLines users;
  auto found = read_backwards(fd.get(), end, session_id, block, users);
  if (!found) return fw::err(found.error());
  std::vector<Found> records = std::move(*found);
  std::reverse(records.begin(), records.end());

  Pending queue;
  uint64_t waiting_since = 0;
  for (const Found& f : records) {
    bool was_empty = queue.empty();
    apply_record(queue, f.record);
    if (was_empty && !queue.empty()) waiting_since = f.offset;
  }
  std::vector<fw::Json> out;
  out.reserve(records.size());
  if (queue.empty()) {
    for (Found& f : records) out.push_back(std::move(f.record));
    return out;
  }

  // Blocks were read from the end, the lines of each from its start.
  std::sort(users.lines.begin(), users.lines.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  auto u = std::lower_bound(users.lines.begin(), users.lines.end(), waiting_since,
                            [](const UserLines::Line& l, uint64_t at) { return l.offset < at; });
  queue.clear();  // replayed again, with the removals, in file order
  std::vector<fw::Json> seen;
  auto users_before = [&](uint64_t offset) {
    for (; u != users.lines.end() && u->offset < offset; ++u) {
      std::string_view line = users.text(*u);
      if (!may_deliver(line, queue)) continue;
      seen.clear();
      examine_user(line, seen);
      for (auto& r : seen) {
        apply_record(queue, r);
        out.push_back(std::move(r));
      }
    }
  };
  for (Found& f : records) {
    users_before(f.offset);
    apply_record(queue, f.record);
    out.push_back(std::move(f.record));
  }
  users_before(end);
  return out;
}

namespace {

constexpr uint64_t kForwardWindow = 4 * 1024 * 1024;
constexpr size_t kMemoFiles = 64;

// What a call learnt about one transcript: the queue as it stood at `end`
// (a line boundary), so that the next call replays only what was appended.
struct QueueMemo {
  uint64_t device = 0, inode = 0;
  std::optional<platform::FileTime> created;
  std::string session_id;
  uint64_t end = 0;
  // The bytes just before `end`: a file rewritten in place under the same
  // identity no longer holds them there.
  std::string tail;
  Pending queue;
};

// Locked only to look a file up and to store what a call learnt, never while
// a file is read.
fw::Mutex<std::map<fs::path, QueueMemo>> g_memos;

std::optional<QueueMemo> memo_for(const fs::path& path) {
  auto memos = g_memos.lock();
  if (!memos.ok()) return std::nullopt;
  auto it = (*memos)->find(path);
  if (it == (*memos)->end()) return std::nullopt;
  return it->second;
}

void remember(const fs::path& path, QueueMemo memo) {
  auto memos = g_memos.lock();
  if (!memos.ok()) return;
  auto& map = **memos;
  auto it = map.find(path);
  if (it == map.end()) {
    if (map.size() >= kMemoFiles) map.clear();
    map.emplace(path, std::move(memo));
    return;
  }
  // Two calls may overlap: the one that read further is kept.
  bool same_file = it->second.device == memo.device && it->second.inode == memo.inode;
  if (!same_file || it->second.end <= memo.end) it->second = std::move(memo);
}

// The lines from the remembered end up to `to`, in file order, replayed over
// `queue`. False when the bytes before the remembered end are no longer the
// remembered ones (the file was rewritten); an error when a read fails or a
// line is longer than the carry limit.
fw::Result<bool> replay_appended(const fs::path& path, const QueueMemo& memo, uint64_t to, Pending& queue) {
  uint64_t from = memo.end;
  std::string carry;
  bool first = true;
  for (uint64_t at = from - memo.tail.size(); at < to;) {
    uint64_t stop = std::min(to, at + kForwardWindow);
    auto bytes = read_range(path, at, stop);
    if (!bytes || bytes->size() != stop - at) return fw::err(kUnreadable);
#ifdef ZK_TEST_BUILD
    CLAUDE_QUEUE_BYTES_READ += bytes->size();
#endif
    std::string_view view(*bytes);
    if (first) {
      if (!view.starts_with(memo.tail)) return false;
      view.remove_prefix(memo.tail.size());
      first = false;
    }
    carry.append(view);
    size_t consumed = 0;
    for (const Line& line : complete_lines(carry, 0, false)) {
      std::vector<fw::Json> records;
      if (examine(line.bytes, memo.session_id, records) == Seen::PopAll) queue.clear();
      for (const auto& r : records) apply_record(queue, r);
      consumed = static_cast<size_t>(line.offset) + line.bytes.size() + 1;
    }
    carry.erase(0, consumed);
    if (carry.size() > kCarryLimit) return fw::err(kLineTooLong);
    at = stop;
  }
  return true;
}

std::string tail_before(const fs::path& path, uint64_t end) {
  uint64_t start = end > kTailCheck ? end - kTailCheck : 0;
  return read_range(path, start, end).value_or(std::string());
}

}  // namespace

fw::Result<std::vector<QueuedMessage>> claude_queue(const fw::Result<Target>& target, const std::optional<std::string>& session_id) {
  if (!target.ok()) return fw::err(target.error());
  if (session_id && *session_id != target->session_id) return fw::err(kSessionChanged);
  auto st = platform::stat_file(target->path);
  if (!st.ok()) return fw::err(kUnreadable);
  auto end = complete_end(target->path, st->size);
  if (!end) return fw::err(kNoBoundary);
  if (*end == 0) return std::vector<QueuedMessage>{};

  // A queue known at an earlier point of this very file, when the file has
  // only grown since: replay what was appended over it.
  auto usable = [&](const QueueMemo& m) {
    return m.device == st->device && m.inode == st->inode && m.created == st->created && m.session_id == target->session_id &&
           m.end <= *end && m.tail.size() <= m.end;
  };
  auto replay_from = [&](const QueueMemo& known) -> std::optional<fw::Result<std::vector<QueuedMessage>>> {
    Pending queue = known.queue;
    auto replayed = replay_appended(target->path, known, *end, queue);
    if (!replayed.ok()) return fw::Result<std::vector<QueuedMessage>>(fw::err(replayed.error()));
    if (!replayed.value()) return std::nullopt;  // rewritten: read it afresh
    QueueMemo next = known;
    next.end = *end;
    next.tail = known.end == *end ? known.tail : tail_before(target->path, *end);
    next.queue = std::move(queue);
    auto out = shown_queue(next.queue);
    remember(target->path, std::move(next));
    return fw::Result<std::vector<QueuedMessage>>(std::move(out));
  };

  // What the previous call found.
  if (auto memo = memo_for(target->path); memo && usable(*memo))
    if (auto out = replay_from(*memo)) return std::move(*out);

  // What the question scan of the file's pages kept while it read the file.
  std::optional<QueueMemo> indexed;
  with_question_scan(target->path, [&](const QuestionScanState& s) {
    auto* index = dynamic_cast<const QueueIndex*>(s.observer.get());
    if (!index || s.offset == 0) return;
    // Its creation time is recorded once it reached the end.
    if (s.length > 0 && s.created != st->created) return;
    QueueMemo m;
    m.device = s.device;
    m.inode = s.inode;
    m.created = st->created;
    m.session_id = target->session_id;
    m.end = s.offset;
    m.tail = index->tail();
    m.queue = index->queue_of(target->session_id);
    indexed = std::move(m);
  });
  if (indexed && usable(*indexed))
    if (auto out = replay_from(*indexed)) return std::move(*out);

  auto records = queue_records(target->path, *end, target->session_id);
  if (!records) return fw::err(records.error());
  QueueMemo memo;
  memo.device = st->device;
  memo.inode = st->inode;
  memo.created = st->created;
  memo.session_id = target->session_id;
  memo.end = *end;
  memo.tail = tail_before(target->path, *end);
  for (const auto& r : *records) apply_record(memo.queue, r);
  auto out = shown_queue(memo.queue);
  remember(target->path, std::move(memo));
  return out;
}

}  // namespace transcript
