/*
 * Turns Codex and Antigravity conversations into the SourceText that a hand-off snapshot is made
 * from. For Codex it parses JSON lines from the tail of a rollout file; for Antigravity it queries
 * an SQLite database through the sqlite3 program, decodes hex rows and picks message text out of
 * Protocol Buffers fields. Both paths redact each text, give it a "## role" heading, pass the list
 * through cap_messages in conversation order and report NotFound when no text is left. Their
 * failures are returned as errors or empty optionals, so malformed lines and rows are skipped
 * while the rest is still used.
 */
#include "agents/session_bridge_sources.h"

#include <charconv>

#include "agents/transcript_paging.h"
#include "agents/transcript_text.h"
#include "framework/text.h"
#include "platform/process.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_filters.h"

namespace session_bridge {
namespace {

// Openings that mark a user text as injected context, compared after leading white space.
// "<permissions" has no closing bracket, so a tag with further words in it matches as well.
constexpr std::string_view kContextPrefixes[] = {
    "<environment_context>", "<external_codex_apps_open_page>", "<heartbeat>", "<user_instructions>",
    "<recommended_plugins>", "<turn_aborted>",                  "<permissions", "# AGENTS.md instructions"};

const fw::Json* member(const fw::Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// The views point into `text`, which has to outlive them. For a last line without a newline, `pos`
// moves past the end and stops the loop.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// A base-128 varint of at most 64 bits at `bytes[at]`.
bool read_varint(std::string_view bytes, size_t& at, uint64_t& value) {
  // Each byte adds seven bits, lowest first, and a clear top bit ends the number: AC 02 is 44 + (2
  // << 7) = 300. `at` moves on even when the read fails, so callers give up on the message then.
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) return false;
    auto b = static_cast<unsigned char>(bytes[at++]);
    // The tenth byte starts at bit 63 and has room for one bit; a larger value would overflow.
    if (shift == 63 && (b & 0x7E)) return false;
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The first length-delimited field `number` of a Protocol Buffers message.
std::optional<std::string_view> field_bytes(std::string_view msg, uint64_t number) {
  // Walks the fields in order and steps over those that do not match. Damage anywhere before the
  // wanted field ends the search, because the start of the next field is then unknown.
  size_t at = 0;
  while (at < msg.size()) {
    uint64_t key = 0, v = 0;
    if (!read_varint(msg, at, key)) return std::nullopt;
    // The low three bits are the wire type and the rest is the field number: 9A 01 decodes to 154,
    // which is type 2 and field 19.
    switch (key & 7) {
      case 0:
        if (!read_varint(msg, at, v)) return std::nullopt;
        break;
      case 1:
        if (msg.size() - at < 8) return std::nullopt;
        at += 8;
        break;
      case 5:
        if (msg.size() - at < 4) return std::nullopt;
        at += 4;
        break;
      case 2: {
        // The length is compared with the bytes that remain, not added to `at`, because a huge
        // value could wrap around and pass the check.
        if (!read_varint(msg, at, v) || v > msg.size() - at) return std::nullopt;
        std::string_view field = msg.substr(at, v);
        at += v;
        if ((key >> 3) == number) return field;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string text_only_note(std::string_view name) {
  return "Method: recent-text — recent " + std::string(name) + " user and assistant message text only (up to " +
         std::to_string(kMaxMessages) + " messages / " + std::to_string(kMaxChars) +
         " characters). Tool calls, tool output, reasoning/thinking, images, system-injected context and older "
         "history are omitted; re-read files yourself if you need their contents.";
}

// Gives nothing when `content` is not an array or no item survives, so the caller drops the
// message instead of writing an empty heading.
std::optional<std::string> codex_message_text(std::string_view role, const fw::Json& content) {
  if (!content.is_array()) return std::nullopt;
  std::string out;
  bool any = false;
  for (const auto& item : content) {
    const fw::Json* type = member(item, "type");
    const fw::Json* text = member(item, "text");
    if (!type || (*type != "input_text" && *type != "output_text") || !text || !text->is_string()) continue;
    const std::string& t = text->get_ref<const std::string&>();
    if (transcript::trim(t).empty()) continue;
    // The test runs per item, so injected context is dropped while text the user typed in the same
    // message stays. Assistant text is not filtered, as it may quote such a tag.
    if (role == "user") {
      std::string_view lead = transcript::trim_start(t);
      bool injected = false;
      for (auto p : kContextPrefixes) injected = injected || lead.starts_with(p);
      if (injected) continue;
    }
    if (any) out += '\n';
    out += redact(t);
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

fw::Result<SourceText> read_codex(const std::filesystem::path& rollout) {
  auto tail = term_meta::read_tail(rollout, kCodexTail);
  if (!tail) return fw::err(fw::ErrorKind::Io, "Codex 대화 기록을 읽을 수 없습니다");
  // Messages are collected first, because whether a commentary is kept depends on a final answer
  // that may come later in the file.
  struct Candidate {
    std::string role, text;
    bool commentary = false, final_answer = false;
  };
  std::vector<Candidate> found;
  for (std::string_view line : split_lines(*tail)) {
    if (line.find("\"response_item\"") == std::string_view::npos) continue;
    // A broken line, such as the first one of a tail that starts inside a record, parses to a
    // discarded value, for which member returns null.
    fw::Json j = fw::Json::parse(line, nullptr, false);
    const fw::Json* type = member(j, "type");
    if (!type || *type != "response_item") continue;
    const fw::Json* payload = member(j, "payload");
    const fw::Json* ptype = payload ? member(*payload, "type") : nullptr;
    if (!ptype || *ptype != "message") continue;
    const fw::Json* role = member(*payload, "role");
    if (!role || (*role != "user" && *role != "assistant")) continue;
    const fw::Json* content = member(*payload, "content");
    auto text = codex_message_text(role->get<std::string>(), content ? *content : fw::Json());
    if (!text) continue;
    Candidate c{role->get<std::string>(), std::move(*text)};
    const fw::Json* phase = member(*payload, "phase");
    if (c.role == "assistant" && phase) {
      c.commentary = *phase == "commentary";
      c.final_answer = *phase == "final_answer";
    }
    found.push_back(std::move(c));
  }
  // found.size() stands for no final answer, in which case all commentary stays. For commentary,
  // final answer, commentary the index becomes 1: the first is dropped and the last, belonging to
  // work still under way, is kept.
  size_t last_final = found.size();
  for (size_t k = 0; k < found.size(); ++k)
    if (found[k].final_answer) last_final = k;
  std::vector<std::string> messages;
  for (size_t k = 0; k < found.size(); ++k) {
    // Commentary is the agent thinking aloud on its way to an answer; once
    // that answer exists it is noise.
    if (last_final < found.size() && k < last_final && found[k].commentary) continue;
    messages.push_back("## " + found[k].role + "\n" + found[k].text);
  }
  // Capping comes after the filter, so dropped commentary takes no room from the messages that are
  // kept.
  auto [body, cut] = cap_messages(messages);
  if (transcript::trim(body).empty()) return fw::err(fw::ErrorKind::NotFound, "전달할 대화 텍스트가 없습니다");
  SourceText out;
  std::error_code ec;
  auto size = std::filesystem::file_size(rollout, ec);
  out.body = std::move(body);
  out.truncated = cut || (!ec && size > kCodexTail);
  out.mode = "recent-text";
  out.method = text_only_note("Codex");
  return out;
}

// Reads one "type|hex" line of the query: "14|4869" gives step type 14 and the two bytes "Hi". An
// empty hex part is valid and gives an empty payload.
std::optional<AgyRow> parse_agy_row(std::string_view line) {
  line = transcript::trim(line);
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view num = line.substr(0, bar);
  // from_chars accepts a minus sign but not a plus, so a plus is removed from `num`, and the
  // digits are checked without either sign. A number too large for the field is refused by
  // from_chars.
  std::string_view digits = num.starts_with('+') || num.starts_with('-') ? num.substr(1) : num;
  if (num.starts_with('+')) num.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  AgyRow row;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), row.step_type);
  if (ec != std::errc() || end != num.data() + num.size()) return std::nullopt;
  std::string_view hex = transcript::trim(line.substr(bar + 1));
  if (hex.size() % 2) return std::nullopt;
  row.payload.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    row.payload.push_back(static_cast<char>(hi * 16 + lo));
  }
  return row;
}

// The text sits two messages deep: field 2 inside field 19 for a user step, field 1 inside field
// 20 for an assistant step.
std::optional<std::string> agy_step_message(const AgyRow& row) {
  std::string role;
  uint64_t outer = 0, inner = 0;
  if (row.step_type == 14) role = "user", outer = 19, inner = 2;
  else if (row.step_type == 15) role = "assistant", outer = 20, inner = 1;
  else return std::nullopt;
  auto level1 = field_bytes(row.payload, outer);
  if (!level1) return std::nullopt;
  auto level2 = field_bytes(*level1, inner);
  // A length-delimited field can hold raw bytes or a nested message as well as text, so invalid
  // UTF-8 is refused.
  if (!level2 || !text::is_utf8(*level2) || transcript::trim(*level2).empty()) return std::nullopt;
  return "## " + role + "\n" + redact(*level2);
}

std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.env = platform::Environment::only({});
  platform::RunOptions opts;
  opts.out.cap = 256u << 20;
  opts.err.capture = false;
  opts.deadline = limit;
  opts.grace = std::chrono::milliseconds(0);
  opts.kind = program;
  auto r = platform::run(cmd, opts);
  // Output cut at the 256 MiB cap counts as failure, since its last row could be incomplete.
  if (!r || !r->success() || r->out_truncated) return std::nullopt;
  return std::move(r->out);
}

// The .timeout command lets sqlite3 wait up to 500 ms for a lock, and the 15 seconds bound the
// whole run.
std::optional<std::string> read_agy_rows(const std::string& query, const std::string& database) {
  return run_capture("/usr/bin/sqlite3", {"-readonly", "-batch", "-cmd", ".timeout 500", database, query},
                     std::chrono::seconds(15));
}

// Characters such as '?', '#' and '%' have a meaning in a URI and would change the path, so all
// but a small plain set are escaped: "/a b" becomes "file:/a%20b?immutable=1". The immutable flag
// makes SQLite open the file without locking.
std::string agy_immutable_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "?immutable=1";
}

fw::Result<SourceText> read_agy(const std::filesystem::path& db) {
  // The inner select takes the newest rows and the outer one puts them back in conversation order.
  // Hex keeps a payload with newlines or '|' on a single output line.
  const std::string query = "select step_type||'|'||hex(step_payload) from (select idx, step_type, step_payload from steps "
                            "where step_type in (14,15) order by idx desc limit " +
                            std::to_string(kAgyRowLimit) + ") order by idx";
  std::string path = text::lossy_utf8(db.string());
  auto rows_text = read_agy_rows(query, path);
  // A database the CLI holds locked is still readable as an immutable file.
  if (!rows_text) rows_text = read_agy_rows(query, agy_immutable_uri(path));
  if (!rows_text) return fw::err(fw::ErrorKind::Io, "Antigravity 대화 기록을 읽을 수 없습니다");
  std::string decoded = text::lossy_utf8(*rows_text);
  // Counts parsed rows even if they hold no message, because it is compared with the query's limit
  // to tell whether older rows may have been left out.
  size_t rows = 0;
  std::vector<std::string> messages;
  for (std::string_view line : split_lines(decoded)) {
    auto row = parse_agy_row(line);
    if (!row) continue;
    ++rows;
    if (auto m = agy_step_message(*row)) messages.push_back(std::move(*m));
  }
  auto [body, cut] = cap_messages(messages);
  if (transcript::trim(body).empty()) return fw::err(fw::ErrorKind::NotFound, "전달할 대화 텍스트가 없습니다");
  SourceText out;
  out.body = std::move(body);
  out.truncated = rows >= kAgyRowLimit || cut;
  out.mode = "recent-text";
  out.method = text_only_note("Antigravity");
  return out;
}

// The id becomes a file name, so it is checked before the path is built. A missing file or a
// failed lookup gives nothing instead of an exception.
std::optional<std::filesystem::path> agy_db_path(std::string_view session_id) {
  if (session_id.size() != 36 || !term_meta::is_safe_session_id(session_id)) return std::nullopt;
  auto p = user_home() / ".gemini" / "antigravity-cli" / "conversations" / (std::string(session_id) + ".db");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

}  // namespace session_bridge
