/*
 * Turns agent transcript lines into a DotStats record, sums such records, and converts them to and
 * from JSON. A line passed to count_line goes through a cheap text search, then a JSON parse, and
 * its kind decides which counters move; very long user lines are only searched for error flags.
 * LongLineScan applies that same search to a line arriving in pieces: feed them in order, then
 * call finish once. The caller keeps last_msg_id between lines of one transcript, because token
 * usage is counted by comparing message ids of neighbouring lines. Counter additions saturate
 * instead of wrapping.
 */
#include "dots/dot_stats.h"

#include <algorithm>

#include "agents/transcript_text.h"
#include "terminal/term_meta_bg.h"
#include "terminal/transcript_questions.h"

namespace dot_profile {

namespace {

using nlohmann::json;

// In bytes, and exclusive: a user line of exactly 65,536 bytes is still parsed in full.
constexpr size_t kLongLine = 65'536;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Error flags of a user line too long to parse: each "is_error" whose value,
// white space skipped, reads true.
uint64_t count_error_flags(std::string_view line) {
  constexpr std::string_view key = "\"is_error\"";
  uint64_t n = 0;
  size_t from = 0;
  while (true) {
    size_t at = line.find(key, from);
    if (at == std::string_view::npos) return n;
    // The search resumes right after the key, so a key whose value fails the test does not hide a
    // later one.
    from = at + key.size();
    size_t i = from;
    while (i < line.size() && is_ws(line[i])) ++i;
    if (i >= line.size() || line[i] != ':') continue;
    ++i;
    while (i < line.size() && is_ws(line[i])) ++i;
    // Here i is at most line.size(), where substr gives an empty view, so a line cut off after the
    // colon counts nothing.
    if (line.substr(i, 4) == "true") ++n;
  }
}

// Walks nested objects by key and gives nullptr as soon as a step is missing or is not an object.
// The result points into v, so it is valid only while v lives unchanged.
const json* at(const json& v, std::initializer_list<const char*> path) {
  const json* cur = &v;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// A text made up only of reminders and white space is no prompt, as nothing is left once they are
// stripped and trimmed.
bool is_prompt_text(const std::string& t) {
  if (transcript::is_wrapper(t)) return false;
  return !transcript::trim(transcript::strip_reminders(t)).empty();
}

// Widens the record's time span to take in this line. Minimum and maximum are used, so lines need
// not come in time order; a missing or unreadable timestamp leaves the span as it was.
void stamp(DotStats& s, const json& root) {
  const json* ts = at(root, {"timestamp"});
  if (!ts || !ts->is_string()) return;
  auto t = term_meta::parse_iso_ms(ts->get_ref<const std::string&>());
  if (!t) return;
  s.first_at = s.first_at ? std::min(*s.first_at, *t) : *t;
  s.last_at = s.last_at ? std::max(*s.last_at, *t) : *t;
}

// The library stores parsed non-negative integers as unsigned; the second test admits non-negative
// values held as signed. Negative numbers, floats such as 3.0 and non-numbers give nothing.
std::optional<uint64_t> counter(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

// Seeding the categories makes an unused one appear as 0 in the written form instead of being
// absent.
DotStats DotStats::make_default() {
  DotStats s;
  for (const char* c : kCategories) s.tools[c] = 0;
  return s;
}

// The first match wins, so the order of the tests matters: "mcp__aside__worker__x" is web because
// its prefix is tested before the "worker__" search, while "mcp__supabase__worker__x" is delegate
// because that search precedes the data prefixes.
const char* tool_category(std::string_view n) {
  if (n == "Bash" || n == "KillShell" || n == "BashOutput") return "shell";
  if (n == "Read" || n == "Grep" || n == "Glob" || n == "LS") return "read";
  if (n == "Edit" || n == "Write" || n == "MultiEdit" || n == "NotebookEdit") return "edit";
  if (n == "WebFetch" || n == "WebSearch") return "web";
  if (n == "Task" || n == "Agent" || n == "Workflow" || n == "SendMessage") return "delegate";
  if (starts_with(n, "mcp__claude-in-chrome__") || starts_with(n, "mcp__aside__") || starts_with(n, "mcp__tavily__"))
    return "web";
  if (starts_with(n, "mcp__zeb-korvane__delegate_") || n == "mcp__zeb-korvane__codex_result") return "delegate";
  if (starts_with(n, "mcp__") && contains(n, "worker__")) return "delegate";
  if (starts_with(n, "mcp__supabase__") || starts_with(n, "mcp__zeb-mcp__")) return "data";
  return "other";
}

uint64_t token_field(const json& usage, std::string_view key) {
  if (!usage.is_object()) return 0;
  auto it = usage.find(key);
  if (it == usage.end()) return 0;
  return counter(*it).value_or(0);
}

// Advances the open value test from w[i] until it is decided or w runs out. Running out leaves
// check_ and true_matched_ as they are, so the next piece goes on from there: after `"is_error":
// tr` two letters are matched, and a next piece starting with `ue` completes the flag.
void LongLineScan::run_check(std::string_view w, size_t i) {
  while (check_ != Check::None && i < w.size()) {
    switch (check_) {
      case Check::None:
        break;
      case Check::BeforeColon:
        while (i < w.size() && is_ws(w[i])) ++i;
        if (i == w.size()) return;
        // Any other byte ends the test: "is_error" followed by a comma is a plain string, not a
        // key.
        check_ = w[i++] == ':' ? Check::AfterColon : Check::None;
        break;
      case Check::AfterColon:
        while (i < w.size() && is_ws(w[i])) ++i;
        if (i == w.size()) return;
        check_ = Check::True;
        true_matched_ = 0;
        break;
      case Check::True:
        while (i < w.size() && true_matched_ < 4) {
          if (w[i] != "true"[true_matched_]) {
            check_ = Check::None;
            return;
          }
          ++i;
          ++true_matched_;
        }
        // Fewer than four matches here means the piece ended inside the word, so the test stays
        // open.
        if (true_matched_ == 4) {
          ++errors_;
          check_ = Check::None;
        }
        break;
    }
  }
}

void LongLineScan::feed(std::string_view piece) {
  // The longest marker is 19 bytes: keeping 18 of the previous piece finds
  // every marker that crosses the boundary.
  constexpr size_t kKeep = 18;
  constexpr std::string_view key = "\"is_error\"";
  std::string w = tail_;
  w.append(piece);
  // Index of the first byte not seen before. An open test resumes here, since it has already
  // consumed the bytes of the tail.
  const size_t fresh = tail_.size();
  // Once found, a marker stays found for the rest of the line.
  if (!user_) user_ = contains(w, "\"type\":\"user\"") || contains(w, "\"type\": \"user\"");
  if (!sidechain_) sidechain_ = contains(w, "\"isSidechain\":true") || contains(w, "\"isSidechain\": true");
  // An open test resolves before the next key can start (a key begins with a
  // quote, which no state of the test accepts).
  run_check(w, fresh);
  size_t from = 0;
  while (true) {
    size_t at = w.find(key, from);
    if (at == std::string::npos) break;
    from = at + key.size();
    if (from <= fresh) continue;  // seen whole in the previous piece
    check_ = Check::BeforeColon;
    run_check(w, from);
  }
  // Cut from w and not from the piece alone, so a marker is found even when it is spread over many
  // tiny pieces.
  tail_ = w.substr(w.size() > kKeep ? w.size() - kKeep : 0);
}

// The verdict waits until now because the user and sidechain markers may stand after the error
// flags in the line. Nothing is reset, so a second call would add the errors again, and a new line
// needs a new scan.
void LongLineScan::finish(DotStats& s) const {
  if (user_ && !sidechain_) s.errors = sat_add(s.errors, errors_);
}

void count_line(DotStats& s, std::optional<std::string>& last_msg_id, std::string_view line) {
  // Only user lines take this shortcut; a long assistant line is still parsed. It adds errors
  // alone: prompts and the first and last times stay unchanged.
  if (line.size() > kLongLine && (contains(line, "\"type\":\"user\"") || contains(line, "\"type\": \"user\""))) {
    if (contains(line, "\"isSidechain\":true") || contains(line, "\"isSidechain\": true")) return;
    s.errors = sat_add(s.errors, count_error_flags(line));
    return;
  }
  // Spares the parse for lines that hold none of these strings. A hit proves nothing yet, as the
  // string may sit anywhere in the line; the parsed fields decide below.
  if (!contains(line, "\"tool_use\"") && !contains(line, "\"end_turn\"") && !contains(line, "\"is_error\"") &&
      !contains(line, "\"user\"") && !contains(line, "\"usage\""))
    return;
  // With exceptions turned off, malformed text yields a discarded value, which the next line
  // drops.
  json root = json::parse(line, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return;
  if (const json* side = at(root, {"isSidechain"}); side && side->is_boolean() && side->get<bool>()) return;
  const json* type = at(root, {"type"});
  if (!type || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  const json* content = at(root, {"message", "content"});
  // Set when a prompt, tool result, tool call or finished turn is found; only then does the line
  // move the record's times. Token usage alone does not set it.
  bool counted = false;

  if (kind == "user") {
    bool prompt = false;
    if (content && content->is_string()) {
      prompt = is_prompt_text(content->get_ref<const std::string&>());
    } else if (content && content->is_array()) {
      // However many text elements qualify, the line counts as one prompt.
      for (const json& el : *content) {
        if (!el.is_object()) continue;
        const json* t = at(el, {"type"});
        const json* text = at(el, {"text"});
        if (!prompt && t && *t == "text" && text && text->is_string() && is_prompt_text(text->get_ref<const std::string&>()))
          prompt = true;
      }
    }
    if (prompt) {
      s.prompts = sat_add(s.prompts, 1);
      counted = true;
    }
    if (content && content->is_array()) {
      for (const json& el : *content) {
        if (!el.is_object()) continue;
        const json* t = at(el, {"type"});
        if (!t || *t != "tool_result") continue;
        // A successful tool result adds to no counter, yet its time still extends the span.
        counted = true;
        const json* e = at(el, {"is_error"});
        if (e && e->is_boolean() && e->get<bool>()) s.errors = sat_add(s.errors, 1);
      }
    }
  } else if (kind == "assistant") {
    if (const json* usage = at(root, {"message", "usage"}); usage && usage->is_object()) {
      const json* id = at(root, {"message", "id"});
      std::optional<std::string> this_id;
      if (id && id->is_string()) this_id = id->get<std::string>();
      // Consecutive lines with the same message id add their usage once, from the first of them.
      // Only the latest id is remembered: ids A, A, B, A count three times. A line without an id
      // is always counted and clears the remembered one.
      if (!(this_id && last_msg_id && *this_id == *last_msg_id)) {
        last_msg_id = std::move(this_id);
        s.tokens.input = sat_add(s.tokens.input, token_field(*usage, "input_tokens"));
        s.tokens.output = sat_add(s.tokens.output, token_field(*usage, "output_tokens"));
        s.tokens.cache_write = sat_add(s.tokens.cache_write, token_field(*usage, "cache_creation_input_tokens"));
        s.tokens.cache_read = sat_add(s.tokens.cache_read, token_field(*usage, "cache_read_input_tokens"));
      }
    }
    if (content && content->is_array()) {
      for (const json& el : *content) {
        if (!el.is_object()) continue;
        const json* t = at(el, {"type"});
        const json* name = at(el, {"name"});
        if (!t || *t != "tool_use" || !name || !name->is_string()) continue;
        // Tool calls lie outside the id test above, so lines sharing a message id each add their
        // own.
        uint64_t& c = s.tools[tool_category(name->get_ref<const std::string&>())];
        c = sat_add(c, 1);
        counted = true;
      }
    }
    if (const json* stop = at(root, {"message", "stop_reason"}); stop && *stop == "end_turn") {
      s.end_turn = sat_add(s.end_turn, 1);
      counted = true;
      if (const json* ts = at(root, {"timestamp"}); ts && ts->is_string()) {
        if (auto t = term_meta::parse_iso_ms(ts->get_ref<const std::string&>())) {
          // Whole hours, shifted by nine and wrapped to a day: 57,600,000 ms is hour 16, and (16 +
          // 9) % 24 puts it in slot 1.
          uint64_t& h = s.hours[(*t / 3'600'000 + 9) % 24];
          h = sat_add(h, 1);
        }
      }
    }
  }
  if (counted) stamp(s, root);
}

// Starts from the default record, so an empty list still gives the known categories at 0. The
// pointers must not be null, and the sessions' own pending flags are not consulted.
DotStats total(const std::vector<const DotStats*>& sessions, bool pending) {
  DotStats out = DotStats::make_default();
  for (const DotStats* s : sessions) {
    for (const auto& [k, v] : s->tools) out.tools[k] = sat_add(out.tools[k], v);
    out.end_turn = sat_add(out.end_turn, s->end_turn);
    out.prompts = sat_add(out.prompts, s->prompts);
    out.errors = sat_add(out.errors, s->errors);
    for (size_t h = 0; h < 24; ++h) out.hours[h] = sat_add(out.hours[h], s->hours[h]);
    out.tokens.input = sat_add(out.tokens.input, s->tokens.input);
    out.tokens.output = sat_add(out.tokens.output, s->tokens.output);
    out.tokens.cache_write = sat_add(out.tokens.cache_write, s->tokens.cache_write);
    out.tokens.cache_read = sat_add(out.tokens.cache_read, s->tokens.cache_read);
    // A session without times leaves the span alone, so the result has none only if no session has
    // any.
    if (s->first_at) out.first_at = out.first_at ? std::min(*out.first_at, *s->first_at) : *s->first_at;
    if (s->last_at) out.last_at = out.last_at ? std::max(*out.last_at, *s->last_at) : *s->last_at;
  }
  out.pending = pending;
  return out;
}

fw::Json to_json(const DotStats& s) {
  fw::Json tools = fw::Json::object();
  for (const auto& [k, v] : s.tools) tools[k] = v;
  fw::Json hours = fw::Json::array();
  for (uint64_t h : s.hours) hours.push_back(h);
  fw::Json j = fw::Json::object();
  j["tools"] = std::move(tools);
  j["endTurn"] = s.end_turn;
  j["prompts"] = s.prompts;
  j["errors"] = s.errors;
  j["hours"] = std::move(hours);
  j["firstAt"] = s.first_at ? fw::Json(*s.first_at) : fw::Json(nullptr);
  j["lastAt"] = s.last_at ? fw::Json(*s.last_at) : fw::Json(nullptr);
  j["pending"] = s.pending;
  j["tokens"] = fw::Json{{"input", s.tokens.input},
                         {"output", s.tokens.output},
                         {"cacheWrite", s.tokens.cache_write},
                         {"cacheRead", s.tokens.cache_read}};
  return j;
}

// Stops at the first broken field and names it in the error. Tools, the three counters and hours
// are required; times, pending and tokens may be absent and then keep their defaults.
fw::Result<DotStats> stats_from_json(const json& v) {
  auto bad = [](const std::string& what) { return fw::err(fw::ErrorKind::InvalidArgument, "stats: " + what); };
  if (!v.is_object()) return bad("not an object");
  // Not the default record: only categories present in the stored form appear in the result.
  DotStats s;
  auto tools = v.find("tools");
  if (tools == v.end() || !tools->is_object()) return bad("tools");
  for (const auto& [k, c] : tools->items()) {
    auto n = counter(c);
    if (!n) return bad("tools." + k);
    s.tools[k] = *n;
  }
  for (auto [key, field] : {std::pair{"endTurn", &s.end_turn}, {"prompts", &s.prompts}, {"errors", &s.errors}}) {
    auto it = v.find(key);
    if (it == v.end()) return bad(key);
    auto n = counter(*it);
    if (!n) return bad(key);
    *field = *n;
  }
  auto hours = v.find("hours");
  if (hours == v.end() || !hours->is_array() || hours->size() != 24) return bad("hours");
  for (size_t h = 0; h < 24; ++h) {
    auto n = counter((*hours)[h]);
    if (!n) return bad("hours");
    s.hours[h] = *n;
  }
  for (auto [key, field] : {std::pair{"firstAt", &s.first_at}, {"lastAt", &s.last_at}}) {
    auto it = v.find(key);
    // Null is what to_json writes for an unset time, so it reads back as unset.
    if (it == v.end() || it->is_null()) continue;
    auto n = counter(*it);
    if (!n) return bad(key);
    *field = *n;
  }
  if (auto it = v.find("pending"); it != v.end()) {
    if (!it->is_boolean()) return bad("pending");
    s.pending = it->get<bool>();
  }
  if (auto it = v.find("tokens"); it != v.end()) {
    if (!it->is_object()) return bad("tokens");
    for (auto [key, field] : {std::pair{"input", &s.tokens.input},
                              {"output", &s.tokens.output},
                              {"cacheWrite", &s.tokens.cache_write},
                              {"cacheRead", &s.tokens.cache_read}}) {
      auto t = it->find(key);
      // Once a tokens object is present, all four values must be: one holding only "input" fails
      // with "stats: tokens.output".
      if (t == it->end()) return bad(std::string("tokens.") + key);
      auto n = counter(*t);
      if (!n) return bad(std::string("tokens.") + key);
      *field = *n;
    }
  }
  return s;
}

}  // namespace dot_profile
