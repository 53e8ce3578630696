/*
 * Keeps, for each transcript file, the list of question cards that are still open, and brings it
 * up to date by reading what was added since the last call. pending_questions finds the file's
 * state in the cache, compares it with a fresh stat and lets scan_lines walk the new lines;
 * examine then turns each promising line into a card added or removed. Offset, cards and file
 * stamps live together in QuestionScanState and change only under that file's lock. The cache lock
 * is released before the file lock is taken, so a long scan holds up no other file.
 */
#include "terminal/transcript_questions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/line_reader.h"
#include "framework/text.h"

namespace fs = std::filesystem;

namespace transcript {
namespace {

constexpr uint64_t kLineLimit = 8ull * 1024 * 1024;  // longer lines are never parsed
constexpr size_t kReadChunk = 1 << 20;
constexpr size_t kCacheLimit = 64;

// The pointer leads into `obj`, so it must not outlive it. A null result covers a non-object, a
// missing key and a value of another type alike, which lets callers test one thing. A non-null
// result also proves that `obj` is an object.
template <class J>
const std::string* str_member(const J& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
}

template <class J>
std::string str_or_empty(const J& obj, const char* key) {
  const std::string* s = str_member(obj, key);
  return s ? *s : std::string();
}

// An option that is not an object is kept with an empty label and description rather than dropped,
// so the positions of the others stay as they were.
template <class J>
QuestionOption read_option(const J& o, bool strip) {
  auto f = [&](const char* key, size_t n) {
    std::string s = str_or_empty(o, key);
    // Stripping comes before clipping: a reminder then uses up none of the length, and its closing
    // tag cannot be cut off, which would make strip_reminders drop all text after it.
    return clip(strip ? strip_reminders(s) : s, n);
  };
  return QuestionOption{f("label", 120), f("description", 500)};
}

}  // namespace

fw::OJson to_json(const QuestionOption& o) { return fw::OJson{{"label", o.label}, {"description", o.description}}; }

fw::OJson to_json(const Question& q) {
  fw::OJson o = fw::OJson::object();
  o["question"] = q.question;
  o["header"] = q.header;
  o["multiSelect"] = q.multi_select;
  // Set explicitly so that a question without options gives an empty array instead of lacking the
  // key.
  o["options"] = fw::OJson::array();
  for (const auto& opt : q.options) o["options"].push_back(to_json(opt));
  return o;
}

fw::OJson to_json(const QuestionPrompt& p) {
  fw::OJson o = fw::OJson::object();
  o["toolUseId"] = p.tool_use_id;
  o["questions"] = fw::OJson::array();
  for (const auto& q : p.questions) o["questions"].push_back(to_json(q));
  o["pending"] = p.pending;
  // Claude cards have no provider, and the key is then left out rather than written as null.
  if (p.provider) o["provider"] = *p.provider;
  return o;
}

// Counts UTF-8 characters by their lead bytes, so a cut never falls inside one. For "héllo" and n
// = 2, `i` goes 1, then 3, and the result is "hé…".
std::string clip(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = text[i];
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    ++count;
  }
  // Text of exactly n characters ends here unchanged. So does text whose last sequence is cut
  // short, where `i` may have stepped past the end and substr would have nothing left to mark as
  // removed.
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
}

std::string strip_reminders(std::string_view text) {
  static constexpr std::string_view kOpen = "<system-reminder>", kClose = "</system-reminder>";
  std::string out;
  for (;;) {
    size_t open = text.find(kOpen);
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) return out;
    text.remove_prefix(close + kClose.size());
  }
}

namespace {

// Does not look at the block's "type"; examine checks for "tool_use" before it asks. Questions
// without a non-empty options array are skipped, and a block left with none is no card.
template <class J>
std::optional<QuestionPrompt> question_prompt_of(const J& block) {
  const std::string* name = str_member(block, "name");
  const std::string* id = str_member(block, "id");
  if (!name || *name != "AskUserQuestion" || !id || id->empty() || id->size() > 200) return std::nullopt;
  auto input = block.find("input");
  if (input == block.end() || !input->is_object()) return std::nullopt;
  auto qs = input->find("questions");
  if (qs == input->end() || !qs->is_array()) return std::nullopt;
  QuestionPrompt card{*id, {}, true, std::nullopt};
  // The limit counts array positions, not accepted questions: if the first of five entries is
  // unusable, the card holds at most three and the fifth is still not read.
  for (size_t i = 0; i < qs->size() && i < 4; ++i) {
    const fw::Json& q = (*qs)[i];
    if (!q.is_object()) continue;
    auto opts = q.find("options");
    if (opts == q.end() || !opts->is_array() || opts->empty()) continue;
    Question out;
    out.question = clip(strip_reminders(str_or_empty(q, "question")), 2000);
    out.header = clip(strip_reminders(str_or_empty(q, "header")), 40);
    auto ms = q.find("multiSelect");
    // Anything but a JSON boolean, such as the string "true", counts as false.
    out.multi_select = ms != q.end() && ms->is_boolean() && ms->template get<bool>();
    for (size_t k = 0; k < opts->size() && k < 4; ++k) out.options.push_back(read_option((*opts)[k], true));
    card.questions.push_back(std::move(out));
  }
  if (card.questions.empty()) return std::nullopt;
  return card;
}

// Nothing means the record is of another type, while a "response_item" without a payload gives a
// JSON null. Later readers turn that null down because str_member finds no members in it.
template <class J>
std::optional<J> payload_of(const J& record) {
  const std::string* type = str_member(record, "type");
  if (!type || *type != "response_item") return std::nullopt;
  auto p = record.find("payload");
  return p == record.end() ? J(nullptr) : *p;
}

template <class J>
std::optional<J> arguments_of(const J& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto a = payload.find("arguments");
  if (a == payload.end()) return std::nullopt;
  if (a->is_string()) {
    // Parsing with exceptions off marks bad text as discarded. Valid text need not be an object:
    // "[1]" comes back as an array, so callers check the kind themselves.
    J parsed = J::parse(a->template get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  if (a->is_object()) return *a;
  return std::nullopt;
}

// Stricter than the Claude reader about the list, since more than four questions reject the card
// instead of being cut to four. It is looser about options: a question without them is kept, with
// an empty list. Texts are clipped but reminders are not stripped.
template <class J>
std::optional<QuestionPrompt> codex_question_of(const J& payload) {
  const std::string* type = str_member(payload, "type");
  const std::string* name = str_member(payload, "name");
  const std::string* call_id = str_member(payload, "call_id");
  if (!type || *type != "function_call" || !name || !call_id || call_id->empty() || call_id->size() > 200) return std::nullopt;
  // The tool name may carry a prefix ending in a dot. In "a.request_user_input" the last dot is at
  // 1 and the comparison starts at 2; without a dot it starts at 0.
  size_t dot = name->rfind('.');
  if (std::string_view(*name).substr(dot == std::string::npos ? 0 : dot + 1) != "request_user_input") return std::nullopt;
  auto args = arguments_of(payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto qs = args->find("questions");
  if (qs == args->end() || !qs->is_array() || qs->empty() || qs->size() > 4) return std::nullopt;
  // The provider set here is what later lets the end of a turn close these cards and leave
  // Claude's open.
  QuestionPrompt card{*call_id, {}, true, std::string("codex")};
  for (const auto& q : *qs) {
    const std::string* text = str_member(q, "question");
    if (!text) return std::nullopt;  // one unreadable question spoils the card
    Question out;
    out.question = clip(*text, 2000);
    out.header = clip(str_or_empty(q, "header"), 40);
    if (auto opts = q.find("options"); opts != q.end() && opts->is_array())
      for (size_t k = 0; k < opts->size() && k < 4; ++k) out.options.push_back(read_option((*opts)[k], false));
    card.questions.push_back(std::move(out));
  }
  return card;
}

}  // namespace

// These overloads instantiate the templates for both JSON types, so the template bodies can stay
// out of the header.
std::optional<QuestionPrompt> question_prompt(const fw::Json& block) { return question_prompt_of(block); }
std::optional<QuestionPrompt> question_prompt(const SortedJson& block) { return question_prompt_of(block); }

namespace codex {
std::optional<fw::Json> payload(const fw::Json& record) { return payload_of(record); }
std::optional<SortedJson> payload(const SortedJson& record) { return payload_of(record); }
std::optional<fw::Json> arguments(const fw::Json& payload) { return arguments_of(payload); }
std::optional<SortedJson> arguments(const SortedJson& payload) { return arguments_of(payload); }
std::optional<QuestionPrompt> question(const fw::Json& payload) { return codex_question_of(payload); }
std::optional<QuestionPrompt> question(const SortedJson& payload) { return codex_question_of(payload); }
}  // namespace codex

namespace {

bool has_card(const std::vector<QuestionPrompt>& cards, const std::string& id) {
  return std::any_of(cards.begin(), cards.end(), [&](const QuestionPrompt& c) { return c.tool_use_id == id; });
}

// An id with no open card changes nothing, so an answer seen twice does no harm.
void remove_cards(std::vector<QuestionPrompt>& cards, const std::string& id) {
  std::erase_if(cards, [&](const QuestionPrompt& c) { return c.tool_use_id == id; });
}

// What a line can mean, told from the texts it contains. Every one of them
// holds an underscore or the capital Q of AskUserQuestion, so two memchr
// passes over the line find them all, where a search per text would read a
// long transcript once for each.
struct Marks {
  bool codex = false;           // "response_item" or "event_msg"
  bool ask = false;             // "AskUserQuestion"
  bool tool_result = false;     // "tool_result"
  bool codex_question = false;  // "request_user_input"
  bool turn_end = false;        // "turn_aborted" or "task_complete"
};

// `word` stands in `line` with its byte `k` at `pos`.
bool word_at(std::string_view line, size_t pos, size_t k, std::string_view word) {
  // The first test keeps `pos - k` from wrapping below zero, the second keeps the word inside the
  // line. In {"type":"event_msg"} the underscore is at 14 and k is 5, so the comparison starts at
  // 9.
  return pos >= k && line.size() - (pos - k) >= word.size() && line.compare(pos - k, word.size(), word) == 0;
}

// The marks are plain substring hits and may come from quoted text; they only decide whether a
// parse is worthwhile. Each `k` must be the index of the word's first underscore, or of its Q, or
// the word is never found.
Marks marks_of(std::string_view line) {
  Marks m;
  const char* base = line.data();
  const char* end = base + line.size();
  for (const char* p = base; p < end && (p = static_cast<const char*>(std::memchr(p, '_', end - p))); ++p) {
    size_t i = static_cast<size_t>(p - base);
    m.codex = m.codex || word_at(line, i, 8, "response_item") || word_at(line, i, 5, "event_msg");
    m.tool_result = m.tool_result || word_at(line, i, 4, "tool_result");
    m.codex_question = m.codex_question || word_at(line, i, 7, "request_user_input");
    m.turn_end = m.turn_end || word_at(line, i, 4, "turn_aborted") || word_at(line, i, 4, "task_complete");
  }
  for (const char* p = base; p < end && (p = static_cast<const char*>(std::memchr(p, 'Q', end - p))); ++p)
    if (word_at(line, static_cast<size_t>(p - base), 7, "AskUserQuestion")) {
      m.ask = true;
      break;
    }
  return m;
}

// An answer names its question's id, so a line that does not hold any open
// card's id cannot answer one. Writers put plain ASCII ids into JSON as they
// are; an id they might escape is assumed to be present.
bool names_an_open_card(std::string_view line, const std::vector<QuestionPrompt>& cards) {
  // A slash is the less obvious exception: JSON allows "a/b" to be written as "a\/b", which a
  // literal search would miss. One id that is not plain therefore sends every line that gets this
  // far to the parser.
  for (const auto& c : cards) {
    bool plain = std::all_of(c.tool_use_id.begin(), c.tool_use_id.end(), [](char ch) {
      return ch > 0x20 && ch < 0x7f && ch != '"' && ch != '\\' && ch != '/';
    });
    if (!plain || line.find(c.tool_use_id) != std::string_view::npos) return true;
  }
  return false;
}

// Whether parsing the line can change the open cards. Most lines of a long
// transcript are tool results that answer nothing open; parsing them is most
// of what a first scan would cost.
bool may_change(std::string_view line, const std::vector<QuestionPrompt>& cards) {
  // A wrong yes costs one parse, but a wrong no loses a question or an answer for good, because
  // the offset moves past the line. The Codex marks are tested first because examine picks its
  // branch by the same two texts; both places must agree.
  Marks m = marks_of(line);
  if (m.codex) {
    if (m.codex_question) return true;
    // The end of a turn names no card id, so the id search below would not catch it.
    if (m.turn_end && std::any_of(cards.begin(), cards.end(), [](const QuestionPrompt& c) { return c.provider == "codex"; }))
      return true;
    return !cards.empty() && names_an_open_card(line, cards);
  }
  if (m.ask) return true;
  return m.tool_result && !cards.empty() && names_an_open_card(line, cards);
}

// Applies one line to the cards. A line that does not parse to an object, or has an unexpected
// shape, is ignored and the scan goes on.
void examine(std::vector<QuestionPrompt>& cards, std::string_view raw) {
  if (!may_change(raw, cards)) return;
  std::string text = text::lossy_utf8(raw);
  bool codex_line = text.find("response_item") != std::string::npos || text.find("event_msg") != std::string::npos;
  if (codex_line) {
    fw::Json rec = fw::Json::parse(text, nullptr, false);
    if (!rec.is_object()) return;
    const std::string* type = str_member(rec, "type");
    if (type && *type == "event_msg") {
      auto p = rec.find("payload");
      const std::string* ptype = p == rec.end() ? nullptr : str_member(*p, "type");
      // Ending the turn closes every open Codex card, answered or not.
      if (ptype && (*ptype == "turn_aborted" || *ptype == "task_complete"))
        std::erase_if(cards, [](const QuestionPrompt& c) { return c.provider == "codex"; });
      return;
    }
    auto payload = codex::payload(rec);
    if (!payload) return;
    if (auto card = codex::question(*payload)) {
      // A call recorded twice keeps its first card and its place in the order.
      if (!has_card(cards, card->tool_use_id)) cards.push_back(std::move(*card));
      return;
    }
    const std::string* ptype = str_member(*payload, "type");
    const std::string* call_id = str_member(*payload, "call_id");
    if (ptype && call_id && (*ptype == "function_call_output" || *ptype == "custom_tool_call_output")) remove_cards(cards, *call_id);
    return;
  }
  fw::Json rec = fw::Json::parse(text, nullptr, false);
  if (!rec.is_object()) return;
  // Sidechain records neither open nor close a card.
  if (auto sc = rec.find("isSidechain"); sc != rec.end() && *sc == true) return;
  const std::string* type = str_member(rec, "type");
  auto msg = rec.find("message");
  if (!type || msg == rec.end() || !msg->is_object()) return;
  auto content = msg->find("content");
  if (content == msg->end() || !content->is_array()) return;
  // One message can hold several blocks, handled in order. Role and block type must pair up:
  // questions come from the assistant, results from the user.
  for (const auto& el : *content) {
    const std::string* etype = str_member(el, "type");
    if (!etype) continue;
    if (*type == "assistant" && *etype == "tool_use") {
      if (auto card = question_prompt(el); card && !has_card(cards, card->tool_use_id)) cards.push_back(std::move(*card));
    } else if (*type == "user" && *etype == "tool_result") {
      if (const std::string* id = str_member(el, "tool_use_id")) remove_cards(cards, *id);
    }
  }
}

// Tells pending_questions whether the size and times it took may be stored; it does so only after
// Reached.
enum class ScanEnd {
  Reached,     // every complete line up to the limit was examined
  ReadError,
  Unfinished,  // an oversized line runs past the limit: its end is not known yet
};

// Repeats only when a signal interrupts the read. A short count is returned as it is, and
// scan_lines goes on from there.
ssize_t pread_full(int fd, char* out, size_t n, uint64_t at) {
  for (;;) {
    ssize_t r = ::pread(fd, out, n, static_cast<off_t>(at));
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Examines every complete line of the file from s.offset up to `limit` (the
// size when the call began: what is appended meanwhile waits for the next
// call), advancing s.offset past each. Lines are looked at in place in
// large reads rather than copied out one by one.
ScanEnd scan_lines(int fd, uint64_t limit, QuestionScanState& s) {
  std::string buf;          // file bytes from offset `base`
  uint64_t base = s.offset;
  uint64_t next = s.offset;  // where the next read starts
  size_t begin = 0;          // the first byte in buf not yet consumed
  bool skipping = false;     // inside a line longer than kLineLimit
  for (;;) {
    while (begin < buf.size()) {
      const void* nl = std::memchr(buf.data() + begin, '\n', buf.size() - begin);
      if (!nl) break;
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
      // The length includes the line feed, so the longest line examined has 8,388,607 bytes before
      // it.
      if (!skipping && end - begin <= kLineLimit) {
        std::string_view line = std::string_view(buf).substr(begin, end - begin - 1);
        examine(s.pending, line);
        if (s.observer) s.observer->line(line);
      } else if (s.observer) {
        s.observer->skipped_line();
      }
      // The feed just found also ends an oversized line, so the next line is treated normally.
      skipping = false;
      s.offset = base + end;
      begin = end;
    }
    // What is left has no line feed and is already too long. Dropping it bounds the buffer at
    // about 9 MiB: an 8 MiB partial line plus one read.
    if (!skipping && buf.size() - begin > kLineLimit) skipping = true;
    if (next >= limit) return skipping ? ScanEnd::Unfinished : ScanEnd::Reached;
    if (skipping) {
      // Only `base` moves on here. s.offset stays at the start of the oversized line until its
      // feed turns up, so a call that ends before then has not passed it.
      base += buf.size();  // the oversized line is never kept whole
      buf.clear();
    } else {
      buf.erase(0, begin);
      base += begin;
    }
    begin = 0;
    // Never asks for bytes past `limit`, so the lines examined match the size the caller goes on
    // to store.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, limit - next));
    size_t had = buf.size();
    buf.resize(had + want);
    ssize_t n = pread_full(fd, buf.data() + had, want, next);
    if (n < 0) return ScanEnd::ReadError;
    buf.resize(had + static_cast<size_t>(n));
#ifdef ZK_TEST_BUILD
    PENDING_QUESTIONS_BYTES_READ += static_cast<uint64_t>(n);
#endif
    next += static_cast<uint64_t>(n);
    if (n == 0) limit = next;  // the file shrank meanwhile: the next call starts over
  }
}

}  // namespace

std::optional<std::vector<QuestionPrompt>> pending_questions(const fs::path& path) {
  std::shared_ptr<QuestionScanFile> file;
  {
    auto guard = PENDING_QUESTIONS_CACHE.lock();
    if (!guard.ok()) return std::nullopt;
    auto& map = *guard.value();
    auto it = map.find(path);
    if (it == map.end()) {
      // With 64 files held, one more is still added; the next new path finds 65 and empties the
      // map. Scans under way keep their state through their own shared_ptr, but later callers for
      // those files start afresh.
      if (map.size() > kCacheLimit) map.clear();
      it = map.emplace(path, std::make_shared<QuestionScanFile>()).first;
    }
    file = it->second;
  }
  // Only callers for this same file wait here.
  auto guard = file->state.lock_ignore_poison();
  QuestionScanState& s = *guard;
  if (file->state.is_poisoned()) {
    // A scan that failed half-way may have moved the offset without its
    // cards: read the file again from the start.
    s = QuestionScanState{};
    file->state.clear_poison();
  }
#ifdef ZK_TEST_BUILD
  if (PENDING_QUESTIONS_SCAN_HOOK) PENDING_QUESTIONS_SCAN_HOOK(path);
#endif
  // Taken under the file's lock and before reading. Bytes appended after this lie beyond the
  // stored size, so the next call sees growth and fetches them.
  auto st = platform::stat_file(path);
  if (!st.ok()) return std::nullopt;

  bool same_size = st->size == s.length;
  // A different creation time means another file at this path, a smaller size a truncation, and an
  // equal size with a new modification time a rewrite in place. Growth alone is taken as an
  // append, and the scan resumes at the offset.
  if (st->created != s.created || st->size < s.length || (same_size && st->modified != s.modified)) {
    s = QuestionScanState{};
  } else if (same_size) {
    return s.pending;
  }

  fw::Fd fd = fw::Fd::open_read(path);
  if (!fd.ok()) return std::nullopt;
  // Also true when earlier scans passed no complete line. The observer replaced then has been told
  // of nothing, so the new one misses nothing.
  if (s.offset == 0) {
    s.observer = QUESTION_SCAN_OBSERVER ? QUESTION_SCAN_OBSERVER() : nullptr;
    s.device = st->device;
    s.inode = st->inode;
  }
  switch (scan_lines(fd.get(), st->size, s)) {
    // Cards and offset stay in step for the lines already passed, so a later call can build on
    // them.
    case ScanEnd::ReadError: return std::nullopt;
    // Length and times stay as they were, so the next call does not take the equal-size shortcut
    // and looks for the line's end again.
    case ScanEnd::Unfinished: return s.pending;
    case ScanEnd::Reached: break;
  }
  s.length = st->size;
  s.modified = st->modified;
  s.created = st->created;
  return s.pending;
}

// Neither reads the file nor creates an entry: `f` sees what the last scan left, which may be
// behind the file. Callers for the same file wait while `f` runs, and the reference it gets must
// not be kept after it returns.
bool with_question_scan(const fs::path& path, const std::function<void(const QuestionScanState&)>& f) {
  std::shared_ptr<QuestionScanFile> file;
  {
    auto guard = PENDING_QUESTIONS_CACHE.lock();
    if (!guard.ok()) return false;
    auto it = (*guard)->find(path);
    if (it == (*guard)->end()) return false;
    file = it->second;
  }
  auto guard = file->state.lock_ignore_poison();
  // The poison mark is left in place, since pending_questions relies on it to reset the state.
  if (file->state.is_poisoned()) return false;  // the next scan starts over
  f(*guard);
  return true;
}

}  // namespace transcript
