// The Claude source of a hand-off: the compaction summary, the boundary
// marker and the recent conversation of a transcript tail.
#include <string>
#include <string_view>
#include <vector>

#include "agents/session_bridge.h"
#include "agents/transcript_text.h"
#include "terminal/term_meta_context.h"

namespace session_bridge {
namespace {

// Returns views into `text`, so the caller's buffer has to outlive them. Blank lines in the middle
// are kept, while a final newline adds no empty entry: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// A main-chain record object, or a discarded value.
fw::Json parse_main_chain(std::string_view line) {
  // Parsing runs without exceptions, so a record cut in half by the start of a tail read comes
  // back discarded and callers just skip it.
  fw::Json j = fw::Json::parse(line, nullptr, false);
  if (!j.is_object()) return fw::Json::value_t::discarded;
  auto side = j.find("isSidechain");
  if (side != j.end() && side->is_boolean() && side->get<bool>()) return fw::Json::value_t::discarded;
  return j;
}

// The pointer leads into `j` and is valid only while that object lives. A non-object gives null,
// which lets callers chain lookups without checking the shape first.
const fw::Json* member(const fw::Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

bool usable(const fw::Json* v) { return v && v->is_string() && !transcript::trim(v->get_ref<const std::string&>()).empty(); }

std::string tool_line(const fw::Json& block) {
  const fw::Json* name_v = member(block, "name");
  std::string name = name_v && name_v->is_string() ? name_v->get<std::string>() : "?";
  std::string summary;
  const fw::Json* input = member(block, "input");
  if (input && input->is_object()) {
    // Key order is priority: the first key holding a non-blank string wins, so a Bash call shows
    // its description and falls back to the command only when there is none.
    auto first = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
      for (const char* k : keys)
        if (usable(member(*input, k))) return clip_field(member(*input, k)->get<std::string>());
      return std::nullopt;
    };
    if (name == "Bash") {
      if (auto v = first({"description", "command"})) summary = ": " + *v;
    } else if (name == "Grep") {
      if (usable(member(*input, "pattern"))) {
        summary = " \"" + clip_field(member(*input, "pattern")->get<std::string>()) + "\"";
        if (usable(member(*input, "path"))) summary += " in " + clip_field(member(*input, "path")->get<std::string>());
      }
    } else if (auto v = first({"file_path", "path", "url", "pattern", "description", "command"})) {
      summary = " " + *v;
    }
  }
  // The name comes from the transcript too, so it is clipped and redacted like the fields. The
  // leading text has to stay identical to kToolPrefix, by which conversation_capped recognises
  // these lines.
  return "- [도구] " + clip_field(name) + summary;
}

const std::string_view kToolPrefix = "- [도구] ";

// The limits are built from the constants cap_messages is described with, so the note given to the
// target agent follows a change of either value.
std::string method_line(bool compact) {
  const std::string limits =
      "up to " + std::to_string(kMaxMessages) + " messages / " + std::to_string(kMaxChars) + " characters";
  const std::string tail =
      "), with tool-use lines (name + key input only). Tool results, thinking, images and older history are "
      "omitted; re-read files yourself if you need their contents.";
  if (compact)
    return "Method: compact-summary — the full Claude compact summary followed by recent conversation after that "
           "boundary (" + limits + tail;
  return "Method: recent-text — no compact summary exists; recent conversation only (" + limits + tail;
}

}  // namespace

// Walks from the last line back, so the first hit is the newest summary. A record whose summary
// text is blank is passed over and an older one may be used instead.
std::optional<std::pair<std::string, std::string>> latest_compact(std::string_view text) {
  auto lines = split_lines(text);
  for (size_t k = lines.size(); k-- > 0;) {
    // A cheap substring test spares a JSON parse for nearly every line. It proves nothing by
    // itself, since a message may quote the key, so the parsed flag is checked below.
    if (lines[k].find("\"isCompactSummary\"") == std::string_view::npos) continue;
    fw::Json j = parse_main_chain(lines[k]);
    if (j.is_discarded()) continue;
    const fw::Json* flag = member(j, "isCompactSummary");
    if (!flag || !flag->is_boolean() || !flag->get<bool>()) continue;
    std::string content;
    const fw::Json* message = member(j, "message");
    const fw::Json* c = message ? member(*message, "content") : nullptr;
    if (c && c->is_string()) {
      content = c->get<std::string>();
    } else if (c && c->is_array()) {
      bool first = true;
      for (const auto& b : *c) {
        const fw::Json* type = member(b, "type");
        const fw::Json* t = member(b, "text");
        if (!type || *type != "text" || !t || !t->is_string()) continue;
        if (!first) content += '\n';
        content += t->get<std::string>();
        first = false;
      }
    }
    if (transcript::trim(content).empty()) continue;
    // The later lines are joined again as raw records and are not redacted here;
    // conversation_capped redacts the texts it takes from them.
    std::string after;
    for (size_t m = k + 1; m < lines.size(); ++m) {
      if (m > k + 1) after += '\n';
      after += lines[m];
    }
    return std::make_pair(redact(content), std::move(after));
  }
  return std::nullopt;
}

// Searches on its own and is not tied to the summary that latest_compact picked: it reports
// whichever boundary is newest in the given text.
std::optional<std::string> latest_boundary(std::string_view text) {
  auto lines = split_lines(text);
  for (size_t k = lines.size(); k-- > 0;) {
    if (lines[k].find("\"compact_boundary\"") == std::string_view::npos) continue;
    fw::Json j = parse_main_chain(lines[k]);
    if (j.is_discarded()) continue;
    const fw::Json* subtype = member(j, "subtype");
    if (!subtype || *subtype != "compact_boundary") continue;
    const fw::Json* uuid = member(j, "uuid");
    return uuid && uuid->is_string() ? uuid->get<std::string>() : std::string("?");
  }
  return std::nullopt;
}

// Each record with something to show becomes one "## role" message in file order. Records that
// cannot be parsed, belong to a side chain or have another type are skipped.
std::pair<std::string, bool> conversation_capped(std::string_view text) {
  std::vector<std::string> messages;
  for (std::string_view line : split_lines(text)) {
    if (line.empty()) continue;
    fw::Json j = parse_main_chain(line);
    if (j.is_discarded()) continue;
    const fw::Json* type = member(j, "type");
    if (!type || !type->is_string()) continue;
    std::string role = type->get<std::string>();
    if (role != "user" && role != "assistant") continue;
    const fw::Json* message = member(j, "message");
    const fw::Json* c = message && message->is_object() ? member(*message, "content") : nullptr;
    std::vector<std::string> parts;
    if (c && c->is_string()) {
      if (transcript::trim(c->get_ref<const std::string&>()).empty()) continue;
      parts.push_back(redact(c->get<std::string>()));
    } else if (c && c->is_array()) {
      for (const auto& b : *c) {
        const fw::Json* bt = member(b, "type");
        if (!bt || !bt->is_string()) continue;
        if (*bt == "text") {
          if (usable(member(b, "text"))) parts.push_back(redact(member(b, "text")->get<std::string>()));
        } else if (*bt == "tool_use" && role == "assistant") {
          parts.push_back(tool_line(b));
        }
      }
    }
    // Records made up only of blocks such as tool results or thinking leave no parts, and dropping
    // them avoids a bare heading that would also use up one of the capped messages.
    if (parts.empty()) continue;
    std::string joined = parts[0];
    for (size_t p = 1; p < parts.size(); ++p) {
      // Neighbouring tool lines get a single newline so they read as one list, everything else a
      // blank line: a text followed by two tools becomes text, blank line, tool, tool.
      bool tools = parts[p - 1].starts_with(kToolPrefix) && parts[p].starts_with(kToolPrefix);
      joined += tools ? "\n" : "\n\n";
      joined += parts[p];
    }
    messages.push_back("## " + role + "\n" + joined);
  }
  return cap_messages(messages);
}

// Prefers a compaction summary plus what followed it, and falls back to recent conversation alone.
// Only an unreadable tail or an empty result is an error; a failed wide read just means no
// summary.
fw::Result<SourceText> read_claude(const std::filesystem::path& transcript) {
  auto tail = term_meta::read_tail(transcript, kClaudeTail);
  if (!tail) return fw::err(fw::ErrorKind::Io, "대화 기록을 읽을 수 없습니다");
  SourceText out;
  auto compact = latest_compact(*tail);
  if (compact) {
    out.compact_marker = latest_boundary(*tail);
  } else if (auto wide = term_meta::read_tail(transcript, kClaudeWideTail)) {
    // The wide read only looks further back for a summary and its boundary.
    compact = latest_compact(*wide);
    // The boundary is taken from the wide text even if no summary turns up there, so a recent-text
    // result can still carry a marker.
    out.compact_marker = latest_boundary(*wide);
  }
  if (!compact) {
    auto [conversation, cut] = conversation_capped(*tail);
    std::error_code ec;
    auto size = std::filesystem::file_size(transcript, ec);
    out.body = std::move(conversation);
    // The fallback uses the 4 MiB tail, not the wide one, so a 5 MiB transcript counts as
    // truncated even when the caps removed nothing. If the size cannot be read, only the caps
    // decide.
    out.truncated = cut || (!ec && size > kClaudeTail);
    out.mode = "recent-text";
  } else {
    auto [conversation, cut] = conversation_capped(compact->second);
    // The summary goes in whole. The caps apply only to the conversation after it, so the body can
    // exceed kMaxChars, and `truncated` then speaks of that later part alone.
    out.body = "## Compact summary (full)\n\n" + compact->first;
    if (!conversation.empty())
      out.body += "\n\n## Conversation after the compact boundary (recent text)\n\n" + conversation;
    out.truncated = cut;
    out.mode = "compact-summary";
  }
  // Only the recent-text branch can end up blank, because the other one starts with a heading.
  if (transcript::trim(out.body).empty()) return fw::err(fw::ErrorKind::NotFound, "전달할 대화 텍스트가 없습니다");
  out.method = method_line(out.mode == "compact-summary");
  return out;
}

}  // namespace session_bridge
