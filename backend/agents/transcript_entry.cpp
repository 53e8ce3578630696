/*
 * Turns one line of a Claude or Codex transcript into the entries shown to the user. parse_line
 * reads the JSON and chooses the path: Claude records go through a handler for their type, which
 * fills a LineEntries that names and stamps each entry, and cap_line then trims the result to the
 * page budget. Codex records become entries first and get ids from a hash of the raw line
 * afterwards. Text is clipped on both paths, and a line that can't be parsed gives an empty list
 * instead of an exception.
 */
#include "agents/transcript_entry.h"

#include <cstdio>

#include "agents/siphash.h"

namespace transcript {
namespace {

using J = SortedJson;

constexpr std::string_view kReminderOpen = "<system-reminder>";
constexpr std::string_view kReminderClose = "</system-reminder>";

// Accepts any JSON value and gives nullptr for a non-object as well as for a missing key, so
// lookups can be chained without checks. The pointer leads into obj and lives only as long as it.
// A key set to JSON null is found and gives a non-null pointer.
const J* member(const J& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Points at the string inside the parsed record without copying it; a value of another type counts
// as missing.
const std::string* str(const J& obj, const char* key) {
  const J* m = member(obj, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::string str_or(const J& obj, const char* key, std::string fallback = {}) {
  const std::string* s = str(obj, key);
  return s ? *s : std::move(fallback);
}

// Only a JSON true counts; the string "true" or the number 1 does not.
bool is_true(const J& obj, const char* key) {
  const J* m = member(obj, key);
  return m && m->is_boolean() && m->get<bool>();
}

const J* at_path(const J& obj, const char* a, const char* b) {
  const J* m = member(obj, a);
  return m ? member(*m, b) : nullptr;
}

// One line of JSON. The replace handler puts a substitute character in place of invalid UTF-8,
// where the default would throw.
std::string compact(const J& v) { return v.dump(-1, ' ', false, J::error_handler_t::replace); }

// Collects one line's entries and names them: the base id, then base#1, ...
struct LineEntries {
  // Both must be set before the first add, which copies them into each entry.
  std::string base, ts;
  std::vector<Entry> list;
  // The first entry takes the bare base and later ones a running number: u1, u1#1, u1#2. The
  // number is the list's size, so skipped blocks use none up.
  void add(Entry e) {
    e.ts = ts;
    e.id = list.empty() ? base : base + "#" + std::to_string(list.size());
    list.push_back(std::move(e));
  }
  void add_all(std::vector<Entry> es) {
    for (auto& e : es) add(std::move(e));
  }
};

// Keeps the output twice: a short tail as the text for display and up to 8192 bytes as the result.
// Content that isn't a string, such as an array of blocks, is stored as its JSON; missing content
// gives empty output.
Entry tool_result_entry(const J& el) {
  std::string output;
  if (const J* c = member(el, "content")) output = c->is_string() ? c->get<std::string>() : compact(*c);
  Entry e = Entry::plain("tool", clip_tail(output));
  auto [result, clipped] = clip_bytes(output, 8192, true);
  e.result = std::move(result);
  if (const std::string* id = str(el, "tool_use_id")) e.tool_use_id = clip_bytes(*id, 200, false).first;
  e.is_error = is_true(el, "is_error");
  e.truncated = clipped;
  return e;
}

// The text is a one-line summary and the input field holds the arguments as JSON, up to 8192
// bytes. A call without a name is shown as "tool", and one without input has an empty text and no
// input field.
Entry tool_use_entry(const J& el) {
  const J* input = member(el, "input");
  Entry e = Entry::plain("tool", tool_input_summary(input).value_or(""));
  const std::string* name = str(el, "name");
  e.tool = name ? clip_bytes(*name, 200, false).first : "tool";
  if (const std::string* id = str(el, "id")) e.tool_use_id = clip_bytes(*id, 200, false).first;
  if (input) {
    auto [text, clipped] = clip_bytes(compact(*input), 8192, false);
    e.input = std::move(text);
    e.truncated = clipped;
  }
  e.question = question_prompt(el);
  return e;
}

// Text of meta records and compact summaries becomes system entries instead of user ones. Array
// content is walked in order, so text and tool results keep their places; anything else is left to
// text_blocks.
void claude_user(const J& rec, LineEntries& out) {
  bool meta = is_true(rec, "isMeta") || is_true(rec, "isCompactSummary");
  const J* content = at_path(rec, "message", "content");
  if (content && content->is_array()) {
    for (const auto& el : *content) {
      if (!el.is_object()) continue;
      std::string type = str_or(el, "type");
      if (type == "text") {
        if (const std::string* t = str(el, "text")) out.add_all(text_entries(*t, meta));
      } else if (type == "tool_result") {
        out.add(tool_result_entry(el));
      }
    }
    return;
  }
  for (const auto& t : text_blocks(content)) out.add_all(text_entries(t, meta));
}

void claude_assistant(const J& rec, LineEntries& out) {
  const J* content = at_path(rec, "message", "content");
  if (!content || !content->is_array()) return;
  for (const auto& el : *content) {
    if (!el.is_object()) continue;
    std::string type = str_or(el, "type");
    if (type == "text") {
      std::string raw = str_or(el, "text");
      std::string_view t = trim(raw);
      if (!t.empty()) out.add(Entry::plain("assistant", clip(t, 8000)));
    } else if (type == "thinking") {
      const std::string* t = str(el, "thinking");
      if (!t || t->empty()) continue;
      auto [text, clipped] = clip_bytes(*t, 8192, false);
      Entry e = Entry::plain("thinking", std::move(text));
      e.truncated = clipped;
      out.add(std::move(e));
    } else if (type == "tool_use") {
      out.add(tool_use_entry(el));
    }
  }
}

void claude_system(const J& rec, LineEntries& out) {
  std::string subtype = str_or(rec, "subtype", "system");
  if (subtype == "compact_boundary") {
    out.add(Entry::plain("divider", "\xEB\x8C\x80\xED\x99\x94 \xEC\xBB\xB4\xED\x8C\xA9\xED\x8A\xB8"));  // 대화 컴팩트
    return;
  }
  const J* content = member(rec, "content");
  // The fallback applies only when the key is absent; a content of null is found and stops the
  // search here.
  if (!content) content = at_path(rec, "message", "content");
  auto texts = text_blocks(content);
  if (!texts.empty()) {
    for (const auto& t : texts) out.add(Entry::system(t));
    return;
  }
  // Without any text, the entry shows the subtype and whichever of these keys exist. A record with
  // subtype "s" and durationMs 5 gives "s", a line feed and {"durationMs":5}; with none of the
  // keys the second line is {}.
  J picked = J::object();
  for (const char* key : {"hookInfos", "hookErrors", "hookAdditionalContext", "stopReason", "content", "durationMs", "messageCount"})
    if (const J* m = member(rec, key)) picked[key] = *m;
  out.add(Entry::system(subtype + "\n" + compact(picked)));
}

void claude_attachment(const J& rec, LineEntries& out) {
  const J* att = member(rec, "attachment");
  if (!att || !att->is_object()) return;
  const std::string* type = str(*att, "type");
  if (!type) return;
  if (*type == "queued_command") {
    const J* kind = at_path(*att, "origin", "kind");
    // Only a command queued by a person is shown as user text. Another origin falls through to the
    // test below, which its type name doesn't meet, so it gives no entry.
    if (kind && *kind == "human") {
      for (const auto& t : text_blocks(member(*att, "prompt"))) out.add_all(text_entries(t, false));
      return;
    }
  }
  if (type->find("hook") != std::string::npos || type->find("reminder") != std::string::npos || *type == "task_notification")
    out.add(Entry::system(compact(*att)));
}

// Keeps a line's entries within the per-line budget; the rest is replaced by
// one marker naming how many were left out.
void cap_line(LineEntries& line) {
  // The suffix is a word and not a number, so this id can't equal one given out by
  // LineEntries::add.
  auto marker_for = [&](size_t n) {
    Entry m = Entry::system("[" + std::to_string(n) + ", transcript blocks omitted: page byte limit]");
    m.id = line.base + "#clipped";
    m.ts = line.ts;
    m.truncated = true;
    return m;
  };
  // Measured with the full entry count, the largest number it could ever name, so the final marker
  // is no longer than the space set aside here.
  Entry marker = marker_for(line.list.size());
  size_t marker_bytes = entry_bytes(marker);
  size_t budget = marker_bytes > kPageBytes ? 0 : kPageBytes - marker_bytes;
  size_t sum = 0, kept = 0;
  // Stops at the first entry that doesn't fit, even if a later one would, so what stays is an
  // unbroken beginning of the line. With a budget of 100 and sizes 60, 50 and 10, the sum reaches
  // 110 at the second: one is kept and the marker names two.
  for (; kept < line.list.size(); ++kept) {
    sum += entry_bytes(line.list[kept]);
    if (sum > budget) break;
  }
  if (kept == line.list.size()) return;
  size_t dropped = line.list.size() - kept;
  line.list.resize(kept);
  line.list.push_back(marker_for(dropped));
}

std::vector<Entry> claude_line(const J& rec) {
  LineEntries out;
  if (const std::string* uuid = str(rec, "uuid")) out.base = clip_bytes(*uuid, 200, false).first;
  if (const std::string* ts = str(rec, "timestamp")) out.ts = clip_bytes(*ts, 80, false).first;
  std::string type = str_or(rec, "type");
  if (type == "user") claude_user(rec, out);
  else if (type == "assistant") claude_assistant(rec, out);
  else if (type == "system") claude_system(rec, out);
  else if (type == "attachment") claude_attachment(rec, out);
  cap_line(out);
  return std::move(out.list);
}

bool nonblank_string(const J* v) { return v && v->is_string() && !trim(v->get_ref<const std::string&>()).empty(); }

// Builds the entries of one payload without id or timestamp, which codex_line fills in. Messages
// with a role other than user or assistant, and those on the analysis channel, give nothing.
std::vector<Entry> codex_items(const J& payload) {
  std::vector<Entry> out;
  std::string type = str_or(payload, "type");
  if (type == "message") {
    std::string role = str_or(payload, "role");
    if (role != "user" && role != "assistant") return out;
    if (str_or(payload, "channel") == "analysis") return out;
    const J* content = member(payload, "content");
    if (!content || !content->is_array()) return out;
    for (const auto& el : *content) {
      std::string et = str_or(el, "type");
      if (et != "text" && et != "output_text" && et != "input_text") continue;
      const J* t = member(el, "text");
      if (!nonblank_string(t)) continue;
      std::string text = t->get<std::string>();
      std::string entry_role = role;
      if (role == "user") {
        // Has to come before the prefix test, which looks at the text as reduced here. A user
        // message that starts with one of these preambles is shown as a system entry.
        text = original_input(text);
        std::string_view lead = trim_start(text);
        if (lead.starts_with("# AGENTS.md instructions") || lead.starts_with("<environment_context>") ||
            lead.starts_with("<permissions instructions>"))
          entry_role = "system";
      }
      auto [clipped_text, clipped] = clip_bytes(text, 8192, false);
      Entry e = Entry::plain(entry_role, std::move(clipped_text));
      e.truncated = clipped;
      out.push_back(std::move(e));
    }
  } else if (type == "reasoning") {
    const J* summary = member(payload, "summary");
    if (!summary || !summary->is_array()) return out;
    for (const auto& el : *summary) {
      const J* t = member(el, "text");
      if (nonblank_string(t)) out.push_back(Entry::plain("thinking", clip(t->get_ref<const std::string&>(), 8000)));
    }
  } else if (type == "function_call" || type == "custom_tool_call") {
    std::string args;
    // Parsed arguments are preferred, with the raw input string as the fallback. If neither
    // exists, args stays empty and the entry is still made, so the call remains visible.
    if (auto a = codex::arguments(payload)) args = compact(*a);
    else if (const std::string* in = str(payload, "input")) args = *in;
    Entry e = Entry::plain("tool", clip(args, 80));
    const std::string* name = str(payload, "name");
    e.tool = name ? clip(*name, 200) : "tool";
    if (const std::string* id = str(payload, "call_id")) e.tool_use_id = clip(*id, 200);
    auto [input, clipped] = clip_bytes(args, 8192, false);
    e.input = std::move(input);
    e.truncated = clipped;
    e.question = codex::question(payload);
    out.push_back(std::move(e));
  } else if (type == "function_call_output" || type == "custom_tool_call_output") {
    const J* o = member(payload, "output");
    // A missing output reads "null", the same as an explicit JSON null. The call_id below is the
    // one the call's own entry carries, so the two can be paired.
    std::string output = !o ? "null" : o->is_string() ? o->get<std::string>() : compact(*o);
    Entry e = Entry::plain("tool", clip_tail(output));
    if (const std::string* id = str(payload, "call_id")) e.tool_use_id = clip(*id, 200);
    auto [result, clipped] = clip_bytes(output, 8192, true);
    e.result = std::move(result);
    e.truncated = clipped;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Entry> codex_line(const J& rec, std::string_view raw) {
  std::string type = str_or(rec, "type");
  std::string ts = str_or(rec, "timestamp");
  const J* payload = member(rec, "payload");
  // A JSON null, so every lookup on it finds nothing; a record without an object payload then ends
  // in an empty list with no special case.
  static const J kNoPayload;
  const J& p = payload && payload->is_object() ? *payload : kNoPayload;
  if (type == "event_msg") {
    if (str_or(p, "type") != "agent_reasoning" || !nonblank_string(member(p, "text"))) return {};
    Entry e = Entry::plain("thinking", clip(str_or(p, "text"), 8000));
    e.ts = ts;
    e.id = "codex-summary-" + line_hash(raw);
    return {std::move(e)};
  }
  std::vector<Entry> out = codex_items(p);
  if (out.empty()) return out;
  // The id depends only on the bytes of the line and the entry's place in it, so reading the line
  // again from any page gives the same id. Unlike Claude's ids, the first entry has a number too:
  // #0.
  std::string hash = line_hash(raw), cut_ts = clip(ts, 80);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].id = "codex-" + hash + "#" + std::to_string(i);
    out[i].ts = cut_ts;
  }
  return out;
}

}  // namespace

Entry Entry::plain(std::string role, std::string text) {
  Entry e;
  e.role = std::move(role);
  e.text = std::move(text);
  return e;
}

Entry Entry::system(std::string_view text) {
  // A long reminder shrinks to its first line, at most 300 bytes, and a note of its full size. For
  // 5000 bytes that open with the tag and then "Note", the text is "Note", a line feed and
  // [system-reminder: 5000 bytes]. Other text is cut at 2048 bytes.
  if (text.size() > 2048 && text.find(kReminderOpen) != std::string_view::npos) {
    std::string_view t = trim(text);
    if (t.starts_with(kReminderOpen)) t.remove_prefix(kReminderOpen.size());
    // Steps over a line feed right after the tag, which would otherwise make the first line empty.
    t = trim_start(t);
    std::string_view line = first_line(t);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (t.empty()) line = "system-reminder";
    Entry e = plain("system", clip_bytes(line, 300, false).first + "\n[system-reminder: " + std::to_string(text.size()) + " bytes]");
    e.truncated = true;
    return e;
  }
  auto [clipped_text, clipped] = clip_bytes(text, 2048, false);
  Entry e = plain("system", std::move(clipped_text));
  e.truncated = clipped;
  return e;
}

fw::OJson to_json(const Entry& e) {
  fw::OJson o = fw::OJson::object();
  o["id"] = e.id;
  o["role"] = e.role;
  o["text"] = e.text;
  if (e.tool) o["tool"] = *e.tool;
  o["ts"] = e.ts;
  if (e.question) o["question"] = to_json(*e.question);
  if (e.input) o["input"] = *e.input;
  if (e.result) o["result"] = *e.result;
  if (e.tool_use_id) o["toolUseId"] = *e.tool_use_id;
  if (e.is_error) o["isError"] = *e.is_error;
  if (e.truncated) o["truncated"] = true;
  return o;
}

// Size as serialised JSON, so keys, quotes and escapes count too. If serialising throws, the entry
// is counted as a full page; cap_line, which sets aside room for its marker, then leaves it out.
size_t entry_bytes(const Entry& e) {
  try {
    return to_json(e).dump().size();
  } catch (const std::exception&) {
    return kPageBytes;
  }
}

// Splits user text around its reminders: "a <system-reminder>r</system-reminder> b" gives user
// "a", a system entry with the reminder and its tags, and user "b". Meta text and wrappers stay in
// one system entry. Blank pieces between reminders give none.
std::vector<Entry> text_entries(std::string_view text, bool meta) {
  if (meta) return {Entry::system(text)};
  std::string reduced = original_input(text);
  if (is_wrapper(reduced)) return {Entry::system(reduced)};
  std::vector<Entry> out;
  std::string_view rest = reduced;
  auto add_user = [&](std::string_view part) {
    part = trim(part);
    if (!part.empty()) out.push_back(Entry::plain("user", clip(part, 8000)));
  };
  for (;;) {
    size_t open = rest.find(kReminderOpen);
    if (open == std::string_view::npos) break;
    add_user(rest.substr(0, open));
    size_t close = rest.find(kReminderClose, open + kReminderOpen.size());
    // A reminder that is never closed runs to the end of the text. In either case end lies past
    // the opening tag, so each round shortens rest and the loop ends.
    size_t end = close == std::string_view::npos ? rest.size() : close + kReminderClose.size();
    out.push_back(Entry::system(rest.substr(open, end - open)));
    rest.remove_prefix(end);
  }
  add_user(rest);
  return out;
}

// Gives nullopt only when there is no input; input with none of the known keys gives an empty
// string. File lists come first, then single paths, then the other keys.
std::optional<std::string> tool_input_summary(const SortedJson* input) {
  if (!input) return std::nullopt;
  if (const J* files = member(*input, "files"); files && files->is_array()) {
    std::vector<std::string> list;
    for (const auto& f : *files)
      if (f.is_string())
        if (auto t = trim(f.get_ref<const std::string&>()); !t.empty()) list.emplace_back(t);
    if (!list.empty()) {
      std::string head;
      const J* caption = member(*input, "caption");
      if (nonblank_string(caption)) {
        head = first_line(trim(caption->get_ref<const std::string&>()));
      } else {
        for (size_t i = 0; i < list.size(); ++i) {
          size_t slash = list[i].rfind('/');
          if (i) head += ", ";
          head += slash == std::string::npos ? list[i] : list[i].substr(slash + 1);
        }
      }
      // Only the heading is clipped; media paths follow whole, one to a line. Without a caption,
      // /a/x.png and /a/y.txt give the heading "x.png, y.txt".
      std::string out = clip(head, 80);
      for (const auto& f : list)
        if (is_media_path(f)) out += "\n" + f;
      return out;
    }
  }
  for (const char* key : {"file_path", "path", "notebook_path"}) {
    const std::string* p = str(*input, key);
    if (!p || p->empty()) continue;
    std::string_view t = trim(*p);
    // A media path is returned uncut, since a shortened one would no longer name the file; other
    // paths keep their tail.
    return is_media_path(t) ? std::string(t) : clip_tail(t);
  }
  // The order is the preference: with both a command and a description, the first line of the
  // command is shown. Blank values are passed over.
  for (const char* key : {"command", "pattern", "url", "query", "description", "prompt", "skill", "subject"}) {
    const J* v = member(*input, key);
    if (nonblank_string(v)) return clip(first_line(trim(v->get_ref<const std::string&>())), 80);
  }
  return std::string();
}

// The extra byte is part of what is hashed, so changing it, or the hash, would change every Codex
// id. The result is hex without leading zeros: at most 16 digits for 64 bits, which fits the
// buffer.
std::string line_hash(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\xFF');
  char buf[20];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(siphash::sip13(bytes)));
  return buf;
}

// Parsing with exceptions off turns a damaged line into a discarded value, which gives no entries,
// as do sidechain records. The raw line goes along to codex_line because its ids come from those
// exact bytes.
std::vector<Entry> parse_line(std::string_view line) {
  J rec = J::parse(line, nullptr, false);
  if (rec.is_discarded() || !rec.is_object()) return {};
  if (is_true(rec, "isSidechain")) return {};
  std::string type = str_or(rec, "type");
  if (type == "event_msg" || type == "response_item") return codex_line(rec, line);
  return claude_line(rec);
}

}  // namespace transcript
